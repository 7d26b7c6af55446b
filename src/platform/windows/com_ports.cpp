/*
 * Turns the registry's serial map into a sorted port list, and gives the texts that help a user
 * name a port or get past a refusal. ListComPorts does the reading: it filters the map through
 * DosDeviceOf and sorts with PortBefore, and OsListPorts dresses the result as command-line
 * options. ComNumberOfName serves both the sort and the choice of option, so a change to what it
 * accepts shifts the order and the options together. Nothing is kept between calls: each listing
 * reads the registry afresh.
 */
#include "platform/windows/com_ports.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <string>
#include <vector>

#include "platform/windows/com_port.h"
#include "uart/com_bases.h"

namespace platform {

namespace {

constexpr char kSerialMap[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The device a DOS name leads to ("\Device\Serial0"), empty when there is no such DOS device.
std::string DosDeviceOf(const std::string& name) {
  char target[1024];
  // QueryDosDevice may write several strings one after another, and the std::string built from the
  // buffer ends at the first. A failed query returns 0 and so counts as no device.
  const DWORD n = QueryDosDeviceA(name.c_str(), target, sizeof target);
  return n > 0 ? std::string(target) : std::string();
}

// Name order with numbers as numbers; a name that is not COMn after every COMn.
bool PortBefore(const ComPort& a, const ComPort& b) {
  const unsigned na = ComNumberOfName(a.name), nb = ComNumberOfName(b.name);
  // Exactly one of the two is a COMn here, and it goes first. Past this line both have numbers or
  // neither has: COM2 precedes COM10 because 2 < 10, where plain text order would reverse them.
  if ((na == 0) != (nb == 0)) return na != 0;
  if (na != nb) return na < nb;
  return a.name < b.name;
}

}  // namespace

unsigned ComNumberOfName(const std::string& name) {
  // Three letters and one to three digits, so COM1 to COM999 fit and the sum below cannot
  // overflow. COM0 yields 0 too, the same answer as for a name that is no port.
  if (name.size() < 4 || name.size() > 6) return 0;
  // Either case is accepted. The casts matter: toupper and isdigit are undefined for a negative
  // char other than EOF.
  if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' || std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(name[2])) != 'M') {
    return 0;
  }
  unsigned n = 0;
  for (std::size_t i = 3; i < name.size(); i++) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    n = n * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return n;
}

std::vector<ComPort> ListComPorts() {
  std::vector<ComPort> ports;
  HKEY key = nullptr;
  // Without the key the list is simply empty, which a caller cannot tell from a machine with no
  // ports.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialMap, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return ports;
  for (DWORD index = 0;; index++) {
    char device[512];
    BYTE data[512];
    DWORD device_size = sizeof device;
    // Both sizes are set anew in each round because the call overwrites them with the lengths it
    // found. One byte of data is held back for the terminator written below, as a registry string
    // need not be stored with one.
    DWORD data_size = sizeof data - 1;
    DWORD type = 0;
    const LONG r = RegEnumValueA(key, index, device, &device_size, nullptr, &type, data, &data_size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_size] = 0;
    ComPort port;
    port.name = reinterpret_cast<const char*>(data);
    port.device = std::string(device, device_size);
    if (port.name.empty() || DosDeviceOf(port.name).empty()) continue;
    ports.push_back(port);
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), PortBefore);
  return ports;
}

PortList OsListPorts() {
  PortList list;
  list.source = "the registry's serial device map (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM)";
  for (const ComPort& port : ListComPorts()) {
    PortEntry entry;
    entry.device = port.name;
    const unsigned n = ComNumberOfName(port.name);
    // COM3 becomes "-COM3", while COM12 and names without a number become "-TTY" and the name, as
    // in "-TTYCOM12".
    entry.facts.push_back(n >= 1 && n <= 4 ? "-COM" + std::to_string(n) : "-TTY" + port.name);
    entry.facts.push_back("device " + port.device);
    list.ports.push_back(entry);
  }
  return list;
}

std::string ComPortAbout(const std::string& name) {
  const std::string path = ComPortPath(name);
  std::string about = name + (path != name ? " (" + path + ")" : "");
  std::string dos = name;
  // QueryDosDevice knows the name without the four characters of the "\\.\" prefix, so "\\.\COM12"
  // is looked up as "COM12".
  if (dos.rfind("\\\\.\\", 0) == 0) dos = dos.substr(4);
  const std::string device = DosDeviceOf(dos);
  about += ", device " + (device.empty() ? std::string("unknown") : device);
  return about;
}

Advice OsAdvice(const Refusal& refusal) {
  Advice advice;
  const std::string& port = refusal.path;
  switch (static_cast<DWORD>(refusal.error)) {
    case ERROR_ACCESS_DENIED:
      advice.lines.push_back("Windows lets one program at a time open a port: close the one that holds " + port +
                             " (a terminal program, a modem or phone tool, a serial monitor) and run again");
      break;
    case ERROR_FILE_NOT_FOUND:
      advice.lines.push_back("Device Manager shows the serial ports under \"Ports (COM & LPT)\"; a USB adapter's "
                             "port is there while it is plugged in, with its COM number");
      advice.list_ports = true;
      break;
    case ERROR_INVALID_FUNCTION:
      advice.list_ports = true;
      break;
    case ERROR_INVALID_PARAMETER:
      advice.lines.push_back("the driver of " + port + " refused the settings: unplug the adapter and plug it in "
                             "again; a port that is no serial line (a modem, a Bluetooth link) may never take them");
      break;
    // Other errors get empty advice: no lines, and list_ports left as Advice sets it.
    default:
      break;
  }
  return advice;
}

const char* OsPortAgain() { return "plug it back in (taburner -LIST shows its name)"; }

const char* OsPortCheck() { return "check the port (taburner -LIST shows them)"; }

const char* OsPortUsage() {
  return "   The '-TTYname' argument names a serial port to use in place of -COMx,\n"
         "   such as '-TTYCOM12'. Windows gives no program a port's I/O address:\n"
         "   '-IOxxxx' and '-PORTIO' are refused.\n";
}

std::string OsPortNaming() {
  return "name the port with -COM1 to -COM4, or -TTY and its name (-TTYCOM12); taburner -LIST shows the COM ports "
         "Windows knows";
}

std::string OsIoAddressRefusal() {
  return "Windows gives no program the I/O address of a port: name it with -COMx (COM1 to COM4) or -TTY and its "
         "name (-TTYCOM12)";
}

// Windows' own serial driver finds COM1 to COM4 at the standard bases, under those names.
std::string OsDeviceAt(unsigned short base, Refusal& refusal) {
  // Clears what an earlier attempt left, so that after a success the refusal holds no old reason.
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

// A port is opened without sharing: nobody else can have it open.
std::string OsOtherReaders(const std::string&) { return ""; }

}  // namespace platform
