// The termios speeds that a divisor of the UART's 115200 bit/s gives.
#ifndef TABURNER_PLATFORM_LINUX_TERMIOS_SPEED_H
#define TABURNER_PLATFORM_LINUX_TERMIOS_SPEED_H

#include <termios.h>

#include <cstdint>

namespace platform {

// The termios speed nearest to the rate that `divisor` gives; every divisor of a standard rate
// hits its speed exactly.
speed_t TermiosSpeedOfDivisor(std::uint16_t divisor);

// The divisor for a termios speed; 0 for one the UART cannot give (B0, or above 115200 bit/s).
std::uint16_t DivisorOfTermiosSpeed(speed_t speed);

}  // namespace platform

#endif
