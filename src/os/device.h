// What an operating system gives the platform: the interface that one folder under src/platform/
// implements for its system (src/platform/linux/ today). A second system adds a folder beside it,
// with a CMakeLists.txt that builds the library taburner_os from its own files, and changes
// nothing else: the seam (port.h) and the program call only what is declared here.
//
// How it works. The program never talks to a device: it talks to the one emulated UART
// (uart_model.h), and the system's part is what stands behind the UART's pins, a DeviceLine. The
// seam asks for one when the program attaches, gives it to a UartModel of its own, and destroys it
// when the program detaches. The program also asks for the machine's ports (-LIST) and, after a
// refusal, for the advice that follows the reason; it names the ports and prints every line itself,
// so nothing here writes to standard output or standard error except DeviceLine as documented.
//
// Direct port I/O is the seam's backend (direct.h); the system gives it the permission and the
// single byte accesses, and the seam paces them.
//
// The folder implements files.h as well: the file system's part, for the image and the outputs.
#ifndef TABURNER_PLATFORM_OS_H
#define TABURNER_PLATFORM_OS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uart_model.h"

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
// ("taburner: PATH: the device hung up") and, when no StallReport was given, one summary of the
// stalls when it is destroyed.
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

// Requests from outside to end the program: on Linux the signals whose default action ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM and the like), where they
// still have it. From OsCatchStops on, the first of them calls `on_stop` with its number, from the
// signal handler (so `on_stop` may only do what a handler may), and the program ends its run
// itself; a second one, or a fault (SIGSEGV, SIGBUS, ...), gives back a device that OsTakeDevice
// took, as it was found, and ends the process as the signal would have. SIGXFSZ is ignored: a
// write past the file size limit fails instead, and says so itself.
void OsCatchStops(void (*on_stop)(int sig));
// The name of signal `sig` as the user knows it: "SIGTERM".
std::string OsSignalName(int sig);

// The advice after `refusal`, one line each without the program's name (the device's group, who
// holds it, ...). With `list_ports` set, the machine's ports follow these lines, as -LIST shows
// them; the program writes that part.
struct Advice {
  std::vector<std::string> lines;
  bool list_ports = false;
};
Advice OsAdvice(const Refusal& refusal);

// One serial port of the machine, for -LIST and the advice. The program writes a port as
//   DEVICE: I/O 0x3F8 (-COM1), FACT, FACT, ...
// leaving out the I/O part for a port without an I/O base.
struct PortEntry {
  std::string device;              // what -TTY takes: "/dev/ttyS0"
  unsigned long io_base = 0;       // the UART's I/O base, 0 when it has none (USB, memory-mapped)
  std::vector<std::string> facts;  // "UART 16550A", "driver serial", "held by 812 (monitor)"
};
struct PortList {
  std::vector<PortEntry> ports;  // in the order to show them
  std::string source;            // where they were looked for, for "no serial ports in SOURCE"
};
// The serial ports of this machine, opening none.
PortList OsListPorts();

// Direct port I/O on the eight registers from `base`. False when the system will not allow it,
// with `why` saying so; the seam then answers as an empty bus.
bool OsPortIoOpen(unsigned short base, std::string& why);
void OsPortIoClose();
std::uint8_t OsPortIn(unsigned short address);
void OsPortOut(unsigned short address, std::uint8_t value);

}  // namespace platform

#endif
