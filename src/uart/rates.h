// Line rates of the UART: its clock, its power-on divisor, and the character time at a divisor.
//
// The UART runs from a 1.8432 MHz crystal and samples each bit 16 times, so a divisor d gives
// 115200 / d bit/s. A character is ten bits: start, eight data bits, stop.
#ifndef TABURNER_UART_RATES_H
#define TABURNER_UART_RATES_H

#include <cstdint>

namespace platform {

constexpr std::uint32_t kUartBaseRate = 115200;  // bit/s at divisor 1: 1.8432 MHz / 16

// The divisor latch after power-on: 12, 9600 bit/s. A device taken for the program starts there.
constexpr std::uint16_t kPowerOnDivisor = 12;

// The divisor that the part divides by: a divisor latch of 0 acts as 65536.
constexpr std::uint32_t EffectiveDivisor(std::uint16_t divisor) { return divisor == 0 ? 65536 : divisor; }

// Ten bit times at `divisor`, in nanoseconds, rounded to the nearest.
constexpr std::uint64_t CharTimeNsAt(std::uint16_t divisor) {
  return (EffectiveDivisor(divisor) * 10 * 1000000000ULL + kUartBaseRate / 2) / kUartBaseRate;
}

}  // namespace platform

#endif
