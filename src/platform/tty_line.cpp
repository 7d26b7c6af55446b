#include "platform/tty_line.h"

namespace platform {

std::unique_ptr<LineSide> OpenTtyLine(const std::string& path, std::string& why) {
  why = path + ": serial devices are not supported yet";
  return nullptr;
}

std::string FindSerialDevice(unsigned short base, std::string& why) {
  (void)base;
  why = "serial devices are not supported yet";
  return {};
}

}  // namespace platform
