// Line rates of the UART: its clock, the character time at a divisor, and the termios speeds.
//
// The UART runs from a 1.8432 MHz crystal and samples each bit 16 times, so a divisor d gives
// 115200 / d bit/s. A character is ten bits: start, eight data bits, stop.
#ifndef TABURNER_PLATFORM_RATES_H
#define TABURNER_PLATFORM_RATES_H

#include <termios.h>

#include <cstdint>

namespace platform {

constexpr std::uint32_t kUartBaseRate = 115200;  // bit/s at divisor 1: 1.8432 MHz / 16

// The divisor that the part divides by: a divisor latch of 0 acts as 65536.
constexpr std::uint32_t EffectiveDivisor(std::uint16_t divisor) { return divisor == 0 ? 65536 : divisor; }

// Ten bit times at `divisor`, in nanoseconds, rounded to the nearest.
constexpr std::uint64_t CharTimeNsAt(std::uint16_t divisor) {
  return (EffectiveDivisor(divisor) * 10 * 1000000000ULL + kUartBaseRate / 2) / kUartBaseRate;
}

// The termios speed nearest to the rate that `divisor` gives; every divisor of a standard rate
// hits its speed exactly.
speed_t TermiosSpeedOfDivisor(std::uint16_t divisor);

// The divisor for a termios speed; 0 for one the UART cannot give (B0, or above 115200 bit/s).
std::uint16_t DivisorOfTermiosSpeed(speed_t speed);

}  // namespace platform

#endif
