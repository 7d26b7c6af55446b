// Taking a Linux serial device for the program, and giving it back.
#ifndef TABURNER_PLATFORM_LINUX_TTY_DEVICE_H
#define TABURNER_PLATFORM_LINUX_TTY_DEVICE_H

#include <termios.h>

#include <string>

#include "platform/os.h"

namespace platform {

struct TakenDevice {
  int fd = -1;         // the open device; -1 when it was refused
  termios settings{};  // the settings now in force on it
  Refusal refusal;     // when refused: why ("/dev/ttyS1: Permission denied"), EBUSY for one in use
  // Once taken: whether the driver has a low-latency setting, and whether it is on now.
  bool low_latency_offered = false;
  bool low_latency_on = false;
};

// Opens and takes the serial device at `path`: exclusively (TIOCEXCL and a non-blocking flock),
// raw 8N1 at the UART model's power-on divisor (9600 bit/s), no flow control, CLOCAL, HUPCL off,
// receive errors marked, and low latency where a USB-serial driver offers it. Refuses what is not
// a serial device, the program's controlling terminal and the system console (own_terminals.h)
// without opening them, a port whose driver found no UART, and a device in use ("... is in use by
// another program"). Nothing is written to a device that is refused, and a refused device is
// closed. While the device is held, SIGINT, SIGTERM and SIGHUP (where they have their default
// action) clear its exclusive flag before they end the process, so that a run broken off with
// Ctrl-C leaves the device free for the next one.
TakenDevice TakeDevice(const std::string& path);

// Gives back a device that TakeDevice took: clears the exclusive flag and closes it. With HUPCL
// off, DTR and RTS stay as the program left them.
void ReleaseDevice(int fd);

}  // namespace platform

#endif
