#include "platform/linux/tty_parmrk.h"

#include "uart/uart.h"

namespace platform {

namespace {
constexpr std::uint8_t kMarkByte = 0xFF;
}

void ParmrkDecoder::Feed(const std::uint8_t* data, std::size_t n, std::vector<ReceivedChar>& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = data[i];
    switch (state_) {
      case State::kData:
        if (c == kMarkByte) {
          state_ = State::kMark;
        } else {
          out.push_back({c, 0});
        }
        break;
      case State::kMark:
        if (c == kMarkByte) {
          out.push_back({kMarkByte, 0});
          state_ = State::kData;
        } else if (c == 0) {
          state_ = State::kMarkZero;
        } else {
          // Not a mark the driver makes: keep both bytes as they came.
          out.push_back({kMarkByte, 0});
          // Here c is neither 0xFF nor 0, so it cannot begin another mark and goes out as plain
          // data.
          out.push_back({c, 0});
          state_ = State::kData;
        }
        break;
      case State::kMarkZero:
        if (c == 0) {
          out.push_back({0, UART_LSR_BI});
        } else {
          // FF 00 41 ends here as 0x41 with UART_LSR_FE; parity errors get the same bit, as the
          // mark does not tell them apart.
          out.push_back({c, UART_LSR_FE});
        }
        state_ = State::kData;
        break;
    }
  }
}

}  // namespace platform
