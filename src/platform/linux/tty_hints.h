// What to do when a serial device was refused: the advice that follows the reason on standard
// error, one line each.
//
//   permission denied  the device's group (usually dialout) and how to join it, or that this login
//                      has not picked up a membership yet;
//   in use             which programs hold it (PID and name), and for ModemManager, which probes
//                      modems with AT commands and will answer for the TA, how to keep it away;
//   no such device     the serial ports that -LIST shows.
//
// Every file is read under `root` ("" for the real machine): ROOT/etc/group, ROOT/etc/passwd,
// ROOT/dev, ROOT/sys and ROOT/proc, so tests use a fake tree.
#ifndef TABURNER_PLATFORM_TTY_HINTS_H
#define TABURNER_PLATFORM_TTY_HINTS_H

#include <string>
#include <vector>

#include "platform/linux/serial_ports.h"

namespace platform {

// The advice for `device` refused with `error` (errno; EBUSY also for a device that another program
// has locked or made exclusive). Empty when there is nothing to add. Lines come without the
// "taburner: " that the caller puts before each.
std::vector<std::string> RefusalHints(const std::string& device, int error, ComNumberOf com_number,
                                      const std::string& root = "");

// The ports that -LIST shows, as advice after a port that was not found.
std::vector<std::string> PortListHints(ComNumberOf com_number, const std::string& root = "");

// The example udev rule that keeps ModemManager off one adapter, shipped among the examples.
extern const char kModemManagerRule[];

}  // namespace platform

#endif
