// Direct port I/O on Linux: ioperm, inb and outb, on x86 only.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/serial_ports.h"
#include "os/port_io.h"
#include "uart/uart.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TABURNER_HAVE_PORTIO 1
#endif

namespace platform {

#ifdef TABURNER_HAVE_PORTIO
namespace {
unsigned short opened_base = 0;
}  // namespace
#endif

// The sum is taken as unsigned, so a base near the top of the range cannot wrap round to a small
// number; a sum of exactly 0x10000 passes, because the last register is then at 0xFFFF. On every
// refusal `why` is filled in for the user.
bool OsPortIoOpen(unsigned short base, std::string& why) {
#ifdef TABURNER_HAVE_PORTIO
  if (static_cast<unsigned>(base) + UART_REGISTERS > 0x10000) {
    why = "I/O address out of range for port I/O";
    return false;
  }
  if (ioperm(base, UART_REGISTERS, 1) != 0) {
    why = std::string("no I/O permission for the port (") + std::strerror(errno) +
          "); direct port I/O needs root and a kernel that allows ioperm";
    return false;
  }
  // Set once ioperm has granted the range, so a refused open leaves OsPortIoClose revoking the
  // range granted before.
  opened_base = base;
  return true;
#else
  (void)base;
  why = PortIoUnavailable();
  return false;
#endif
}

void OsPortIoClose() {
#ifdef TABURNER_HAVE_PORTIO
  ioperm(opened_base, UART_REGISTERS, 0);
#endif
}

std::uint8_t OsPortIn(unsigned short address) {
#ifdef TABURNER_HAVE_PORTIO
  return inb(address);
#else
  (void)address;
  return 0xFF;
#endif
}

void OsPortOut(unsigned short address, std::uint8_t value) {
#ifdef TABURNER_HAVE_PORTIO
  // outb takes the value first and the port second, the reverse of this function's parameters.
  outb(value, address);
#else
  (void)address;
  (void)value;
#endif
}

}  // namespace platform
