// The run's outcome as one word, and, for a run that printed "FINISHED!", whether the image in the
// TA is suspect: then the exit status is EXIT_SUSPECT, not EXIT_FINISHED, so that a script that
// checks it does not take a TA that likely holds a damaged or incomplete image for a good one.
#ifndef TABURNER_OUTCOME_H
#define TABURNER_OUTCOME_H

// Why a finished run's image is suspect; the first that holds, in this order.
enum Suspicion {
  SUSPECT_NONE,
  SUSPECT_NO_DATA,     // the image file held no image data: the TA took an empty image
  SUSPECT_SHORT,       // the image data ends before its size field, or before the size it gives
  SUSPECT_DAMAGE       // the line damaged frames often enough that a block the TA took may be
                       // damaged although it passed the 8-bit check (evidence.h)
};

// What the finished download leaves suspect, from linkstats and the evidence.
enum Suspicion SuspectImage(void);

// The exit status of a run that printed "FINISHED!": EXIT_SUSPECT or EXIT_FINISHED.
int FinishedStatus(void);

// The outcome of a run that ends with exit status `status`, as the -JSON file names it:
// "finished", "suspect", "failed", "refused", "stopped", "listed" or, for -INFO, "image_judged".
const char* OutcomeName(int status);

// The reason of a suspect outcome as the -JSON file names it: "no_image_data",
// "image_shorter_than_size_field", "damage_likely"; NULL for SUSPECT_NONE.
const char* SuspicionName(enum Suspicion why);

#endif
