// A run ended by a stop from outside (a signal): the one line on standard error that says where
// it stopped and the state the TA is likely left in, and the exit status.
#ifndef TABURNER_STOP_H
#define TABURNER_STOP_H

#include "stage.h"

#define EXIT_STOPPED 128  // a run ended by signal N exits with EXIT_STOPPED + N

// "taburner: stopped by SIGTERM while sending the ROM image (3072 of 10240 bytes taken): the TA is
// in FLASH download mode with an incomplete image; flash it again with -R", for a stop by signal
// `sig` in `stage`, from what the link did (linkstats) and the image's length.
void TellStop(int sig, enum Stage stage);

#endif
