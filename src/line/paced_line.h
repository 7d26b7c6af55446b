// The paced line: the one line side of the emulated UART for every system, over a SystemPort.
//
// The program sees the one UART model; behind it, the paced line moves what the model does onto a
// serial device: the divisor becomes the port's rate, the break bit its break, DTR and RTS its
// modem lines, and received characters (with their error marks) come back into the model one
// character time apart. The model's access count stays the clock, paced so that N accesses never
// take less than about N microseconds on the port's clock; the line sleeps on the port while the
// count is ahead, so a waiting program uses next to no CPU. What the UART sends is written a step
// at a time, and the port runs at most about a step ahead of the wire; THRE and TEMT keep the
// line's pace exactly.
//
// How the count is paced. While characters go out, the count may run up to `lead_ns` ahead of the
// clock; when it gets there, the line writes what the UART has sent since the last look, reads what
// has arrived, and sleeps on the port until the clock is `wake_early_ns` short of the count (or
// input arrives). So a sending program wakes about once a step, and the port still holds something
// to send when a wake-up comes a little late. While nothing goes out the count may run
// `idle_lead_ns` ahead: what the program does next on the line waits for its moment, and input
// brings the count back to the clock at once, so that the answer to it leaves at once. A count that
// has fallen behind (the process did not get the processor) catches up a lead at a time, so that
// the program's waits keep their length; one that has fallen `rebase_ns` behind (the process was
// stopped, a driver call blocked) goes on from the clock instead, as it does at the first character
// after a silence, a break, a rate change and a modem line change: the waits ahead keep their
// whole length.
//
// A device that goes away leaves the line silent, said once on standard error ("taburner: NAME:
// the device went away (WHY)"), and from then on its clock runs free: every wait of the program
// ends at once. A device that cannot send a break is said once too, with what it means for the
// link reset that the break was for.
#ifndef TABURNER_LINE_PACED_LINE_H
#define TABURNER_LINE_PACED_LINE_H

#include <cstdint>
#include <memory>
#include <string>

#include "line/system_port.h"
#include "os/device.h"

namespace platform {

// A system's step sizes, in nanoseconds of the port's clock.
struct LineSteps {
  std::int64_t lead_ns;        // how far the count may run ahead of the clock while sending
  std::int64_t wake_early_ns;  // how long before the count the line wakes while sending
  std::int64_t idle_lead_ns;   // how far the count may run ahead while nothing goes out
  std::int64_t rebase_ns;      // a lag this long is forgiven, not caught up
  // The port's Drain ends when the driver has taken what was written, not when the wire has sent
  // it (a USB adapter's buffer, an overlapped write): after it the line waits out the characters'
  // time itself, so that a break or a rate change does not cut them short.
  bool drain_leaves_buffer;
};

// The paced line over `port`, named `name` in what it says ("/dev/ttyS1", "COM5"). Each stall (a
// silence on the wire of 16 character times between characters that the UART sent back to back)
// goes to `on_stall`; without it the line says on standard error, when it is destroyed, how many
// there were and the longest. Destroying the line writes what is still held and destroys the port.
std::unique_ptr<DeviceLine> MakePacedLine(std::unique_ptr<SystemPort> port, LineSteps steps, std::string name,
                                          StallReport on_stall);

}  // namespace platform

#endif
