// A Windows serial port as the line side of the emulated UART.
//
// The program sees the one UART model; behind it, this line side moves what the model does onto a
// Win32 communications handle: the divisor becomes the DCB's rate, the break bit SetCommBreak /
// ClearCommBreak, DTR and RTS EscapeCommFunction, and received characters (with the errors that
// ClearCommError reports) come back into the model one character time apart. The model's access
// count stays the clock, paced so that N accesses never take less than about N microseconds of
// wall time; the line side sleeps on the port (WaitCommEvent) while the count is ahead, so a
// waiting program uses next to no CPU. What the UART sends is written a few milliseconds at a
// time with overlapped writes, and the driver's queue runs at most about that far ahead of the
// wire; THRE and TEMT keep the line's pace exactly.
//
// Windows wakes a waiting thread on a millisecond tick at best (the line side asks for that tick
// with timeBeginPeriod), where Linux sleeps to the microsecond: the batches are larger than on
// Linux by that much, and the access counts, delays, breaks and time-outs keep their length.
#ifndef TABURNER_PLATFORM_WINDOWS_COM_LINE_H
#define TABURNER_PLATFORM_WINDOWS_COM_LINE_H

#include <memory>
#include <string>

#include "os/device.h"

namespace platform {

// Takes the port `name` ("COM5", "\\.\COM12"; see TakeComPort in com_port.h for what that sets and
// refuses) and puts it behind the UART model. Returns null when it cannot be used, with `refusal`
// holding why ("COM5 is in use by another program") and its kind (com_port.h). The port is given
// back when the line side is destroyed.
//
// A stall is a silence on the wire, between characters that the UART sent back to back, long
// enough (16 character times) for the far end to give up the frame it was taking in. Each one is
// handed to `on_stall` with its length; without it, the line side says on standard error, when it
// is destroyed, how many there were and the longest.
std::unique_ptr<DeviceLine> OpenComLine(const std::string& name, StallReport on_stall, Refusal& refusal);

// The DCB rate for a divisor: the standard rate nearest to 115200 / divisor bit/s; every divisor
// of a standard rate hits it exactly.
unsigned long ComRateOfDivisor(std::uint16_t divisor);

}  // namespace platform

#endif
