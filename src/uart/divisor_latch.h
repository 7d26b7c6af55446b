// The divisor latch of an 8250-family UART, decoded as the part decodes its registers: while LCR's
// DLAB bit is set, offsets 0 and 1 reach DLL and DLM instead of RBR/THR and IER, and the divisor
// written there takes effect when DLAB is cleared again. The one decoding of it, for the emulated
// UART, the line trace and the fuzz targets' scripted UART.
//
// (The part applies each latch byte as it is written; a backend behind a driver can only set the
// whole rate at once, so the divisor here takes effect when the latch is deselected.)
#ifndef TABURNER_UART_DIVISOR_LATCH_H
#define TABURNER_UART_DIVISOR_LATCH_H

#include <cstdint>

#include "uart/uart.h"

namespace platform {

// True when an access at `offset` with `lcr` in force reaches DLL or DLM.
constexpr bool LatchSelected(std::uint8_t lcr, unsigned offset) {
  return (lcr & UART_LCR_DLAB) != 0 && (offset == UART_DLL || offset == UART_DLM);
}

class DivisorLatch {
 public:
  explicit constexpr DivisorLatch(std::uint16_t in_force) : latched_(in_force), in_force_(in_force) {}

  // A write at `offset` with `lcr` in force: true when it went into the latch.
  bool Write(std::uint8_t lcr, unsigned offset, std::uint8_t value) {
    if (!LatchSelected(lcr, offset)) return false;
    if (offset == UART_DLL) {
      latched_ = static_cast<std::uint16_t>((latched_ & 0xFF00) | value);
    } else {
      latched_ = static_cast<std::uint16_t>((latched_ & 0x00FF) | (value << 8));
    }
    return true;
  }

  // The byte of the latch that a read at `offset` gives while it is selected.
  std::uint8_t Read(unsigned offset) const {
    return static_cast<std::uint8_t>(offset == UART_DLL ? latched_ & 0xFF : latched_ >> 8);
  }

  // LCR goes from `old` to `lcr`: true when clearing DLAB put a different divisor in force.
  bool LineControl(std::uint8_t old, std::uint8_t lcr) {
    if (!(old & UART_LCR_DLAB) || (lcr & UART_LCR_DLAB) || latched_ == in_force_) return false;
    in_force_ = latched_;
    return true;
  }

  // Puts `divisor` in force at once, as a driver sets a whole rate; true when it changed.
  bool Set(std::uint16_t divisor) {
    latched_ = divisor;
    if (divisor == in_force_) return false;
    in_force_ = divisor;
    return true;
  }

  std::uint16_t InForce() const { return in_force_; }

 private:
  std::uint16_t latched_;   // DLL and DLM as written
  std::uint16_t in_force_;  // what the UART divides by
};

}  // namespace platform

#endif
