#include "platform/direct.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/uart.h"
#include "platform/wall_clock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TABURNER_HAVE_PORTIO 1
#endif

namespace platform {

namespace {

bool attached = false;
unsigned short attached_base = 0;

// Pacing: `accesses` microseconds of port time must not pass in less wall time. The clock is read
// only every kCheckEvery accesses, since a clock read costs about as much as a fast port access.
constexpr unsigned kCheckEvery = 256;
std::uint64_t accesses = 0;
std::int64_t start_ns = 0;

void Pace() {
  if (++accesses % kCheckEvery != 0) return;
  const std::int64_t due = start_ns + static_cast<std::int64_t>(accesses) * 1000;
  const std::int64_t now = MonotonicNs();
  if (now >= due) return;
  // Sleep for the bulk and spin for the rest, so short waits are not stretched by timer slack.
  if (due - now > 200000) {
    timespec until{};
    const std::int64_t wake = due - 100000;
    until.tv_sec = static_cast<time_t>(wake / 1000000000LL);
    until.tv_nsec = static_cast<long>(wake % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
  while (MonotonicNs() < due) {
  }
}

}  // namespace

bool DirectAttach(unsigned short base, std::string& why) {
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
  attached = true;
  attached_base = base;
  accesses = 0;
  start_ns = MonotonicNs();
  return true;
#else
  (void)base;
  why = "direct port I/O is available on x86 only";
  return false;
#endif
}

void DirectDetach() {
#ifdef TABURNER_HAVE_PORTIO
  if (attached) ioperm(attached_base, UART_REGISTERS, 0);
#endif
  attached = false;
}

unsigned char DirectIn(unsigned short address) {
#ifdef TABURNER_HAVE_PORTIO
  if (attached) {
    const unsigned char v = inb(address);
    Pace();
    return v;
  }
#else
  (void)address;
#endif
  return 0xFF;
}

void DirectOut(unsigned short address, unsigned char value) {
#ifdef TABURNER_HAVE_PORTIO
  if (attached) {
    outb(value, address);
    Pace();
  }
#else
  (void)address;
  (void)value;
#endif
}

}  // namespace platform
