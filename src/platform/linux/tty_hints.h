// What to do when a serial device was refused: the advice that follows the reason on standard
// error, one line each.
//
//   permission denied  the device's group (usually dialout) and how to join it, or that this login
//                      has not picked up a membership yet;
//   in use             which programs hold it (PID and name), and for ModemManager, which probes
//                      modems with AT commands and will answer for the TA, the udev rule that
//                      keeps it away, on a line of its own; when nobody is seen holding it, what
//                      that means for root and for another user, and for a pseudo-terminal, who
//                      holds its other side;
//   no such device     the serial ports that -LIST shows (the program writes them).
//
// Every file is read under `root` ("" for the real machine): ROOT/etc/group, ROOT/etc/passwd,
// ROOT/dev, ROOT/sys and ROOT/proc, so tests use a fake tree.
#ifndef TABURNER_PLATFORM_LINUX_TTY_HINTS_H
#define TABURNER_PLATFORM_LINUX_TTY_HINTS_H

#include <string>
#include <vector>

#include "os/ports.h"

namespace platform {

// The advice after `refusal`: by its errno (EBUSY also for a device that another program has
// locked or made exclusive), the ports there are when no device was found (an empty path) or the
// path names none. Lines come without the "taburner: " that the program puts before each.
// `sees_every_process`: every process in ROOT/proc is in this user's sight (root); else a holder may
// be out of it. OsAdvice (os/ports.h) is this under the root / as this user.
bool SeesEveryProcess();
Advice RefusalAdvice(const Refusal& refusal, const std::string& root = "", bool sees_every_process = SeesEveryProcess());

// The example udev rule that keeps ModemManager off one adapter, shipped among the examples.
extern const char kModemManagerRule[];

}  // namespace platform

#endif
