// The next step at the terminal, on standard error: after a failed stage, what the evidence says
// and what to do about it; and, once, when the link falls back to 300 bit/s for the rest of the
// download, how long that takes and what else can be done. Standard output is left as it is.
#ifndef TABURNER_ADVICE_H
#define TABURNER_ADVICE_H

#include "linkstats.h"
#include "protocol.h"
#include "stage.h"

// What the run saw up to the failure, beside what the link did (`link`, the link's record).
struct FailureEvidence {
  enum Stage stage;          // the stage that failed
  const char* message;       // the last message it printed, which tells apart the failures of
                             // FlashDownloadMode ("Unable to place Terminal Adapter into V.120 mode!")
  int recover;               // -R was given
  int port_refused;          // the device was refused, and the reason and advice already told
  int device_lost;           // the device went away during the run
  long characters;           // characters the receiver gave the program
  ReplyCode last_reply;      // how the last exchange was answered (`RP.Response`)
  long long image_bytes;     // the image data's length; 0 when unknown
  int blocks_sent;           // an image block went out: the TA may have erased its flash
  const struct LinkStatsType* link;  // the frames, the replies by code, the image bytes the TA took,
                                     // the TA's mode where a probe found it
  int tracing;               // -LOG was given: the line is shown already
};

// One or two lines "taburner: ..." on standard error for the failure in `e`.
void AdviseAfterFailure(const struct FailureEvidence* e);

// The link fell back to 300 bit/s after a failed block, with `bytes_left` bytes of image data
// still to send (0 when unknown). Says so once a run, on a fresh line; `refused` when the TA
// refused that block on a clean line, so that the line is not blamed for it.
void TellFallback(long long bytes_left, int refused);

// The TA refused the block at `location` on each of its first `refusals` tries while the line
// showed no damage: says that it is the TA that refuses it, what that may mean, and what the
// `tries_left` tries of its `block_bytes` bytes left would cost at 300 bit/s.
void TellRefusedBlock(long long location, int refusals, int tries_left, long long block_bytes);

// Seconds that `bytes` of image data take in 'D' exchanges at `bits_per_second`: the frames with
// their six bytes of frame and six of payload head, and their 4-byte replies, ten bits a character.
double TransferSeconds(long long bytes, long bits_per_second);

// Forgets that the fallback was told; the run sequence calls it at the start of every run.
void ResetAdvice(void);

#endif
