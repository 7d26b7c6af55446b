// What the link did in this run, for the closing summary and the JSON report: counters that the
// link adds to as it goes and never reads, and the image transfer's time and line capacity.
//
// The link counts its frames, resends, recoveries, step-downs, resent blocks and delivered bytes in
// the record directly; the replies, by their code, through CountReply; the transfer's time through
// TransferBegins, RateChanges and TransferEnds, which are given the run's clock and the rate.
#ifndef TABURNER_LINKSTATS_H
#define TABURNER_LINKSTATS_H

#include "protocol.h"

// The TA's mode as a probe found it, where the run could only have guessed it.
enum FoundMode {
  FOUND_NOT_PROBED,     // no probe ran
  FOUND_NOTHING,        // nothing answered the probe
  FOUND_RECOVERY_MODE,  // an 'H' was answered 'K' after AT got no byte
  FOUND_COMMAND_MODE,   // AT was answered "OK" after the first packet got no reply (-R)
};

struct LinkStatsType {
  long frames;                  // command frames sent, resends included
  long resends;                 // frames sent again with the same sequence number ('S', bad reply)
  long asked_again;             // 'S' replies: the TA found the frame damaged
  long refused;                 // 'E' and 'U' replies
  long bad_replies;             // '#': characters came, but no reply
  long no_replies;              // '*'
  long recoveries;              // RecoverFromError calls
  long step_downs;              // rate step-downs of the image transfer
  long blocks_resent;           // 'D' tries after a block's first
  int download_started;         // DownloadROMData ran
  long long bytes_delivered;    // image data the TA accepted
  unsigned long long download_us;  // how long DownloadROMData ran
  double line_bytes;            // bytes the line could have carried meanwhile, at the rates in force
  int top_rate;                 // the highest rate index of the transfer
  long long size_field;         // the image size that the first block's size field gives; -1 when
                                // the image data is too short to hold one
  int block_refused;            // the transfer ended at a block that the TA refused ('E', 'U') on
                                // every try while the line showed no damage: nothing asked again,
                                // garbled or unanswered
  long long refused_location;   // that block's location
  enum FoundMode found_mode;    // what a probe of the TA's mode found
};
extern struct LinkStatsType linkstats;

// Zeroes the record and ends a transfer still being timed: at the start of a run.
void ResetLinkStats(void);

// Counts one judged reply by its code ('S', 'E', 'U', '#', '*'; a 'K', or a byte that is no code,
// counts nothing).
void CountReply(ReplyCode code);

// The image transfer starts at now_us (microseconds of the run's clock) at rate index rate.
void TransferBegins(unsigned long long now_us, int rate);

// The UART leaves rate index rate, of bits_per_second, at now_us. During a transfer the line's
// capacity at that rate since the last look is counted in line_bytes, in characters of 10 bits
// (start, 8 data, stop), and the rate in top_rate; otherwise nothing is counted.
void RateChanges(unsigned long long now_us, int rate, long bits_per_second);

// The image transfer ends at now_us at rate index rate, of bits_per_second: its last stretch is
// counted as by RateChanges, and download_us set.
void TransferEnds(unsigned long long now_us, int rate, long bits_per_second);

// A stop from outside (a signal) ends the run through its failure end, which counts frames,
// recoveries and rate changes that never happened on the line. KeepLinkStats keeps the record, the
// rate index and the transfer's timing as they stood; it only copies, so a signal handler may call
// it. PutBackLinkStats puts them back at the end of the run: TRUE when a transfer was being timed
// then, which TransferEnds then ends.
void KeepLinkStats(void);
int PutBackLinkStats(void);

#endif
