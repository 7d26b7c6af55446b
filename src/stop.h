// A run ended by a stop from outside (a signal, os/stops.h): catching the stops, the one line on
// standard error that says where it stopped and the state the TA is likely left in, and the exit
// status.
#ifndef TABURNER_STOP_H
#define TABURNER_STOP_H

#include <string>

#include "stage.h"

#define EXIT_STOPPED 128  // a run ended by signal N exits with EXIT_STOPPED + N

// From CatchStops on, the first stop ends the run at once through its failure end: the seam goes
// silent (PortSilence in seam/port.h), so every wait ends at once, standard output is silent from
// then on (console.h), and `at_stop` is called from the signal handler (it may only do what a
// handler may). StopSignal is the stop's signal number, 0 while none came, and StopName its name
// ("SIGTERM"). A second stop ends the process (os/stops.h).
void CatchStops(void (*at_stop)(void));
int StopSignal(void);
std::string StopName(int sig);

// "taburner: stopped by SIGTERM while sending the ROM image (3072 of 10240 bytes taken): the TA is
// in FLASH download mode with an incomplete image; flash it again with -R", for a stop by signal
// `sig` in `stage`, from what the link did (linkstats) and the image's length.
void TellStop(int sig, enum Stage stage);

#endif
