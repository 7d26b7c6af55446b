// The TA's state after a run that ended before the image was whole, in the words that every
// message uses for it (the advice after a failure, the line after a stop), so that each tells it
// alike: in FLASH download mode until it is switched off, in its FLASH recovery mode after that.
#ifndef TABURNER_TA_STATE_H
#define TABURNER_TA_STATE_H

#define TA_INCOMPLETE_IMAGE \
  "the TA is in FLASH download mode with an incomplete image (in its FLASH recovery mode once switched off and on)"

#endif
