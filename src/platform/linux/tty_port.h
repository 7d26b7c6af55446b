// A Linux serial device as the port beneath the paced line (line/paced_line.h): the divisor
// becomes the termios speed, the break TIOCSBRK / TIOCCBRK, DTR and RTS the modem-control lines,
// and the receive stream's PARMRK marks (tty_parmrk.h) and the driver's overrun count become the
// UART's error bits. The line sleeps on the device in ppoll, to the microsecond, so its steps are
// small: 1.5 ms ahead at most while sending, woken 0.5 ms early.
#ifndef TABURNER_PLATFORM_LINUX_TTY_PORT_H
#define TABURNER_PLATFORM_LINUX_TTY_PORT_H

#include <memory>
#include <string>

#include "line/paced_line.h"
#include "os/device.h"

namespace platform {

// Linux's steps of the pacing (see LineSteps).
constexpr LineSteps kTtySteps{1500000, 500000, 3000000, 50000000, false};

// The device at `path` taken by OsTakeDevice (os/device.h): see TakeDevice in tty_device.h for what
// that sets and refuses ("/dev/ttyS1: Permission denied", "/dev/ttyUSB0 is in use by another
// program"), put behind the UART model as a paced line with these steps.

}  // namespace platform

#endif
