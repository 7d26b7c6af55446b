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

// What sysfs says of one tty, for the port list and the trace's line about the port taken.
struct TtySysfs {
  std::string name;             // "ttyS0", "ttyUSB0"
  std::string device;           // "/dev/ttyS0" (without the root)
  unsigned long io_base = 0;    // sysfs `port`; 0 when the port has no I/O address
  int uart_type = -1;           // sysfs `type` of a serial-core port; -1 when there is none
  std::string driver;           // the driver that serves the device
  std::string usb_id;           // "vvvv:pppp" for a USB adapter, else empty
  std::string manufacturer, product, serial;
  int latency_timer_ms = -1;    // a USB adapter's latency timer, -1 when it has none

  // The driver probed the port and found no UART behind it (type 0): a placeholder.
  bool NoUart() const { return uart_type == 0; }
};
// The tty `name` of the tty class, whose device node is `device`. From the port's device up to the
// bus: the first driver that is not the serial core's own port layer, and the USB device that
// carries the ids and names.
TtySysfs DescribeTty(const std::string& name, const std::string& device, const std::string& root = "");
// The device node that `path` is or leads to (a link in /dev/serial/by-id, a udev alias), without
// the root; `path` itself when it leads nowhere under the root.
std::string DeviceNode(const std::string& path, const std::string& root = "");

// The last part of a path; the target of a symbolic link ("" when it is none); lstat succeeds.
std::string Basename(const std::string& path);
std::string LinkTarget(const std::string& link);
bool Exists(const std::string& path);

// The /dev/ttyS* whose sysfs port attribute equals `base`, the lowest-numbered when several do.
// Empty when there is none, with `why` saying so.
std::string FindSerialDevice(unsigned short base, std::string& why, const std::string& root = "");

// True when the character device `device` is a serial port whose driver probed it and found no
// UART there (sysfs type 0, unknown). False for a port with a UART and for any other device.
bool DriverFoundNoUart(dev_t device, const std::string& root = "");

}  // namespace platform

#endif
