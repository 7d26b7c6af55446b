// The terminals that are never the TA's line: the program's controlling terminal, where the user
// types (/dev/tty names it), and the kernel's console (/dev/console, and the ports that
// ROOT/sys/class/tty/console/active names, which may be a serial port). Taking either would send
// AT commands to the user's screen or drive the console port, and leave it raw.
//
// Read under `root` ("" for the real machine): ROOT/proc/self/stat for the controlling terminal,
// ROOT/sys/class/tty/console/active and ROOT/sys/class/tty/NAME/dev for the console; on the real
// machine also the standard descriptors that are the controlling terminal. Nothing is opened.
#ifndef TABURNER_PLATFORM_OWN_TERMINALS_H
#define TABURNER_PLATFORM_OWN_TERMINALS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// What the character device `device` is, when it is one of them: "the controlling terminal of
// this program" or "the system console"; empty for any other device.
std::string OwnTerminal(dev_t device, const std::string& root = "");

// The tty names of the kernel's console ports ("ttyS0"), from ROOT/sys/class/tty/console/active;
// empty when it cannot be read.
std::vector<std::string> ConsoleNames(const std::string& root = "");

}  // namespace platform

#endif
