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

// Takes the serial device at `path` for the program (see TakeDevice in tty_device.h for what that
// sets and refuses) and puts it behind the UART model as a paced line. Returns null when it cannot
// be used, with `refusal` holding why: "/dev/ttyS1: Permission denied" or "/dev/ttyUSB0 is in use
// by another program", and its errno. The device is given back when the line side is destroyed.
// Stalls go to `on_stall` (see MakePacedLine).
std::unique_ptr<DeviceLine> OpenTtyLine(const std::string& path, StallReport on_stall, Refusal& refusal);

}  // namespace platform

#endif
