// Line rates of the UART: its clock, its power-on divisor, the character time at a divisor, and
// the one table of standard rates from which each system's serial interface takes its own.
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

// The standard line rates, slowest first, each one that a divisor gives (134 stands for 134.5
// bit/s, divisor 857), and which serial interfaces name it: a POSIX termios speed (B134), a Win32
// DCB rate (CBR_14400); the browser opens its port at termios' rates. The program's own rate
// indexes are a part of it (serial.h).
struct StandardRate {
  std::uint32_t bits_per_second;
  bool termios;
  bool win32;
};
constexpr StandardRate kStandardRates[] = {
    {50, true, false},    {75, true, false},    {110, true, true},     {134, true, false},
    {150, true, false},   {200, true, false},   {300, true, true},     {600, true, true},
    {1200, true, true},   {1800, true, false},  {2400, true, true},    {4800, true, true},
    {9600, true, true},   {14400, false, true}, {19200, true, true},   {38400, true, true},
    {57600, true, true},  {115200, true, true},
};

// The rate nearest to what `divisor` gives among the standard rates that an interface names
// (`names` is &StandardRate::termios or &StandardRate::win32); the slower one of two as near.
inline std::uint32_t NearestStandardRate(std::uint16_t divisor, bool StandardRate::*names) {
  const double rate = static_cast<double>(kUartBaseRate) / static_cast<double>(EffectiveDivisor(divisor));
  const auto off = [rate](const StandardRate& r) {
    const double d = static_cast<double>(r.bits_per_second) - rate;
    return d < 0 ? -d : d;
  };
  const StandardRate* nearest = nullptr;
  for (const StandardRate& r : kStandardRates) {
    if ((r.*names) && (nearest == nullptr || off(r) < off(*nearest))) nearest = &r;
  }
  return nearest->bits_per_second;
}

}  // namespace platform

#endif
