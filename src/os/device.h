// What an operating system gives the program, split by concern over the headers of this folder
// (device.h, ports.h, stops.h, port_io.h, files.h); one folder under src/platform/ implements them
// for its system and builds the library taburner_os. This header: the serial device behind the UART.
//
// How it works. The program never talks to a device: it talks to the one emulated UART
// (uart/uart_model.h), and the system's part is what stands behind the UART's pins, a DeviceLine.
// The seam asks for one when the program attaches, gives it to a UartModel of its own, and
// destroys it when the program detaches. Nothing here writes to standard output or standard error
// except DeviceLine as documented.
#ifndef TABURNER_OS_DEVICE_H
#define TABURNER_OS_DEVICE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "uart/uart_model.h"

namespace platform {

// Why a port could not be reached. A refused device has been given back unchanged: nothing was
// written to it and no line on it was raised.
struct Refusal {
  std::string reason;  // one line, without the program's name: "/dev/ttyS1: Permission denied"
  int error = 0;       // the errno behind it (EBUSY for a device in use), 0 when there is none
  std::string path;    // the device that was tried; empty when no device was found for the port
  bool Refused() const { return !reason.empty(); }
};

// A silence on the wire between characters that the UART sent back to back, long enough for the
// far end to give up the frame it was taking in: the program did not get the processor in time.
using StallReport = std::function<void(std::uint64_t silence_ns)>;

// A serial device taken for the program, behind the UART model. Destroying it gives the device
// back. The model's access count stays the clock; the device line keeps it paced to the wall clock
// so that N accesses take about N microseconds.
//
// The only lines a DeviceLine writes itself, on standard error, are about the device going away
// ("taburner: PATH: the device went away (it hung up)"), about a break it cannot send (once), and,
// when no StallReport was given, one summary of the stalls when it is destroyed; each through
// text::Diagnostic, the program's writer once it is installed.
//
// A device that goes away (unplugged, hung up) leaves the line silent, and its clock runs free
// from then on: every wait of the program ends at once, so the run reaches its end at once.
class DeviceLine : public LineSide {
 public:
  // What the trace says about the port, after "port ": the device (and the node a link leads to),
  // its driver, low latency, a USB adapter's latency timer. It may read the system's description
  // of the port, so it is asked only when a trace will show it.
  virtual std::string About() const = 0;
  // Why the device went away during the run ("it hung up"); empty while it is there.
  virtual std::string Gone() const = 0;
  // Why the device could not send a break that the UART asked for (its driver refused it); empty
  // while every break went out. The program sends a break only to reset the link, so a TA on such
  // a device never saw the reset.
  virtual std::string NoBreak() const = 0;
};

// The device that serves the UART at I/O base `base` ("/dev/ttyS1" for 0x2F8), reading only the
// system's description of its ports (no device is opened). Empty when there is none, with `refusal`
// saying so and its `path` empty.
std::string OsDeviceAt(unsigned short base, Refusal& refusal);

// Takes the serial device `path` for the program: exclusively, raw 8N1 at 9600 bit/s (the UART
// model's power-on divisor), no flow control, receive errors kept. Null when it cannot be used,
// with `refusal` saying why (its `path` is `path`). Each stall goes to `on_stall` when it is given.
std::unique_ptr<DeviceLine> OsTakeDevice(const std::string& path, StallReport on_stall, Refusal& refusal);

// The processes other than this one that have the device `path` open, as "812 (minicom), 901
// (cat)": they hold no lock (the program took it), and may read what the TA sends before the
// program does. Empty when there are none, or none that this user may see.
std::string OsOtherReaders(const std::string& path);

}  // namespace platform

#endif
