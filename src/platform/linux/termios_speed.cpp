/*
 * Translates between UART divisors and termios speed codes by way of the standard rates in
 * uart/rates.h. Both directions use CodeOf, so they agree on which code belongs to a rate.
 */
#include "platform/linux/termios_speed.h"

#include "uart/rates.h"

namespace platform {

namespace {

// The termios speed of a standard rate that termios names (B0 for any other).
speed_t CodeOf(std::uint32_t rate) {
  switch (rate) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

}  // namespace

speed_t TermiosSpeedOfDivisor(std::uint16_t divisor) {
  return CodeOf(NearestStandardRate(divisor, &StandardRate::termios));
}

std::uint16_t DivisorOfTermiosSpeed(speed_t speed) {
  // Needed before the loop, because CodeOf also answers B0 for a rate it does not know.
  if (speed == B0) return 0;
  for (const StandardRate& r : kStandardRates) {
    if (r.termios && CodeOf(r.bits_per_second) == speed) {
      // For B9600 this is 115200 / 9600 = 12.
      return static_cast<std::uint16_t>(kUartBaseRate / r.bits_per_second);
    }
  }
  return 0;
}

}  // namespace platform
