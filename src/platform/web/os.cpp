// The browser's ports (os/device.h, os/ports.h, os/port_io.h): the program runs as WebAssembly in
// a page, and its one port is the Web Serial port that the user chose there (web_serial.h). The
// page names it to the program with -TTY and the path kChosenPort; a browser gives no port an I/O
// address and no program direct port I/O. The port is taken in web_port.cpp, the stops come from
// the page's Stop button (page_stops.cpp).
#include "os/device.h"
#include "os/port_io.h"
#include "os/ports.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/web/web_serial.h"

namespace platform {

namespace {

// Emscripten's C library starts with a umask of 0777, where a Linux process inherits 022 or so:
// the files the program makes (the -JSON file is written whole and renamed, with the mode the umask
// leaves) would have no permissions at all, and the page could not read them to offer them.
const mode_t kUmask = umask(022);

}  // namespace

std::string OsDeviceAt(unsigned short base, Refusal& refusal) {
  refusal = Refusal{};
  char reason[160];
  std::snprintf(reason, sizeof reason,
                "I/O 0x%X: a browser gives no port an I/O address: choose the port in the page, which names it -TTY%s",
                base, kChosenPort);
  refusal.reason = reason;
  return "";
}

Advice OsAdvice(const Refusal& refusal) {
  Advice advice;
  if (refusal.path.empty()) return advice;
  if (!ChosenPortKnown()) {
    advice.lines.push_back("no port was chosen: press \"Choose port\" and pick the TA's serial port");
  } else {
    advice.lines.push_back("close any other tab or program that has the port open, or unplug the adapter and plug it "
                           "in again, then choose the port once more");
  }
  return advice;
}

// The page has no -LIST: the port comes back through its chooser.
const char* OsPortAgain() { return "plug it back in, choose it again in the page (\"Choose port\")"; }

const char* OsPortCheck() { return "check the port chosen in the page"; }

// The page's program takes the command line of the Linux build: its usage text says the same.
const char* OsPortUsage() {
  return "   The '-TTYpath' argument names a serial device to use in place of -COMx\n"
         "   or -IOxxxx, such as '-TTY/dev/ttyUSB0'. The '-PORTIO' argument drives the\n"
         "   UART at the -COMx or -IOxxxx address directly by port I/O (root only).\n";
}

// -IOxxxx is taken, and refused by OsDeviceAt with the page's own reason.
std::string OsIoAddressRefusal() { return ""; }

// The page names the port it was given itself; a command line typed into it names none.
std::string OsPortNaming() { return "choose the port in the page (\"Choose port\"), which names it for the program"; }

// The one port the page knows of: the one the user chose, if any.
PortList OsListPorts() {
  PortList list;
  list.source = "this page (no port chosen yet)";
  if (!ChosenPortKnown()) return list;
  PortEntry entry;
  entry.device = kChosenPort;
  entry.facts.push_back("the port chosen in the page");
  const std::string label = ChosenPortLabel();
  if (!label.empty()) entry.facts.push_back(label);
  list.ports.push_back(entry);
  return list;
}

// A page's port is its own: the browser lets one page at a time open it.
std::string OsOtherReaders(const std::string&) { return ""; }

bool OsPortIoOpen(unsigned short, std::string& why) {
  why = "a browser gives no program direct port I/O: leave out -PORTIO, and the port chosen in the page is used";
  return false;
}

void OsPortIoClose() {}

std::uint8_t OsPortIn(unsigned short) { return 0xFF; }

void OsPortOut(unsigned short, std::uint8_t) {}

}  // namespace platform
