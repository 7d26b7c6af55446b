/*
 * Builds a picture of the machine's serial ports from sysfs and /proc text and turns it into the
 * lines shown to the user. Holders scans the locks and the open descriptors once, when it is
 * constructed, and then answers from its maps for any number of ports. Describe joins that with
 * the sysfs facts, the by-id link and the console names into a SerialPort, and PortFacts words the
 * result. Holder lookups by open descriptor compare path text, so a device path has to be resolved
 * to its node before it is looked up.
 */
#include "platform/linux/serial_ports.h"

#include "os/device.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/linux/own_terminals.h"
#include "platform/linux/sysfs.h"

namespace platform {

namespace {

// The names come in readdir's order, so callers that need a stable order sort them. A directory
// that cannot be opened gives an empty list, which is how a process whose fd directory is closed
// to this user drops out of the scan.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// An empty string is not a number here, so "/dev/pts/" with nothing after it fails in
// IsPseudoTerminal.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "ttyS2" before "ttyS10": the letters, then the number as a number.
bool NameOrder(const std::string& a, const std::string& b) {
  // Splits "ttyS10" into ("ttyS", 10) and "ttyS2" into ("ttyS", 2), so the pairs compare 2 < 10
  // where the texts would put "10" first. A name without a number gets -1 and sorts before the
  // same letters followed by 0.
  const auto split = [](const std::string& s) {
    std::size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') i--;
    return std::make_pair(s.substr(0, i), i < s.size() ? std::strtol(s.c_str() + i, nullptr, 10) : -1L);
  };
  return split(a) < split(b);
}

// Who holds what: flocks by the node's device and inode, open descriptors by the link's text.
class Holders {
 public:
  // Takes a snapshot: a lock or descriptor that changes after this is not seen, so a fresh answer
  // needs a new object.
  explicit Holders(const std::string& root) : root_(root) {
    std::ifstream locks(root + "/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      // "1: FLOCK  ADVISORY  WRITE 812 00:05:1234 0 EOF"; a waiter's line has "->" after the number.
      std::istringstream in(line);
      std::string number, kind, mode, access, id;
      long pid = 0;
      if (!(in >> number >> kind) || kind == "->") continue;
      if (!(in >> mode >> access >> pid >> id)) continue;
      unsigned maj = 0, min = 0;
      unsigned long inode = 0;
      // Major and minor are hexadecimal and the inode is decimal: "08:10:1234" is major 8, minor
      // 16, inode 1234.
      if (std::sscanf(id.c_str(), "%x:%x:%lu", &maj, &min, &inode) != 3) continue;
      // An open file description lock has no process of its own: -1 in place of the pid.
      locks_[{makedev(maj, min), inode}].insert(pid > 0 ? pid : 0);
    }
    for (const std::string& pid : Entries(root + "/proc")) {
      if (!AllDigits(pid)) continue;
      const std::string fds = root + "/proc/" + pid + "/fd";
      for (const std::string& fd : Entries(fds)) {
        const std::string target = LinkTarget(fds + "/" + fd);
        // Sockets, pipes and ordinary files are dropped here, which keeps the map to device nodes.
        if (target.compare(0, 5, "/dev/") != 0) continue;
        const long number = std::strtol(pid.c_str(), nullptr, 10);
        open_[target].insert(number);
        // Every open of the multiplexer has the same link text, so the link cannot tell which
        // pseudo-terminal it belongs to; the descriptor's fdinfo does. An index of 3 files the
        // process under "/dev/pts/3".
        if (target == "/dev/ptmx" || target == "/dev/pts/ptmx") {
          const long index = TtyIndex(root + "/proc/" + pid + "/fdinfo/" + fd);
          if (index >= 0) other_side_["/dev/pts/" + std::to_string(index)].insert(number);
        }
      }
    }
  }

  // Merges both sources in a set, so a process that has the device open and locked appears once,
  // in PID order. With {0, 812} the 0 is dropped and 812 stands for the lock; a lone 0 stays, as
  // the one sign that the port is taken.
  std::vector<PortHolder> Of(const std::string& device) const {
    std::set<long> pids;
    struct stat st {};
    if (stat((root_ + device).c_str(), &st) == 0) {
      // The key is st_dev, the file system the node lies on, and not st_rdev, the device the node
      // stands for: /proc/locks identifies the locked file itself.
      const auto it = locks_.find({st.st_dev, static_cast<unsigned long>(st.st_ino)});
      if (it != locks_.end()) pids.insert(it->second.begin(), it->second.end());
    }
    const auto it = open_.find(device);
    if (it != open_.end()) pids.insert(it->second.begin(), it->second.end());
    // An unnamed lock is one of the processes that have the device open, when any is seen.
    if (pids.size() > 1) pids.erase(0);
    return Named(pids);
  }

  std::vector<PortHolder> OtherSideOf(const std::string& device) const {
    const auto it = other_side_.find(device);
    return it != other_side_.end() ? Named(it->second) : std::vector<PortHolder>();
  }

 private:
  std::vector<PortHolder> Named(const std::set<long>& pids) const {
    std::vector<PortHolder> holders;
    for (const long pid : pids) {
      // The name is read now, later than the scan, so a process may have ended in between.
      holders.push_back({pid, pid > 0 ? ReadFirstLine(root_ + "/proc/" + std::to_string(pid) + "/comm") : ""});
    }
    return holders;
  }

  // The "tty-index:" of a /dev/ptmx descriptor's fdinfo: the number of its pseudo-terminal, or -1.
  static long TtyIndex(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 10, "tty-index:") != 0) continue;
      const char* number = line.c_str() + 10;
      char* end = nullptr;
      const long index = std::strtol(number, &end, 10);
      // strtol skips the blanks after the colon; `end` still at `number` means there were no
      // digits, which would otherwise pass as index 0.
      return end != number && index >= 0 ? index : -1;
    }
    return -1;
  }

  std::string root_;
  std::map<std::pair<dev_t, unsigned long>, std::set<long>> locks_;  // 0 for an unnamed lock
  // Keyed by the link's text as the kernel gives it, such as "/dev/ttyS0", without the root in
  // front.
  std::map<std::string, std::set<long>> open_;
  std::map<std::string, std::set<long>> other_side_;  // "/dev/pts/N": who holds its /dev/ptmx
};

// The port `name` (its entry in the tty class) whose device node is `device`, with its holders.
SerialPort Describe(const std::string& name, const std::string& device, const std::string& root,
                    const Holders& holders) {
  SerialPort port;
  // Assigns the sysfs base part alone; the fields that SerialPort adds are filled in below.
  static_cast<TtySysfs&>(port) = DescribeTty(name, device, root);
  const std::string by_id = root + "/dev/serial/by-id";
  std::vector<std::string> links = Entries(by_id);
  // Several links may lead to one port; sorting makes the first in name order win, whatever order
  // the directory gives.
  std::sort(links.begin(), links.end());
  for (const std::string& link : links) {
    if (Basename(LinkTarget(by_id + "/" + link)) == name) {
      port.by_id = "/dev/serial/by-id/" + link;
      break;
    }
  }
  port.holders = holders.Of(port.device);
  port.other_side = holders.OtherSideOf(port.device);
  const std::vector<std::string> consoles = ConsoleNames(root);
  port.console = std::find(consoles.begin(), consoles.end(), name) != consoles.end();
  return port;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::vector<SerialPort> ListSerialPorts(const std::string& root) {
  std::vector<std::string> names;
  for (const std::string& name : Entries(root + "/sys/class/tty")) {
    if (Exists(root + "/sys/class/tty/" + name + "/device")) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NameOrder);
  // One snapshot serves every port, so /proc is walked once and not once for each port.
  const Holders holders(root);
  std::vector<SerialPort> ports;
  for (const std::string& name : names) ports.push_back(Describe(name, "/dev/" + name, root, holders));
  return ports;
}

SerialPort DescribeSerialPort(const std::string& device, const std::string& root) {
  // A link (/dev/serial/by-id/..., a udev alias) is described as the node it leads to.
  const std::string node = DeviceNode(device, root);
  const Holders holders(root);
  return Describe(Basename(node), node, root, holders);
}

// Pass the node and not a link to it: stat would follow a link and find the lock, but the open
// descriptors are matched by the node's own path.
std::vector<PortHolder> PortHolders(const std::string& device, const std::string& root) {
  return Holders(root).Of(device);
}

std::string UartTypeName(int type) {
  // The kernel's serial-core port types: the 8250 family by its parts, the UARTs of systems on a
  // chip (memory-mapped, on ARM boards above all) by the kernel's own names for them.
  static const std::map<int, const char*> names = {
      {1, "8250"},           {2, "16450"},          {3, "16550"},         {4, "16550A"},
      {5, "Cirrus"},         {6, "16650"},          {7, "16650V2"},       {8, "16750"},
      {9, "Startech"},       {10, "16C950"},        {11, "16654"},        {12, "16850"},
      {13, "RSA"},           {14, "NS16550A"},      {15, "XScale"},       {16, "RM9000"},
      {17, "Octeon"},        {18, "AR7"},           {19, "U6 16550A"},    {20, "Tegra"},
      {21, "XR17D15x"},      {22, "LPC3220"},       {23, "8250 CIR"},     {24, "XR17V35x"},
      {25, "TruManage"},     {26, "Altera 16550 F32"}, {27, "Altera 16550 F64"},
      {28, "Altera 16550 F128"}, {29, "RT2880"},    {30, "16550A FSL64"}, {31, "PXA"},
      {32, "AMBA PL010/PL011"}, {33, "CLPS711x"},   {34, "SA1100"},       {35, "UART00"},
      {36, "Owl"},           {37, "21285"},         {38, "SunZilog"},     {39, "SunSAB"},
      {40, "NPCM"},          {41, "Tegra TCU"},     {44, "PCH 8 line"},   {45, "PCH 2 line"},
      {46, "DZ"},            {47, "ZS"},            {48, "MUX"},          {49, "Atmel"},
      {50, "Mac Zilog"},     {51, "PMac Zilog"},    {52, "SCI"},          {53, "SCIF"},
      {54, "IrDA"},
  };
  // Numbers missing from the table, such as 42, come out as "type 42".
  const auto it = names.find(type);
  return it != names.end() ? it->second : "type " + std::to_string(type);
}

bool IsPseudoTerminal(const std::string& device) {
  return device.compare(0, 9, "/dev/pts/") == 0 && AllDigits(device.substr(9));
}

std::string HoldersText(const std::vector<PortHolder>& holders) {
  std::string text;
  for (const PortHolder& holder : holders) {
    std::string one = "a process that holds an open file description lock";
    if (holder.pid > 0) one = std::to_string(holder.pid) + (holder.name.empty() ? "" : " (" + holder.name + ")");
    text += (text.empty() ? "" : ", ") + one;
  }
  return text;
}

std::vector<std::string> PortFacts(const SerialPort& port) {
  std::vector<std::string> parts;
  // A port that is no placeholder but has no positive type gets no UART entry at all.
  if (port.NoUart()) {
    parts.push_back("no UART (a placeholder the driver found empty)");
  } else if (port.uart_type > 0) {
    // The AMBA type covers two parts; the driver tells which one this is.
    const bool pl011 = port.uart_type == 32 && port.driver.find("pl011") != std::string::npos;
    parts.push_back("UART " + (pl011 ? std::string("AMBA PL011") : UartTypeName(port.uart_type)));
  }
  // The three description strings are shown just for a port with a USB id, and each is left out
  // when empty.
  if (!port.usb_id.empty()) {
    parts.push_back("USB " + port.usb_id);
    if (!port.manufacturer.empty()) parts.push_back("manufacturer " + Quote(port.manufacturer));
    if (!port.product.empty()) parts.push_back("product " + Quote(port.product));
    if (!port.serial.empty()) parts.push_back("serial " + Quote(port.serial));
  }
  if (!port.driver.empty()) parts.push_back("driver " + port.driver);
  // A negative value means there is no timer to show; 0 ms is a real setting and is printed.
  if (port.latency_timer_ms >= 0) parts.push_back("latency_timer " + std::to_string(port.latency_timer_ms) + " ms");
  if (!port.by_id.empty()) parts.push_back(port.by_id);
  if (!port.holders.empty()) parts.push_back("held by " + HoldersText(port.holders));
  if (port.console) parts.push_back("the system console: taburner does not use it");
  return parts;
}

// A placeholder's I/O base does not count, since suggesting -COMx for it would lead to a port with
// no UART behind it.
std::string PortIoUnavailable(const std::string& root) {
  bool io_base = false;
  for (const SerialPort& port : ListSerialPorts(root)) io_base = io_base || (port.io_base != 0 && !port.NoUart());
  return std::string("direct port I/O (-PORTIO) is available on x86 only; use -TTY<path>") +
         (io_base ? ", or -COMx without -PORTIO" : " (-LIST shows the ports)");
}

PortList PortEntries(const std::string& root) {
  PortList list;
  list.source = "/sys/class/tty";
  for (const SerialPort& port : ListSerialPorts(root)) list.ports.push_back({port.device, port.io_base, PortFacts(port)});
  return list;
}

PortList OsListPorts() { return PortEntries(); }

std::string OsOtherReaders(const std::string& path) {
  std::vector<PortHolder> others;
  for (const PortHolder& holder : PortHolders(DeviceNode(path))) {
    if (holder.pid != static_cast<long>(getpid())) others.push_back(holder);
  }
  return HoldersText(others);
}

}  // namespace platform
