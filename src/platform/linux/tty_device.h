// Taking a Linux serial device for the program, and giving it back.
#ifndef TABURNER_PLATFORM_LINUX_TTY_DEVICE_H
#define TABURNER_PLATFORM_LINUX_TTY_DEVICE_H

#include <termios.h>

#include <string>

#include "os/device.h"

namespace platform {

struct TakenDevice {
  int fd = -1;         // the open device; -1 when it was refused
  termios settings{};  // the settings now in force on it
  termios found{};     // the settings it had when it was taken, put back when it is given back
  Refusal refusal;     // when refused: why ("/dev/ttyS1: Permission denied"), EBUSY for one in use
  // Once taken: whether the driver has a low-latency setting, and whether it is on now.
  bool low_latency_offered = false;
  bool low_latency_on = false;
  bool low_latency_set = false;  // it was off and the program turned it on: off again at the end
};

// Opens and takes the serial device at `path`: exclusively (TIOCEXCL and a non-blocking flock),
// raw 8N1 at the UART model's power-on divisor (9600 bit/s), no flow control, CLOCAL, HUPCL off,
// receive errors marked, and low latency where a USB-serial driver offers it. Refuses what is not
// a serial device, the program's controlling terminal and the system console (own_terminals.h)
// without opening them, a port whose driver found no UART, and a device in use ("... is in use by
// another program"). Nothing is written to a device that is refused, and a refused device is
// closed. The device taken is the one GiveBackHeldDevice gives back.
TakenDevice TakeDevice(const std::string& path);

// Gives back a device that TakeDevice took, as it was found: the driver's low latency as it was,
// the settings found (speed, modes and all) except HUPCL, which stays off, so that neither putting
// them back nor closing drops DTR and RTS (nor does a speed of 0 found there); then the exclusive
// flag cleared, and the device closed, which frees the lock.
void ReleaseDevice(const TakenDevice& device);

// The same for the device held now, from a signal handler: only calls that are safe there, and
// the device is not closed (the process is about to end). Nothing when no device is held.
void GiveBackHeldDevice();

}  // namespace platform

#endif
