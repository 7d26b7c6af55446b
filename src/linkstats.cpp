/*
 * Keeps one global record of link counts and transfer timing. A transfer is timed as a row of
 * stretches, each at one rate: TransferBegins opens the first, RateChanges closes one and opens
 * the next, TransferEnds closes the last. The keep and put-back pair copies this state, with the
 * global rate index, aside and back.
 */
#include "linkstats.h"

#include <cstring>

#include "protocol.h"
#include "settings.h"

struct LinkStatsType linkstats;

// The transfer being timed: whether it is, when it began, and since when the rate in force holds.
struct TransferTiming {
  int on;
  unsigned long long began_us;
  unsigned long long rate_since_us;
};
static struct TransferTiming timing = {FALSE, 0, 0};

void ResetLinkStats(void) {
  memset(&linkstats, 0, sizeof linkstats);
  timing.on = FALSE;
}

void CountReply(ReplyCode code) {
  switch (code) {
    case REPLY_OK:
      break;
    case REPLY_AGAIN:
      linkstats.asked_again++;
      break;
    case REPLY_ERROR:
    case REPLY_UNKNOWN:
      linkstats.refused++;
      break;
    case BAD_REPLY:
      linkstats.bad_replies++;
      break;
    case NO_REPLY:
      linkstats.no_replies++;
      break;
  }
}

void TransferBegins(unsigned long long now_us, int rate) {
  linkstats.download_started = TRUE;
  linkstats.top_rate = rate;
  timing.on = TRUE;
  timing.began_us = now_us;
  timing.rate_since_us = now_us;
}

void RateChanges(unsigned long long now_us, int rate, long bits_per_second) {
  if (!timing.on) return;
  // Seconds times bit rate over ten: 2,000,000 us at 9600 bit/s adds 1920 bytes.
  linkstats.line_bytes += static_cast<double>(now_us - timing.rate_since_us) / 1e6 * static_cast<double>(bits_per_second) / 10.0;
  if (rate > linkstats.top_rate) linkstats.top_rate = rate;
  timing.rate_since_us = now_us;
}

void TransferEnds(unsigned long long now_us, int rate, long bits_per_second) {
  // Must come before timing.on is cleared, or the last stretch would be skipped.
  RateChanges(now_us, rate, bits_per_second);
  timing.on = FALSE;
  linkstats.download_us = now_us - timing.began_us;
}

// What KeepLinkStats kept: the record, the rate and the timing as they stood.
static struct LinkStatsType kept_stats;
static short kept_rate = 0;
static struct TransferTiming kept_timing = {FALSE, 0, 0};

void KeepLinkStats(void) {
  kept_stats = linkstats;
  kept_rate = baudrate;
  kept_timing = timing;
}

int PutBackLinkStats(void) {
  linkstats = kept_stats;
  baudrate = kept_rate;
  timing = kept_timing;
  // Read after the restore, so it tells the state at the time of keeping.
  return timing.on;
}
