// The serial ports of this machine, as sysfs and /proc tell them (-LIST): no device is opened, so no
// line is raised and no port is taken from another program.
//
// Every path is read under `root` ("" for the real machine), so tests build a fake tree:
//   ROOT/sys/class/tty/NAME            the port (a link into ROOT/sys/devices/...); listed when it
//                                      has a `device` link; serial-core ports have `port` and `type`
//   ROOT/dev/NAME                      the device node, found in ROOT/proc/locks by its inode
//   ROOT/dev/serial/by-id/LINK         links whose target's name is NAME
//   ROOT/proc/locks, ROOT/proc/PID/comm, ROOT/proc/PID/fd/N   who holds a port
#ifndef TABURNER_PLATFORM_LINUX_SERIAL_PORTS_H
#define TABURNER_PLATFORM_LINUX_SERIAL_PORTS_H

#include <string>
#include <vector>

#include "platform/os.h"

namespace platform {

// A process that has the device open or locked.
struct PortHolder {
  long pid = 0;
  std::string name;  // from /proc/PID/comm
};

struct SerialPort {
  std::string name;             // "ttyS0", "ttyUSB0"
  std::string device;           // "/dev/ttyS0" (without the root)
  unsigned long io_base = 0;    // sysfs `port`; 0 when the port has no I/O address
  int uart_type = -1;           // sysfs `type` of a serial-core port; -1 when there is none
  std::string driver;           // the driver that serves the device
  std::string usb_id;           // "vvvv:pppp" for a USB adapter, else empty
  std::string manufacturer, product, serial;
  std::string by_id;            // "/dev/serial/by-id/..." that links to it, or empty
  int latency_timer_ms = -1;    // a USB adapter's latency timer, -1 when it has none
  std::vector<PortHolder> holders;

  // The driver probed the port and found no UART behind it (type 0): a placeholder.
  bool NoUart() const { return uart_type == 0; }
};

// The ports under ROOT/sys/class/tty, in name order with numbers compared as numbers
// (ttyS2 before ttyS10).
std::vector<SerialPort> ListSerialPorts(const std::string& root = "");

// What ListSerialPorts knows of one device path ("/dev/ttyUSB0", or a link to it); the name alone
// when sysfs has nothing on it. Without `with_holders`, the processes are not looked through and
// `holders` stays empty.
SerialPort DescribeSerialPort(const std::string& device, const std::string& root = "", bool with_holders = true);

// The processes that hold `device`: its flock in ROOT/proc/locks, or an open descriptor in
// ROOT/proc/PID/fd (only the processes this user may look into), each once, by PID.
std::vector<PortHolder> PortHolders(const std::string& device, const std::string& root = "");

// The facts of a port's line in -LIST, after its I/O base, e.g.
//   UART 16550A, driver serial
//   no UART (a placeholder the driver found empty), driver serial8250
//   USB 0403:6001, manufacturer "M", product "P", serial "S", driver usbserial, latency_timer 16 ms,
//     /dev/serial/by-id/usb-M_P_S-if00-port0, held by 812 (monitor)
std::vector<std::string> PortFacts(const SerialPort& port);
// The holders as the port list and the advice show them: "812 (monitor), 901 (getty)".
std::string HoldersText(const std::vector<PortHolder>& holders);
// The name of a serial-core UART type ("16550A"), or "type N" for one without a generic name.
std::string UartTypeName(int type);

// What -LIST shows: the ports of ListSerialPorts as the program's port list.
PortList PortEntries(const std::string& root = "");

}  // namespace platform

#endif
