// A Windows serial port as the port beneath the paced line (line/paced_line.h): the divisor
// becomes the DCB's rate, the break SetCommBreak / ClearCommBreak, DTR and RTS
// EscapeCommFunction, received characters come with the errors that ClearCommError reports, and
// the output goes in overlapped writes.
//
// Windows wakes a waiting thread on a millisecond tick at best (the port asks for that tick with
// timeBeginPeriod), where Linux sleeps to the microsecond: the steps are larger than on Linux by
// that much (4 ms ahead at most while sending, woken 2 ms early), and the access counts, delays,
// breaks and time-outs keep their length.
#ifndef TABURNER_PLATFORM_WINDOWS_COM_LINE_H
#define TABURNER_PLATFORM_WINDOWS_COM_LINE_H

#include <cstdint>
#include <memory>
#include <string>

#include "line/paced_line.h"
#include "os/device.h"

namespace platform {

// Windows' steps of the pacing (see LineSteps): a completed write may still sit in the UART's FIFO
// or a USB adapter's buffer, so the line waits out the characters' time after a drain.
constexpr LineSteps kComSteps{4000000, 2000000, 3000000, 50000000, true};

// The port `name` ("COM5", "\\.\COM12") taken by OsTakeDevice (os/device.h): see TakeComPort in
// com_port.h for what that sets and refuses ("COM5 is in use by another program", with its kind as
// the refusal's error), put behind the UART model as a paced line with these steps.

// The DCB rate for a divisor: the standard rate nearest to 115200 / divisor bit/s; every divisor
// of a standard rate hits it exactly.
unsigned long ComRateOfDivisor(std::uint16_t divisor);

}  // namespace platform

#endif
