// A 16550 on the platform seam whose far end the fuzz input scripts.
#ifndef TABURNER_FUZZ_SUPPORT_FUZZ_UART_H
#define TABURNER_FUZZ_SUPPORT_FUZZ_UART_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/divisor_latch.h"
#include "platform/port.h"
#include "platform/rates.h"
#include "platform/uart.h"

namespace fuzz {

// A 16550 at kBase on the platform seam, every other address an empty bus. Its transmitter is
// always ready, so a frame costs only its register accesses; what the program writes to THR goes
// to on_transmit. The far end answers with Send(): each character arrives one character time at
// 115200 bit/s after the one before it. The clock counts register accesses, one microsecond each.
// The divisor latch is decoded as the emulated UART decodes it.
class FuzzUart : public platform::Bus {
 public:
  static constexpr unsigned short kBase = 0x2F8;
  static constexpr std::uint64_t kCharUs = 87;  // ten bit times at 115200 bit/s

  struct Received {
    std::uint8_t value;
    std::uint64_t at_us;  // when the program read it from RBR
    bool error;           // it came with a line error bit
  };

  std::function<void(std::uint8_t)> on_transmit;
  std::function<void(std::uint16_t divisor)> on_divisor;
  std::function<void(bool on)> on_break;
  std::function<void(std::uint8_t mcr)> on_modem;

  std::uint64_t Now() const { return accesses_; }
  std::uint64_t CharsSent() const { return chars_sent_; }
  std::uint16_t Divisor() const { return latch_.InForce(); }
  const std::vector<Received>& Read() const { return read_; }
  bool Idle() const { return rx_.empty(); }

  // Characters from the far end; `errors` (LSR bits) per character, missing ones 0. The first
  // arrives `delay_us` from now, or after the last one already under way.
  void Send(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& errors = {},
            std::uint64_t delay_us = kCharUs) {
    std::uint64_t t = accesses_ + delay_us;
    if (!rx_.empty()) t = std::max(t, rx_.back().due + kCharUs);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::uint8_t e = i < errors.size() ? static_cast<std::uint8_t>(errors[i] & UART_LSR_ERRORS) : 0;
      rx_.push_back({bytes[i], e, t});
      t += kCharUs;
      ++chars_sent_;
    }
  }

  std::uint8_t In(unsigned short address) override {
    ++accesses_;
    const unsigned offset = address - kBase;
    if (platform::LatchSelected(lcr_, offset)) return latch_.Read(offset);
    switch (offset) {
      case UART_RX:
        if (!rx_.empty() && rx_.front().due <= accesses_) {
          const Char c = rx_.front();
          rx_.pop_front();
          read_.push_back({c.value, accesses_, c.errors != 0});
          return c.value;
        }
        return 0;
      case UART_LSR: {
        std::uint8_t lsr = UART_LSR_THRE | UART_LSR_TEMT;
        if (!rx_.empty() && rx_.front().due <= accesses_) {
          lsr = static_cast<std::uint8_t>(lsr | UART_LSR_DR | rx_.front().errors);
        }
        return lsr;
      }
      case UART_LCR:
        return lcr_;
      case UART_MCR:
        return mcr_;
      case UART_SCR:
        return scr_;
      default:
        return 0xFF;
    }
  }

  void Out(unsigned short address, std::uint8_t value) override {
    ++accesses_;
    const unsigned offset = address - kBase;
    if (latch_.Write(lcr_, offset, value)) return;
    switch (offset) {
      case UART_TX:
        if (on_transmit) on_transmit(value);
        return;
      case UART_LCR: {
        const std::uint8_t old = lcr_;
        lcr_ = value;
        if (latch_.LineControl(old, value) && on_divisor) on_divisor(latch_.InForce());
        if ((old ^ value) & UART_LCR_SBC) {
          if (on_break) on_break((value & UART_LCR_SBC) != 0);
        }
        return;
      }
      case UART_MCR:
        mcr_ = value;
        if (on_modem) on_modem(value);
        return;
      case UART_SCR:
        scr_ = value;
        return;
      default:
        return;
    }
  }

 private:
  struct Char {
    std::uint8_t value;
    std::uint8_t errors;
    std::uint64_t due;
  };
  std::uint64_t accesses_ = 0;
  std::uint8_t lcr_ = 0, mcr_ = 0, scr_ = 0;
  platform::DivisorLatch latch_{platform::kPowerOnDivisor};
  std::deque<Char> rx_;
  std::uint64_t chars_sent_ = 0;
  std::vector<Received> read_;
};

}  // namespace fuzz

#endif
