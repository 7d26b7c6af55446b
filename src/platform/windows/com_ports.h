// The serial ports Windows knows of (-LIST), what the trace says of one, and the advice after a
// refused port. No port is opened.
//
// The list comes from the registry's serial device map, HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where
// every serial driver enters each port it serves while the port is there: the value's name is the
// driver's device ("\Device\Serial0" for a motherboard port, a USB adapter's driver its own), its
// data the port's name ("COM3"). A name that has no DOS device (QueryDosDevice) is left out: the
// map can keep a port that has gone (wine keeps every port it was ever given).
#ifndef TABURNER_PLATFORM_WINDOWS_COM_PORTS_H
#define TABURNER_PLATFORM_WINDOWS_COM_PORTS_H

#include <string>
#include <vector>

#include "os/ports.h"

namespace platform {

struct ComPort {
  std::string name;    // "COM3"
  std::string device;  // the driver's device in the map: "\Device\Serial0"
};

// The ports of the serial device map that have a DOS device, in name order with numbers compared
// as numbers (COM2 before COM10).
std::vector<ComPort> ListComPorts();

// OsListPorts (os/ports.h) gives the ports as -LIST shows them: each with the option that names it
// (-COM1 to -COM4, else -TTYCOMn) and the driver's device. OsDeviceAt (os/device.h) names COM1 to
// COM4 by their standard I/O bases and refuses any other base.

// The line about the port `name` for the trace: the name, the path opened, the driver's device.
std::string ComPortAbout(const std::string& name);

// OsAdvice (os/ports.h), the advice after `refusal` (its error is the kind that TakeComPort gives,
// com_port.h):
//   in use             Windows lets one program at a time open a port: which kinds of program hold
//                      one, and where to see the port;
//   not there          where Windows shows its ports, and the ports there are;
//   not a serial port  the ports there are;
//   cannot be set      what a driver that refuses 9600 bit/s 8N1 usually means.

// A port name's number ("COM12" gives 12), 0 for a name that is not COMn.
unsigned ComNumberOfName(const std::string& name);

}  // namespace platform

#endif
