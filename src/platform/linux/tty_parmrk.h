// Decoding of the receive stream of a Linux tty set to INPCK | PARMRK (IGNPAR, ISTRIP, IGNBRK and
// BRKINT clear). The driver then marks every character that it could not receive cleanly:
//   "\377\377"  a data byte 0xFF
//   "\377\0\0"  a break (the UART saw the line held at space)
//   "\377\0X"   the byte X with a framing or parity error
// A mark may be split across reads; the decoder keeps what it has seen of one until the rest comes.
#ifndef TABURNER_PLATFORM_TTY_PARMRK_H
#define TABURNER_PLATFORM_TTY_PARMRK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "line/system_port.h"

namespace platform {

// The characters come out as ReceivedChar (line/system_port.h), with errors 0, UART_LSR_FE, or
// UART_LSR_BI (with byte 0).

class ParmrkDecoder {
 public:
  // Decodes `n` bytes as read from the device and appends the characters they complete to `out`.
  void Feed(const std::uint8_t* data, std::size_t n, std::vector<ReceivedChar>& out);
  // True while the end of a mark is still to come.
  bool Partial() const { return state_ != State::kData; }

 private:
  enum class State { kData, kMark, kMarkZero };
  State state_ = State::kData;
};

}  // namespace platform

#endif
