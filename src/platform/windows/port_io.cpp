// Direct port I/O on Windows (os/port_io.h): Windows gives no program access to I/O ports, so
// -PORTIO is refused with what to do instead, and the seam answers as an empty bus.
#include "os/port_io.h"

namespace platform {

bool OsPortIoOpen(unsigned short, std::string& why) {
  why = "Windows gives no program direct port I/O: leave out -PORTIO, and the port is used through its "
        "Windows driver";
  return false;
}

void OsPortIoClose() {}

std::uint8_t OsPortIn(unsigned short) { return 0xFF; }

void OsPortOut(unsigned short, std::uint8_t) {}

}  // namespace platform
