/*
 * Gathers facts about serial ports by reading small sysfs text files and following links below a
 * root folder. The path helpers at the top feed ReadTtyPortAttributes, on which the full
 * description of a tty, the check for a missing UART and the search by I/O address all rest. A
 * value that is missing or malformed leaves an empty string or the field's default, so callers
 * test for those. Nothing is cached: each call reads sysfs afresh, and the functions can be called
 * in any order.
 */
#include "platform/linux/sysfs.h"

#include "os/device.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Resolves all links and needs the whole path to exist; an empty result means it does not.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// Refuses an empty string, a sign or a space, so a stored number cannot be mistaken for the
// default of -1.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string ReadFirstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

std::string SysfsAttribute(const std::string& root, const std::string& attribute) {
  return ReadFirstLine(root + "/sys/" + attribute);
}

TtyPortAttributes ReadTtyPortAttributes(const std::string& root, const std::string& dir) {
  TtyPortAttributes a;
  const std::string port = SysfsAttribute(root, dir + "/port");
  char* end = nullptr;
  // Base 0 lets the prefix choose: "0x3F8" and "1016" both give 1016.
  const unsigned long value = std::strtoul(port.c_str(), &end, 0);
  // When no digit was read, has_port stays false, which keeps an unreadable port apart from one
  // that reads as 0.
  if (!port.empty() && end != port.c_str()) {
    a.has_port = true;
    a.io_base = value;
  }
  const std::string type = SysfsAttribute(root, dir + "/type");
  if (AllDigits(type)) a.uart_type = std::atoi(type.c_str());
  return a;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a link whose target is missing still counts.
  return lstat(path.c_str(), &st) == 0;
}

std::string Basename(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LinkTarget(const std::string& link) {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TtySysfs DescribeTty(const std::string& name, const std::string& device, const std::string& root) {
  TtySysfs tty;
  tty.name = name;
  tty.device = device;
  const TtyPortAttributes attributes = ReadTtyPortAttributes(root, "class/tty/" + name);
  tty.io_base = attributes.io_base;
  tty.uart_type = attributes.uart_type;

  // Both paths are resolved, so that the loop's prefix test compares like with like.
  const std::string top = RealPath(root + "/sys");
  std::string dir = RealPath(root + "/sys/class/tty/" + name + "/device");
  const std::string latency = ReadFirstLine(dir + "/latency_timer");
  if (AllDigits(latency)) tty.latency_timer_ms = std::atoi(latency.c_str());
  // Climbs one parent at a time and stops at the sysfs top. The tests for empty fields make the
  // nearest match win, so an adapter's ids are not replaced by those of a hub above it.
  while (!dir.empty() && dir.size() > top.size() && dir.compare(0, top.size(), top) == 0) {
    const bool core_layer = Basename(LinkTarget(dir + "/subsystem")) == "serial-base";
    if (tty.driver.empty() && !core_layer && Exists(dir + "/driver")) tty.driver = Basename(LinkTarget(dir + "/driver"));
    if (tty.usb_id.empty() && Exists(dir + "/idVendor")) {
      tty.usb_id = ReadFirstLine(dir + "/idVendor") + ":" + ReadFirstLine(dir + "/idProduct");
      tty.manufacturer = ReadFirstLine(dir + "/manufacturer");
      tty.product = ReadFirstLine(dir + "/product");
      tty.serial = ReadFirstLine(dir + "/serial");
    }
    dir = dir.substr(0, dir.find_last_of('/'));
  }
  return tty;
}

std::string DeviceNode(const std::string& path, const std::string& root) {
  const std::string node = RealPath(root + path);
  const std::string real_root = root.empty() ? "" : RealPath(root);
  // With root "/tmp/t", "/tmp/t/dev/ttyS0" becomes "/dev/ttyS0". A path that cannot be resolved
  // gives an empty node, fails the size test and comes back unchanged.
  if (node.size() > real_root.size() && node.compare(0, real_root.size(), real_root) == 0) {
    return node.substr(real_root.size());
  }
  return path;
}

bool DriverFoundNoUart(dev_t device, const std::string& root) {
  // Looks the port up by device number, so the name of its node does not matter.
  const TtyPortAttributes a =
      ReadTtyPortAttributes(root, "dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  return a.uart_type == 0;
}

std::string FindSerialDevice(unsigned short base, std::string& why, const std::string& root) {
  char address[16];
  std::snprintf(address, sizeof address, "0x%X", base);
  const std::string dir = root + "/sys/class/tty";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    why = "cannot read " + dir + ": " + std::strerror(errno);
    return {};
  }
  // Lowest-numbered first, so the answer does not depend on the directory's order.
  std::vector<std::pair<long, std::string>> found;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, 4, "ttyS") != 0 || name.size() == 4) continue;
    char* end = nullptr;
    const long number = std::strtol(name.c_str() + 4, &end, 10);
    // Drops names such as "ttySAC0", where something other than a number follows the prefix.
    if (*end != '\0') continue;
    const TtyPortAttributes a = ReadTtyPortAttributes(root, "class/tty/" + name);
    // Port 0 is a port without an I/O address (memory-mapped, or none at all).
    if (a.has_port && a.io_base != 0 && a.io_base == base) found.emplace_back(number, name);
  }
  closedir(d);
  if (found.empty()) {
    why = std::string("no serial device (/dev/ttyS*) at I/O address ") + address;
    return {};
  }
  // Pairs compare by number first, so ttyS2 comes before ttyS10.
  std::sort(found.begin(), found.end());
  return "/dev/" + found.front().second;
}

// OsDeviceAt on Linux (os/device.h): the ttyS whose port sysfs gives as `base`.
std::string OsDeviceAt(unsigned short base, Refusal& refusal) {
  // An empty path tells RefusalAdvice that no device was found, and it then asks for the port
  // list.
  refusal.path.clear();
  return FindSerialDevice(base, refusal.reason);
}

}  // namespace platform
