/*
 * Plays a serial port whose clock is its count of register accesses: In and Out each move it by
 * one, and a character queued by Send can be read once its due time is reached. In hands out the
 * queue, Out keeps the registers and calls the hooks, and both mark when something other than idle
 * polling or scratch writing last happened. The two Skip methods move the same clock in bulk and
 * set the marks that the replaced accesses would have set.
 */
#include "support/fuzz_uart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/check.h"

namespace fuzz {

namespace {
FuzzUart* current = nullptr;
}  // namespace

FuzzUart::FuzzUart() : digest_on_(std::getenv("FUZZ_DIGEST") != nullptr), previous_(current) { current = this; }

FuzzUart::~FuzzUart() {
  if (digest_on_) {
    std::fprintf(stderr, "fuzz-uart digest %016llx at %llu us\nfuzz-uart skipped %llu\n",
                 static_cast<unsigned long long>(digest_), static_cast<unsigned long long>(accesses_),
                 static_cast<unsigned long long>(skipped_));
  }
  if (current == this) current = previous_;
}

FuzzUart* FuzzUart::Current() { return current; }

void FuzzUart::Send(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& errors,
                    std::uint64_t delay_us) {
  std::uint64_t t = accesses_ + delay_us;
  // Characters still queued push new ones back: with the last due at 1000, the next is due at 1087
  // or later. Due times therefore rise along rx_, and In need only look at the front.
  if (!rx_.empty()) t = std::max(t, rx_.back().due + kCharUs);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t e = i < errors.size() ? static_cast<std::uint8_t>(errors[i] & UART_LSR_ERRORS) : 0;
    rx_.push_back({bytes[i], e, t});
    t += kCharUs;
    ++chars_sent_;
  }
}

void FuzzUart::Busy(unsigned offset, std::uint8_t value, bool write) {
  last_busy_ = accesses_;
  if (!digest_on_) return;
  const std::uint64_t fields[] = {accesses_, offset, value, write};
  for (std::uint64_t f : fields) {
    // Eight bytes a field, lowest first, so the host's byte order does not change the digest.
    for (int i = 0; i < 8; ++i) {
      digest_ = (digest_ ^ ((f >> (8 * i)) & 0xFF)) * 0x100000001b3ULL;
    }
  }
}

std::uint8_t FuzzUart::In(unsigned short address) {
  ++accesses_;
  last_not_scratch_ = accesses_;
  const unsigned offset = address - kBase;
  const bool due = !rx_.empty() && rx_.front().due <= accesses_;
  // Leaves before Busy, so an idle poll touches neither last_busy_ nor the digest. It also ensures
  // that rx_ has a front when the LSR case below is reached.
  if (offset == UART_LSR && !due) return UART_LSR_THRE | UART_LSR_TEMT;  // idle
  std::uint8_t value = 0xFF;
  if (platform::LatchSelected(lcr_, offset)) {
    value = latch_.Read(offset);
  } else {
    switch (offset) {
      case UART_RX:
        value = 0;
        if (due) {
          const Char c = rx_.front();
          rx_.pop_front();
          read_.push_back({c.value, accesses_, c.errors != 0});
          value = c.value;
        }
        break;
      case UART_LSR:
        value = static_cast<std::uint8_t>(UART_LSR_THRE | UART_LSR_TEMT | UART_LSR_DR | rx_.front().errors);
        break;
      case UART_LCR:
        value = lcr_;
        break;
      case UART_MCR:
        value = mcr_;
        break;
      case UART_SCR:
        value = scr_;
        break;
      default:
        break;
    }
  }
  Busy(offset, value, false);
  return value;
}

void FuzzUart::Out(unsigned short address, std::uint8_t value) {
  ++accesses_;
  const unsigned offset = address - kBase;
  if (offset == UART_SCR) {
    scr_ = value;
    last_busy_ = accesses_;
    return;
  }
  last_not_scratch_ = accesses_;
  Busy(offset, value, true);
  if (latch_.Write(lcr_, offset, value)) return;
  switch (offset) {
    case UART_TX:
      if (on_transmit) on_transmit(value);
      return;
    case UART_LCR: {
      const std::uint8_t old = lcr_;
      lcr_ = value;
      if (latch_.LineControl(old, value) && on_divisor) on_divisor(latch_.InForce());
      // The XOR leaves only a changed break bit, so on_break hears of edges, not of every LCR
      // write.
      if ((old ^ value) & UART_LCR_SBC) {
        if (on_break) on_break((value & UART_LCR_SBC) != 0);
      }
      return;
    }
    case UART_MCR:
      mcr_ = value;
      if (on_modem) on_modem(value);
      return;
    default:
      return;
  }
}

void FuzzUart::SkipIdleReads(std::uint64_t n) {
  if (n == 0) return;
  // At clock 100 with a character due at 150, n may be 49 at most: the 50th read would have found
  // it.
  Check(rx_.empty() || rx_.front().due > accesses_ + n, "fast-forward over a character that was due");
  accesses_ += n;
  last_not_scratch_ = accesses_;
  skipped_ += n;
}

void FuzzUart::SkipScratchWrites(std::uint64_t n) {
  accesses_ += n;
  last_busy_ = accesses_;
  skipped_ += n;
}

}  // namespace fuzz
