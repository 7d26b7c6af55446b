// The system interface on Linux (os/): sysfs finds the device at an I/O base, a tty is the port of
// the paced line behind the UART model, sysfs and /proc give the port list and the advice after a
// refusal, and ioperm gives direct port I/O (port_io.cpp); the signals that end the program are
// caught in stop_signals.cpp.
#include "os/device.h"
#include "os/ports.h"

#include <unistd.h>

#include <vector>

#include "platform/linux/serial_ports.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/tty_hints.h"
#include "platform/linux/tty_port.h"

namespace platform {

std::string OsDeviceAt(unsigned short base, Refusal& refusal) {
  refusal.path.clear();
  return FindSerialDevice(base, refusal.reason);
}

std::unique_ptr<DeviceLine> OsTakeDevice(const std::string& path, StallReport on_stall, Refusal& refusal) {
  return OpenTtyLine(path, std::move(on_stall), refusal);
}

Advice OsAdvice(const Refusal& refusal) { return RefusalAdvice(refusal); }

PortList OsListPorts() { return PortEntries(); }

std::string OsOtherReaders(const std::string& path) {
  std::vector<PortHolder> others;
  for (const PortHolder& holder : PortHolders(DeviceNode(path))) {
    if (holder.pid != static_cast<long>(getpid())) others.push_back(holder);
  }
  return HoldersText(others);
}

}  // namespace platform
