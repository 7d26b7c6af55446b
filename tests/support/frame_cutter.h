// Cuts the characters a PC sends into command frames (code, sequence, length, data, check byte) by
// the frame's own length field, one character at a time. Used wherever a test's far end of the line
// has to see whole frames: the scripted UART, the tap on the simulated line, an answering line.
#ifndef TABURNER_TESTS_SUPPORT_FRAME_CUTTER_H
#define TABURNER_TESTS_SUPPORT_FRAME_CUTTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

class FrameCutter {
 public:
  // Takes the next character; true when it ends a frame, which frame() then holds until the next
  // call. A length field below 5 never ends a frame: the characters pile up in pending().
  bool Add(std::uint8_t c) {
    if (ended_) {
      frame_.clear();
      ended_ = false;
    }
    frame_.push_back(c);
    ended_ = frame_.size() >= 5 && frame_.size() == (std::size_t{frame_[3]} << 8 | frame_[4]);
    return ended_;
  }

  // The frame the last Add ended.
  const std::vector<std::uint8_t>& frame() const { return frame_; }

  // How many characters of a frame not yet ended have come.
  std::size_t pending() const { return ended_ ? 0 : frame_.size(); }

 private:
  std::vector<std::uint8_t> frame_;
  bool ended_ = false;
};

}  // namespace support

#endif
