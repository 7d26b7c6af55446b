// The command frames the program writes, cut out and checked as it must build them.
#ifndef TABURNER_FUZZ_SUPPORT_FRAMES_H
#define TABURNER_FUZZ_SUPPORT_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/check.h"
#include "support/frame_cutter.h"  // the tests' cutter, from tests/support/

namespace fuzz {

// Cuts the bytes written to THR into command frames with the tests' frame cutter, and fails on a
// length field that no frame of the program can have.
class FrameCutter {
 public:
  // Returns true when `byte` completed a frame, which is then in Frame(). Called for every
  // character the program sends, so built with the scripted UART (frames.cpp).
  bool Add(std::uint8_t byte);
  const std::vector<std::uint8_t>& Frame() const { return cut_.frame(); }
  bool Partial() const { return cut_.pending() > 0; }

 private:
  support::FrameCutter cut_;
};

// A frame as the program must build it: the length field is its length and its 8-bit sum is zero.
inline void CheckFrame(const std::vector<std::uint8_t>& f) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : f) sum = static_cast<std::uint8_t>(sum + b);
  Check(sum == 0, "a frame whose check byte does not make its sum zero");
}

inline std::uint16_t FrameSequence(const std::vector<std::uint8_t>& f) {
  return static_cast<std::uint16_t>(f[1] << 8 | f[2]);
}

}  // namespace fuzz

#endif
