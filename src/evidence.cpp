#include "evidence.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "protocol.h"
#include "settings.h"

#define RATES 11         // rate indexes 1 to 10; 0 unused
#define LENGTHS 8        // distinct frame lengths kept per rate; more share the closest
#define MOST_FAULTS 16   // faults in one frame worked out one by one; beyond, a sum is uniform
#define SUMS 256

// Frames of one length and how many were sent.
struct LengthCount {
  int length;
  long count;
};

struct RateTally {
  struct LengthCount frames[LENGTHS];  // every frame sent at this rate
  int frame_lengths;
  struct LengthCount blocks[LENGTHS];  // the 'D' frames among them
  int block_lengths;
  long asked_again;                    // frames answered 'S'
};

// Everything noted, in one record, so that a stop can keep it as it stood.
static struct Noted {
  struct RateTally tally[RATES];
  long characters;
  long blocks_sent;
  long stalls;
  unsigned long long longest_stall_ns;
  long stalls_near_loss;
  long stalls_pending;  // since the last exchange
  long stalls_carried;  // of the exchange before, which this one may still show lost
} noted, kept;
static int kept_valid = FALSE;

void ResetEvidence(void) {
  memset(&noted, 0, sizeof noted);
  kept_valid = FALSE;
}

void KeepEvidence(void) {
  kept = noted;
  kept_valid = TRUE;
}

void PutBackEvidence(void) {
  if (kept_valid) noted = kept;
}

static void Count(struct LengthCount* table, int* used, int length) {
  int closest = 0;
  for (int i = 0; i < *used; i++) {
    if (table[i].length == length) {
      table[i].count++;
      return;
    }
    if (abs(table[i].length - length) < abs(table[closest].length - length)) closest = i;
  }
  if (*used < LENGTHS) {
    table[*used].length = length;
    table[*used].count = 1;
    (*used)++;
    return;
  }
  table[closest].count++;
}

// 'S', a garbled reply and silence are what a frame broken off by a stall gets; a reply of any
// other code came to a frame that arrived whole.
static int LostOnTheWay(ReplyCode response) {
  switch (response) {
    case REPLY_AGAIN:
    case BAD_REPLY:
    case NO_REPLY:
      return TRUE;
    case REPLY_OK:
    case REPLY_ERROR:
    case REPLY_UNKNOWN:
      return FALSE;
  }
  return TRUE;  // a byte that is no code: nothing answered the frame
}

void NoteExchange(char code, int rate_index, int frame_length, ReplyCode response) {
  if (code == CMD_DATA) noted.blocks_sent++;
  if (rate_index >= 1 && rate_index < RATES) {
    struct RateTally* t = &noted.tally[rate_index];
    Count(t->frames, &t->frame_lengths, frame_length);
    if (code == CMD_DATA) Count(t->blocks, &t->block_lengths, frame_length);
    if (response == REPLY_AGAIN) t->asked_again++;
  }
  if (LostOnTheWay(response)) {
    noted.stalls_near_loss += noted.stalls_pending + noted.stalls_carried;
    noted.stalls_carried = 0;
  } else {
    noted.stalls_carried = noted.stalls_pending;
  }
  noted.stalls_pending = 0;
}

void NoteStall(unsigned long long silence_ns) {
  noted.stalls++;
  noted.stalls_pending++;
  if (silence_ns > noted.longest_stall_ns) noted.longest_stall_ns = silence_ns;
}

void NoteCharacter(void) { noted.characters++; }

long CharactersReceived(void) { return noted.characters; }

long BlocksSent(void) { return noted.blocks_sent; }

// cancel[k]: the chance that k single-bit faults, each on its own character, at a bit and in a
// direction as random data makes them, leave the 8-bit sum of the frame unchanged.
static double cancel[MOST_FAULTS + 1];
static int cancel_ready = FALSE;

static void WorkOutCancel(void) {
  double sums[SUMS] = {1.0};  // the sum's change after k faults, as a distribution
  cancel[0] = 1.0;
  for (int k = 1; k <= MOST_FAULTS; k++) {
    double next[SUMS] = {0};
    for (int s = 0; s < SUMS; s++) {
      if (sums[s] == 0) continue;
      for (int bit = 0; bit < 8; bit++) {
        next[(s + (1 << bit)) % SUMS] += sums[s] / 16;
        next[(s + SUMS - (1 << bit)) % SUMS] += sums[s] / 16;
      }
    }
    memcpy(sums, next, sizeof sums);
    cancel[k] = sums[0];
  }
  cancel_ready = TRUE;
}

// The chance that a frame with `faults` expected faults (Poisson) reaches the TA damaged with a
// sum that still checks.
static double Undetected(double faults) {
  if (!cancel_ready) WorkOutCancel();
  double p = std::exp(-faults);  // k = 0
  double below = p;
  double undetected = 0;
  for (int k = 1; k <= MOST_FAULTS; k++) {
    p *= faults / k;
    below += p;
    if (k >= 2) undetected += p * cancel[k];
  }
  const double more = 1.0 - below;
  return undetected + (more > 0 ? more / SUMS : 0);
}

static long Frames(const struct LengthCount* table, int used) {
  long n = 0;
  for (int i = 0; i < used; i++) n += table[i].count;
  return n;
}

// Frames of the table that q faults per character, on average, leave damaged.
static double Damaged(const struct LengthCount* table, int used, double q) {
  double d = 0;
  for (int i = 0; i < used; i++) d += static_cast<double>(table[i].count) * -std::expm1(-table[i].length * q);
  return d;
}

// The faults per character, on average, at which the frames sent at this rate would have been damaged as
// often as the TA asked again for them.
static double FaultChance(const struct RateTally* t) {
  if (t->asked_again == 0) return 0;
  const long frames = Frames(t->frames, t->frame_lengths);
  if (t->asked_again >= frames) return 1;  // every frame damaged: as bad as a line gets
  double lo = 0, hi = 1;
  for (int i = 0; i < 100; i++) {
    const double mid = (lo + hi) / 2;
    if (Damaged(t->frames, t->frame_lengths, mid) < static_cast<double>(t->asked_again)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (lo + hi) / 2;
}

double ExpectedUndetected(void) {
  double expected = 0;
  for (int r = 1; r < RATES; r++) {
    const struct RateTally* t = &noted.tally[r];
    if (t->block_lengths == 0) continue;
    const double q = FaultChance(t);
    if (q == 0) continue;
    for (int i = 0; i < t->block_lengths; i++) {
      expected += static_cast<double>(t->blocks[i].count) * Undetected(t->blocks[i].length * q);
    }
  }
  return expected;
}

double UndetectedChance(void) { return -std::expm1(-ExpectedUndetected()); }

int UndetectedMatters(void) { return UndetectedChance() >= UNDETECTED_WARNING ? TRUE : FALSE; }

long Stalls(void) { return noted.stalls; }

double LongestStallMs(void) { return static_cast<double>(noted.longest_stall_ns) / 1e6; }

long StallsNearLoss(void) { return noted.stalls_near_loss; }
