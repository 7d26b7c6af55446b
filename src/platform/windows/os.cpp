// The system interface on Windows (os/): a port is a Win32 communications handle behind the UART
// model, the registry's serial device map gives the port list, and the advice after a refusal is
// about what Windows allows. Windows gives no program direct port I/O.
#include "os/device.h"
#include "os/ports.h"
#include "os/stops.h"
#include "os/port_io.h"

#include <csignal>
#include <cstdio>

#include "platform/windows/com_line.h"
#include "platform/windows/com_ports.h"
#include "platform/windows/console_stops.h"
#include "uart/com_bases.h"

namespace platform {

// Windows' own serial driver finds COM1 to COM4 at the standard bases, under those names.
std::string OsDeviceAt(unsigned short base, Refusal& refusal) {
  refusal = Refusal{};
  if (const int n = ComNumberOfBase(base); n != 0) return "COM" + std::to_string(n);
  char reason[160];
  std::snprintf(reason, sizeof reason,
                "I/O 0x%X: Windows names its serial ports, not their I/O addresses: use -COMx or "
                "-TTY with the port's name (-TTYCOM12)",
                base);
  refusal.reason = reason;
  return "";
}

std::unique_ptr<DeviceLine> OsTakeDevice(const std::string& path, StallReport on_stall, Refusal& refusal) {
  return OpenComLine(path, std::move(on_stall), refusal);
}

Advice OsAdvice(const Refusal& refusal) { return ComRefusalAdvice(refusal); }

PortList OsListPorts() { return ComPortList(); }

// A port is opened without sharing: nobody else can have it open.
std::string OsOtherReaders(const std::string&) { return ""; }

// Ctrl-C, Ctrl-Break and the closing of the console (console_stops.h): the first ends the run, a
// second one lets go of the port and ends the process.
void OsCatchStops(void (*on_stop)(int sig)) { CatchConsoleStops(on_stop); }

std::string OsSignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "Ctrl-C";
    case SIGBREAK:
      return "Ctrl-Break";
    case SIGTERM:
      return "the console closing";
    default:
      return "signal " + std::to_string(sig);
  }
}

bool OsPortIoOpen(unsigned short, std::string& why) {
  why = "Windows gives no program direct port I/O: leave out -PORTIO, and the port is used through its "
        "Windows driver";
  return false;
}

void OsPortIoClose() {}

std::uint8_t OsPortIn(unsigned short) { return 0xFF; }

void OsPortOut(unsigned short, std::uint8_t) {}

}  // namespace platform
