// What the run saw of the line, for the closing summary, the -JSON report and the advice after a
// failure. The link, the driver and the port report here as things happen; nothing here acts on
// the line.
//
//  - Frames per rate: every attempt of a packet exchange with its rate index, frame length and the
//    reply. From the frames the TA asked again for ('S': it found the frame damaged) at a rate, the
//    chance that a character is damaged on the line at that rate is worked out, and from it the
//    chance that an image block ('D') came through with faults that cancel in the 8-bit check sum,
//    so that the TA took it damaged. Faults are taken as single flipped bits, the case in which two
//    faults cancel most often (9 pairs in 128), so the estimate errs on the side of a warning.
//  - Stalls: silences on the wire in the middle of a frame because the program was held up. A stall
//    counts as near a loss when the exchange it happened in, or the next one, was not answered 'K'
//    at the first attempt.
//  - Characters: every character the receiver gave the program, good or with a line error.
#ifndef TABURNER_EVIDENCE_H
#define TABURNER_EVIDENCE_H

#include "protocol.h"

// The chance from which an undetected damaged block is worth a warning: 1 in 1000.
#define UNDETECTED_WARNING 0.001

// Forgets everything noted; the run sequence calls it at the start of every run.
void ResetEvidence(void);

// A stop from outside (a signal) ends the run through exchanges that never reached the line, each
// unanswered: KeepEvidence keeps what was noted as it stood (it only copies, so a signal handler
// may call it), and PutBackEvidence puts that back at the end of the run.
void KeepEvidence(void);
void PutBackEvidence(void);

// One attempt of a packet exchange: the frame `code`, `frame_length` bytes sent at rate index
// `rate_index` (1 to 10), answered with `response` (a reply code, or the link's own codes for a
// bad reply and no reply).
void NoteExchange(char code, int rate_index, int frame_length, ReplyCode response);

// A stall of `silence_ns` nanoseconds while sending.
void NoteStall(unsigned long long silence_ns);

// A character read from the receiver.
void NoteCharacter(void);

// Characters read from the receiver so far.
long CharactersReceived(void);
// Image block frames ('D') sent so far, resends included.
long BlocksSent(void);

// The expected number of image blocks that the TA took although the line had damaged them, and
// the chance that there was at least one. Both 0 when the TA asked again for no frame.
double ExpectedUndetected(void);
double UndetectedChance(void);
// TRUE when UndetectedChance is UNDETECTED_WARNING or more.
int UndetectedMatters(void);

// Stalls so far, the longest (in milliseconds), and how many of them were near a loss.
long Stalls(void);
double LongestStallMs(void);
long StallsNearLoss(void);

#endif
