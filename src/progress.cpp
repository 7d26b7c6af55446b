#include "progress.h"

#include <cstdio>
#include <string>

#include "advice.h"
#include "console.h"
#include "os/files.h"
#include "protocol.h"
#include "settings.h"
#include "text/duration.h"

#define WINDOW 8  // delivered blocks whose pace gives the rate

static int shown = FALSE;  // the rate is shown in this transfer
static long long total = 0;

// The last WINDOW points of the transfer, oldest first once the ring is full.
static struct {
  unsigned long long at_us[WINDOW];
  long long delivered[WINDOW];
  int count, next;
} ring = {};

void ProgressBegins(unsigned long long now_us, long long total_bytes) {
  // A trace on standard error shares the screen too: its lines would break the progress line.
  const int trace_on_screen = tracing && tracefile[0] == '\0';
  shown = !trace_on_screen && platform::SameTerminal(1, 2) ? TRUE : FALSE;
  total = total_bytes;
  ring = {};
  ring.at_us[0] = now_us;
  ring.count = 1;
  ring.next = 1;
}

// The text that follows the progress line for a transfer `delivered` bytes into `total_bytes` (0
// when unknown) at `bytes_per_second`: " 11.3 kB/s, 16 s left", " 28 B/s, 3 h 05 min left",
// " 11.3 kB/s".
static std::string RateText(long long delivered, long long total_bytes, double bytes_per_second) {
  char rate[32];
  if (bytes_per_second >= 1000) {
    snprintf(rate, sizeof rate, " %.1f kB/s", bytes_per_second / 1000);
  } else {
    snprintf(rate, sizeof rate, " %.0f B/s", bytes_per_second);
  }
  std::string text = rate;
  if (total_bytes > 0 && bytes_per_second > 0) {
    const long long left = total_bytes > delivered ? total_bytes - delivered : 0;
    text += ", " + text::Duration(static_cast<double>(left) / bytes_per_second) + " left";
  }
  return text;
}

void ProgressShown(unsigned long long now_us, long long delivered, long bits_per_second) {
  if (!shown) return;
  const int oldest = ring.count < WINDOW ? 0 : ring.next;
  const unsigned long long span_us = now_us - ring.at_us[oldest];
  const long long bytes = delivered - ring.delivered[oldest];
  double bytes_per_second;
  if (bytes > 0 && span_us > 0) {
    bytes_per_second = static_cast<double>(bytes) * 1e6 / static_cast<double>(span_us);
  } else {
    // Nothing delivered yet: what the line carries of a block at this rate.
    bytes_per_second = (BLOCK_SIZE - 1) / TransferSeconds(BLOCK_SIZE - 1, bits_per_second);
  }
  // On a narrow terminal the rate alone, or nothing.
  ContinueLine({RateText(delivered, total, bytes_per_second), RateText(delivered, 0, bytes_per_second)});
  ring.at_us[ring.next] = now_us;
  ring.delivered[ring.next] = delivered;
  ring.next = (ring.next + 1) % WINDOW;
  if (ring.count < WINDOW) ring.count++;
}
