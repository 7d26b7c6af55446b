// A Linux serial device as the line side of the emulated UART.
//
// The program sees the one UART model; behind it, this line side moves what the model does onto a
// real tty: the divisor becomes the termios speed, the break bit TIOCSBRK / TIOCCBRK, DTR and RTS the
// modem-control lines, and received characters (with their framing and break marks) come back into
// the model one character time apart. The model's access count stays the clock, paced so that N
// accesses never take less than about N microseconds of wall time; the line side sleeps on the
// device while the count is ahead, so a waiting program uses next to no CPU. What the UART sends is
// written a millisecond or so at a time, and the kernel's output queue runs at most about that far
// ahead of the wire; THRE and TEMT keep the line's pace exactly.
#ifndef TABURNER_PLATFORM_LINUX_TTY_LINE_H
#define TABURNER_PLATFORM_LINUX_TTY_LINE_H

#include <memory>
#include <string>

#include "platform/os.h"

namespace platform {

// Takes the serial device at `path` for the program (see TakeDevice in tty_device.h for what that
// sets and refuses) and puts it behind the UART model. Returns null when it cannot be used, with
// `refusal` holding why: "/dev/ttyS1: Permission denied" or "/dev/ttyUSB0 is in use by another
// program", and its errno. The device is given back when the line side is destroyed.
//
// A stall is a silence on the wire, between characters that the UART sent back to back, long
// enough (16 character times) for the far end to give up the frame it was taking in: the program
// did not get the processor in time. Each one is handed to `on_stall` with its length, for the
// line trace; without it, the line side says on standard error, when it is destroyed, how many
// there were and the longest.
std::unique_ptr<DeviceLine> OpenTtyLine(const std::string& path, StallReport on_stall, Refusal& refusal);

}  // namespace platform

#endif
