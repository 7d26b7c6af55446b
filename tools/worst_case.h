// The longest that a run of the program, or one of its operations, can take, as its time-outs,
// pauses and retry counts allow. The fault campaign and the fuzz targets check that nothing takes
// longer.
//
// One register access is one microsecond: a poll unit (1000 status reads) is 1 ms, a delay unit
// (1500 scratch writes) 1.5 ms. The figures are the program's own as its protocol fixes them,
// written out here again on purpose: a bound taken from the program's constants would move with
// them. What depends on the line is given by the caller: how long one character can take to send,
// and how long a drain of the receiver can last.
#ifndef TABURNER_TOOLS_WORST_CASE_H
#define TABURNER_TOOLS_WORST_CASE_H

#include <cmath>
#include <cstddef>

namespace worst_case {

struct Line {
  double char_seconds;   // the longest one character takes to leave the UART
  double flush_seconds;  // the longest one drain can last
};

// At 300 bit/s, the slowest rate, and a drain that gives up after a second of a peer that keeps
// sending: the real line and the simulator's.
constexpr Line kSerialLine = {10.0 / 300, 1.0};

constexpr double kPoll = 1e-3;
constexpr double kDelay = 1.5e-3;
// Characters read from the receiver cost accesses beyond the poll budget: at most one per
// character time, under 1.2 % at 115200 bit/s.
constexpr double kReadShare = 1.02;

// SendTACmdWait: five attempts, each a drain, the frame, the reply time-out, the pause after a bad
// reply and its drain.
inline double Exchange(const Line& l, int data_bytes, int timeout_polls) {
  return 5 * (l.flush_seconds + (data_bytes + 6) * l.char_seconds + timeout_polls * kPoll * kReadShare +
              1000 * kDelay + l.flush_seconds);
}

inline double ResetTA(const Line& l) { return 3 * (5 * kDelay + 1000 * kDelay + Exchange(l, 0, 2000)); }

inline double NewBaudrate(const Line& l) {
  return Exchange(l, 1, 2000) + 1000 * kDelay + Exchange(l, 0, 2000) + ResetTA(l);
}

inline double FindBaudrate(const Line& l, int rates) {
  return rates * (NewBaudrate(l) + 6 * Exchange(l, 1030, 5000) + ResetTA(l));
}

inline double RecoverFromError(const Line& l) { return ResetTA(l) + NewBaudrate(l) + FindBaudrate(l, 1); }

// One AT probe: its two pauses, three characters and the wait for "OK".
inline double Probe(const Line& l, int wait_polls) {
  return 200 * kDelay + 3 * l.char_seconds + wait_polls * kPoll * kReadShare;
}

inline double AutoBaud(const Line& l) { return Probe(l, 500) + 3 * Probe(l, 1000) + 2100 * kDelay; }

inline double AtCommand(const Line& l) { return 6 * l.char_seconds + 1000 * kPoll * kReadShare; }

inline double FlashDownloadMode(const Line& l) {
  return 100 * kDelay + AtCommand(l) + 6 * l.char_seconds + 5000 * kDelay + AutoBaud(l) + AtCommand(l) +
         AtCommand(l) + 1000 * kDelay + Exchange(l, 0, 1000) + RecoverFromError(l);
}

// Up to ten tries per block, each followed by a recovery, and a step-down after every 51 failures.
inline double DownloadROMData(const Line& l, std::size_t image_bytes) {
  const double blocks = std::floor(static_cast<double>(image_bytes) / 1024) + 1;
  const double tries = 10 * blocks;
  return tries * (Exchange(l, 1030, 5000) + RecoverFromError(l)) + std::ceil(tries / 51) * FindBaudrate(l, 1);
}

// An 'R'; after a 'K' with another frame's number a fresh 'R' and two AT probes; a reset and an 'R'.
inline double RebootTA(const Line& l) { return 3 * Exchange(l, 0, 5000) + 2 * Probe(l, 1000) + ResetTA(l); }

// The whole run, from the first stage to the last.
inline double Run(const Line& l, std::size_t image_bytes, int max_rate_index, bool recover_switch) {
  double t = FindBaudrate(l, max_rate_index) + DownloadROMData(l, image_bytes) + RebootTA(l);
  if (!recover_switch) t += AutoBaud(l) + FlashDownloadMode(l);
  return t;
}

}  // namespace worst_case

#endif
