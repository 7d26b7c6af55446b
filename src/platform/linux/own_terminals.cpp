#include "platform/linux/own_terminals.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/sysfs.h"

namespace platform {

namespace {

// The node numbers that name no device of their own but whichever one the kernel means.
constexpr unsigned kTtyMajor = 5;
constexpr unsigned kCurrentTtyMinor = 0;  // /dev/tty: the controlling terminal
constexpr unsigned kConsoleMinor = 1;     // /dev/console

// The controlling terminal from ROOT/proc/self/stat (field 7, tty_nr, after the command name in
// parentheses, which may itself hold spaces and parentheses); 0 when there is none.
dev_t ControllingTerminal(const std::string& root) {
  std::ifstream in(root + "/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end_of_name + 1));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, tty_nr = 0;
  if (!(fields >> state >> ppid >> pgrp >> session >> tty_nr) || tty_nr == 0) return 0;
  // The kernel's old encoding: minor bits 0-7 and 20-31, major bits 8-19.
  const auto nr = static_cast<unsigned long>(tty_nr);
  return makedev(static_cast<unsigned>((nr >> 8) & 0xFFF), static_cast<unsigned>((nr & 0xFF) | ((nr >> 12) & 0xFFF00)));
}

// "MAJOR:MINOR" as sysfs writes a device number.
dev_t ParseDev(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return 0;
  char* end = nullptr;
  const unsigned long maj = std::strtoul(text.c_str(), &end, 10);
  if (end != text.c_str() + colon) return 0;
  const unsigned long min = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || end == text.c_str() + colon + 1) return 0;
  return makedev(static_cast<unsigned>(maj), static_cast<unsigned>(min));
}

// The controlling terminal among the standard descriptors, where one of them is it (only the
// controlling terminal tells its foreground process group); 0 when none is. Where /proc/self/stat says nothing of it (qemu-user
// writes most of its fields as 0), this is what tells it.
dev_t ControllingTerminalOnStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    struct stat st {};
    if (isatty(fd) && tcgetpgrp(fd) >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) return st.st_rdev;
  }
  return 0;
}

}  // namespace

std::vector<std::string> ConsoleNames(const std::string& root) {
  std::istringstream active(ReadFirstLine(root + "/sys/class/tty/console/active"));
  std::vector<std::string> names;
  std::string name;
  while (active >> name) {
    if (name.find('/') == std::string::npos) names.push_back(name);
  }
  return names;
}

std::string OwnTerminal(dev_t device, const std::string& root) {
  if (device == makedev(kTtyMajor, kCurrentTtyMinor)) return "the controlling terminal of this program";
  if (device == makedev(kTtyMajor, kConsoleMinor)) return "the system console";
  const dev_t controlling = ControllingTerminal(root);
  if (controlling != 0 && device == controlling) return "the controlling terminal of this program";
  if (root.empty()) {
    const dev_t on_standard = ControllingTerminalOnStandardDescriptors();
    if (on_standard != 0 && device == on_standard) return "the controlling terminal of this program";
  }
  for (const std::string& name : ConsoleNames(root)) {
    const dev_t console = ParseDev(ReadFirstLine(root + "/sys/class/tty/" + name + "/dev"));
    if (console != 0 && device == console) return "the system console";
  }
  return "";
}

}  // namespace platform
