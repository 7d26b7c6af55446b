// The machine's serial ports, for -LIST, and the advice after a refused device. The program names
// the ports and prints every line itself; nothing here writes.
#ifndef TABURNER_OS_PORTS_H
#define TABURNER_OS_PORTS_H

#include <string>
#include <vector>

#include "os/device.h"

namespace platform {

// How the command line names a port on this system: the usage text's lines about it (-TTY and
// -PORTIO), each ending in a line feed, which the program prints among its own; and, where the
// system gives no program a port's I/O address, why -IOxxxx is refused (empty where it is taken).
const char* OsPortUsage();
std::string OsIoAddressRefusal();
// The line after a command line that named no port: how a port is named on this system and
// where its ports are seen, without the program's name.
std::string OsPortNaming();

// The advice after `refusal`, one line each without the program's name (the device's group, who
// holds it, ...). With `list_ports` set, the machine's ports follow these lines, as -LIST shows
// them; the program writes that part.
struct Advice {
  std::vector<std::string> lines;
  bool list_ports = false;
};
Advice OsAdvice(const Refusal& refusal);

// What to do when the device went away during a run, as the start of an advice line that the
// program ends with "and run again." or ", then flash it again with -R: ...": how the user gets
// the port back on this system (on a PC, its name from -LIST; in a page, the page's port chooser).
const char* OsPortAgain();
// The part of an advice line that sends the user to the port: on a PC with where to see its
// ports ("check the port (taburner -LIST shows them)"), in a page to the port it chose.
const char* OsPortCheck();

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

}  // namespace platform

#endif
