// What sysfs says about the machine's serial ports, read without opening any device (opening a
// tty raises DTR).
//
// Every read goes through SysfsAttribute under one root: "" for the real machine, a fake tree's
// folder in tests (ROOT/sys/class/tty/NAME/port, ROOT/sys/dev/char/MAJOR:MINOR/type, ...).
#ifndef TABURNER_PLATFORM_LINUX_SYSFS_H
#define TABURNER_PLATFORM_LINUX_SYSFS_H

#include <sys/types.h>

#include <string>

namespace platform {

// The first line of a file without its line feed; empty when the file cannot be read.
std::string ReadFirstLine(const std::string& file);

// The value of the sysfs attribute `attribute` (a path under ROOT/sys, "class/tty/ttyS0/port").
std::string SysfsAttribute(const std::string& root, const std::string& attribute);

// What serial core says of a tty: its `port` and `type` attributes.
struct TtyPortAttributes {
  bool has_port = false;      // a `port` attribute was there and read as a number
  unsigned long io_base = 0;  // its value; 0 for a port without an I/O address
  int uart_type = -1;         // `type`: the UART the driver found (0 for none); -1 without one
};
// `dir` is the tty's folder under ROOT/sys: "class/tty/ttyS0" or "dev/char/4:64".
TtyPortAttributes ReadTtyPortAttributes(const std::string& root, const std::string& dir);

// The /dev/ttyS* whose sysfs port attribute equals `base`, the lowest-numbered when several do.
// Empty when there is none, with `why` saying so.
std::string FindSerialDevice(unsigned short base, std::string& why, const std::string& root = "");

// True when the character device `device` is a serial port whose driver probed it and found no
// UART there (sysfs type 0, unknown). False for a port with a UART and for any other device.
bool DriverFoundNoUart(dev_t device, const std::string& root = "");

}  // namespace platform

#endif
