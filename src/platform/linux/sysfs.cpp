#include "platform/linux/sysfs.h"

#include <dirent.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace platform {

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
  const unsigned long value = std::strtoul(port.c_str(), &end, 0);
  if (!port.empty() && end != port.c_str()) {
    a.has_port = true;
    a.io_base = value;
  }
  const std::string type = SysfsAttribute(root, dir + "/type");
  if (!type.empty() && std::all_of(type.begin(), type.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    a.uart_type = std::atoi(type.c_str());
  }
  return a;
}

bool DriverFoundNoUart(dev_t device, const std::string& root) {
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
  std::sort(found.begin(), found.end());
  return "/dev/" + found.front().second;
}

}  // namespace platform
