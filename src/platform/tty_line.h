// A Linux serial device as the line side of the emulated UART.
//
// The program sees the one UART model; behind it, this line side moves what the model does onto a
// real tty: the divisor becomes the termios speed, the break bit TIOCSBRK / TIOCCBRK, DTR and RTS the
// modem-control lines, and received characters (with their framing and break marks) come back into
// the model one character time apart. The model's access count stays the clock, paced so that N
// accesses never take less than about N microseconds of wall time; the line side sleeps on the
// device while the count is ahead, so a waiting program uses next to no CPU.
#ifndef TABURNER_PLATFORM_TTY_LINE_H
#define TABURNER_PLATFORM_TTY_LINE_H

#include <memory>
#include <string>

#include "platform/uart_model.h"

namespace platform {

// Opens and takes the serial device at `path` for the program: exclusively (TIOCEXCL and a
// non-blocking flock), raw 8N1 at 9600 bit/s (the model's power-on divisor), no flow control,
// CLOCAL, HUPCL off, receive errors marked. Returns null when it cannot be used, with `why` holding
// one line such as "/dev/ttyS1: Permission denied" or "/dev/ttyUSB0 is in use by another program".
// Nothing is written to a device that is refused. While the device is held, SIGINT, SIGTERM and
// SIGHUP (where they have their default action) clear its exclusive flag before they end the
// process, so that a run broken off with Ctrl-C leaves the device free for the next one.
std::unique_ptr<LineSide> OpenTtyLine(const std::string& path, std::string& why);

// The /dev/ttyS* whose sysfs port attribute equals `base`, found by reading sysfs only (no device is
// opened). Empty when there is none, with `why` saying so. `sysfs_root` replaces "/sys" in tests.
std::string FindSerialDevice(unsigned short base, std::string& why);
std::string FindSerialDevice(unsigned short base, std::string& why, const std::string& sysfs_root);

}  // namespace platform

#endif
