// The serial ports of this machine, as sysfs and /proc tell them (-LIST): no device is opened, so no
// line is raised and no port is taken from another program.
//
// Every path is read under `root` ("" for the real machine), so tests build a fake tree:
//   ROOT/sys/class/tty/NAME            the port (a link into ROOT/sys/devices/...); listed when it
//                                      has a `device` link; serial-core ports have `port` and `type`
//   ROOT/dev/NAME                      the device node, found in ROOT/proc/locks by its inode
//   ROOT/dev/serial/by-id/LINK         links whose target's name is NAME
//   ROOT/proc/locks, ROOT/proc/PID/comm, ROOT/proc/PID/fd/N   who holds a port
//   ROOT/proc/PID/fdinfo/N             "tty-index:" of a /dev/ptmx descriptor: who holds the other
//                                      side of a pseudo-terminal
//   ROOT/sys/class/tty/console/active  the ports of the kernel's console
#ifndef TABURNER_PLATFORM_LINUX_SERIAL_PORTS_H
#define TABURNER_PLATFORM_LINUX_SERIAL_PORTS_H

#include <string>
#include <vector>

#include "platform/linux/sysfs.h"
#include "os/ports.h"

namespace platform {

// A process that has the device open or locked. A pid of 0 stands for an open file description
// lock, which /proc/locks shows without its process, when no open descriptor names one.
struct PortHolder {
  long pid = 0;
  std::string name;  // from /proc/PID/comm; empty when the process is gone
};

struct SerialPort : TtySysfs {
  std::string by_id;            // "/dev/serial/by-id/..." that links to it, or empty
  std::vector<PortHolder> holders;
  // A pseudo-terminal's other side: the processes that hold /dev/ptmx with its number.
  std::vector<PortHolder> other_side;
  bool console = false;         // a port of the kernel's console (ROOT/sys/class/tty/console/active)
};

// TRUE for a pseudo-terminal's device, /dev/pts/N, which sysfs and so -LIST do not show.
bool IsPseudoTerminal(const std::string& device);

// The ports under ROOT/sys/class/tty, in name order with numbers compared as numbers
// (ttyS2 before ttyS10).
std::vector<SerialPort> ListSerialPorts(const std::string& root = "");

// What ListSerialPorts knows of one device path ("/dev/ttyUSB0", or a link to it); the name alone
// when sysfs has nothing on it.
SerialPort DescribeSerialPort(const std::string& device, const std::string& root = "");

// The processes that hold `device`: its flock in ROOT/proc/locks, or an open descriptor in
// ROOT/proc/PID/fd (only the processes this user may look into), each once, by PID.
std::vector<PortHolder> PortHolders(const std::string& device, const std::string& root = "");

// The facts of a port's line in -LIST, after its I/O base, e.g.
//   UART 16550A, driver serial
//   no UART (a placeholder the driver found empty), driver serial8250
//   USB 0403:6001, manufacturer "M", product "P", serial "S", driver usbserial, latency_timer 16 ms,
//     /dev/serial/by-id/usb-M_P_S-if00-port0, held by 812 (monitor)
//   UART 16550A, driver serial8250, the system console: taburner does not use it
std::vector<std::string> PortFacts(const SerialPort& port);
// The holders as the port list and the advice show them: "812 (monitor), 901 (getty)"; a process
// that is gone by its pid alone, an unnamed lock as "a process that holds an open file description
// lock".
std::string HoldersText(const std::vector<PortHolder>& holders);
// The name of a serial-core UART type ("16550A"), or "type N" for one without a generic name.
std::string UartTypeName(int type);

// Why -PORTIO is refused where the processor has no port I/O (off x86): what to use instead, with
// -COMx only where a port under ROOT has an I/O base that -COMx or -IOxxxx can name.
std::string PortIoUnavailable(const std::string& root = "");

// What -LIST shows: the ports of ListSerialPorts as the program's port list (OsListPorts, os/ports.h,
// under the root /).
PortList PortEntries(const std::string& root = "");

}  // namespace platform

#endif
