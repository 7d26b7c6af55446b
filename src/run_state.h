// The state of a run, put back as a run begins: one reset that the run sequence and every test or
// fuzz target that drives the stages itself share, so that no part of the state is forgotten by
// one of them.
#ifndef TABURNER_RUN_STATE_H
#define TABURNER_RUN_STATE_H

// The link's `sequence` 0, `RP` and `ROMData` zeroed; no image file open, no header read and no
// judgement of it; the link's counters, the evidence and the advice forgotten. The settings are
// ResetSettings' (settings.h), which the command line calls when it reads them. An image file still
// open is left to its owner: Image_fp is only forgotten.
void ResetRun(void);

#endif
