#include "linkstats.h"

#include <cstring>

#include "protocol.h"
#include "settings.h"

struct LinkStatsType linkstats;

// The transfer being timed: when it began, and since when the rate in force holds.
static int timing = FALSE;
static unsigned long long began_us = 0;
static unsigned long long rate_since_us = 0;

void ResetLinkStats(void) {
  memset(&linkstats, 0, sizeof linkstats);
  timing = FALSE;
}

void CountReply(char code) {
  switch (code) {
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
    default:
      break;
  }
}

void TransferBegins(unsigned long long now_us, int rate) {
  linkstats.download_started = TRUE;
  linkstats.top_rate = rate;
  timing = TRUE;
  began_us = now_us;
  rate_since_us = now_us;
}

void RateChanges(unsigned long long now_us, int rate, long bits_per_second) {
  if (!timing) return;
  linkstats.line_bytes += static_cast<double>(now_us - rate_since_us) / 1e6 * static_cast<double>(bits_per_second) / 10.0;
  if (rate > linkstats.top_rate) linkstats.top_rate = rate;
  rate_since_us = now_us;
}

void TransferEnds(unsigned long long now_us, int rate, long bits_per_second) {
  RateChanges(now_us, rate, bits_per_second);
  timing = FALSE;
  linkstats.download_us = now_us - began_us;
}

// What KeepLinkStats kept.
static struct LinkStatsType kept_stats;
static short kept_rate = 0;
static int kept_timing = FALSE;
static unsigned long long kept_began_us = 0;
static unsigned long long kept_rate_since_us = 0;

void KeepLinkStats(void) {
  kept_stats = linkstats;
  kept_rate = baudrate;
  kept_timing = timing;
  kept_began_us = began_us;
  kept_rate_since_us = rate_since_us;
}

int PutBackLinkStats(void) {
  linkstats = kept_stats;
  baudrate = kept_rate;
  timing = kept_timing;
  began_us = kept_began_us;
  rate_since_us = kept_rate_since_us;
  return timing;
}
