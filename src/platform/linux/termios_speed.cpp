#include "platform/linux/termios_speed.h"

#include <cstdlib>

#include "uart/rates.h"

namespace platform {

namespace {

struct Speed {
  unsigned rate;
  speed_t code;
};

// The termios rates that a divisor can give.
const Speed kSpeeds[] = {
    {50, B50},     {75, B75},     {110, B110},     {134, B134},     {150, B150},   {200, B200},
    {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},   {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

}  // namespace

speed_t TermiosSpeedOfDivisor(std::uint16_t divisor) {
  const double rate = static_cast<double>(kUartBaseRate) / EffectiveDivisor(divisor);
  const Speed* best = &kSpeeds[0];
  for (const Speed& s : kSpeeds) {
    if (std::abs(s.rate - rate) < std::abs(best->rate - rate)) best = &s;
  }
  return best->code;
}

std::uint16_t DivisorOfTermiosSpeed(speed_t speed) {
  for (const Speed& s : kSpeeds) {
    if (s.code == speed) return static_cast<std::uint16_t>(kUartBaseRate / s.rate);
  }
  return 0;
}

}  // namespace platform
