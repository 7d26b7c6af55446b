// A Linux serial device as the line side of the emulated UART.
#ifndef TABURNER_PLATFORM_TTY_LINE_H
#define TABURNER_PLATFORM_TTY_LINE_H

#include <memory>
#include <string>

#include "platform/uart_model.h"

namespace platform {

// Opens and takes the serial device at `path` for the program. Returns null when it cannot be used,
// with `why` holding one line such as "/dev/ttyS1: Permission denied".
std::unique_ptr<LineSide> OpenTtyLine(const std::string& path, std::string& why);

// The /dev/ttyS* whose sysfs port attribute equals `base`, found by reading sysfs only. Empty when
// there is none, with `why` saying so.
std::string FindSerialDevice(unsigned short base, std::string& why);

}  // namespace platform

#endif
