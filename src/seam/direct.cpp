#include "seam/direct.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "os/port_io.h"
#include "uart/uart.h"
#include "uart/wall_clock.h"

namespace platform {

namespace {

bool attached = false;
unsigned short port_base = 0;
bool dlab = false;  // the divisor latch is selected: offsets 0 and 1 are no character, no IER
AccessPacer pacer;

// The clock is read only every kCheckEvery accesses, since a clock read costs about as much as a
// fast port access; an access that changes the line reads it at once.
constexpr unsigned kCheckEvery = 256;

// Whether writing `value` at `address` changes the line: a character, line or modem control.
bool ChangesTheLine(unsigned short address, unsigned char value) {
  const unsigned offset = static_cast<unsigned short>(address - port_base);
  if (offset == UART_LCR) {
    dlab = (value & UART_LCR_DLAB) != 0;
    return true;
  }
  return offset == UART_MCR || (offset == UART_TX && !dlab);
}

}  // namespace

void AccessPacer::Start() {
  accesses_ = 0;
  start_ns_ = MonotonicNs();
}

void AccessPacer::Access(bool line_change) {
  ++accesses_;
  if (!line_change && accesses_ % kCheckEvery != 0) return;
  const std::int64_t due = start_ns_ + static_cast<std::int64_t>(accesses_) * 1000;
  const std::int64_t now = MonotonicNs();
  if (now > due && (line_change || now - due > kForgiveNs)) {
    start_ns_ += now - due;  // forgiven: the count goes on from now
    return;
  }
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

bool DirectAttach(unsigned short base, std::string& why) {
  if (!OsPortIoOpen(base, why)) return false;
  attached = true;
  port_base = base;
  dlab = false;
  pacer.Start();
  return true;
}

void DirectDetach() {
  if (attached) OsPortIoClose();
  attached = false;
}

unsigned char DirectIn(unsigned short address) {
  if (!attached) return 0xFF;
  const unsigned char v = OsPortIn(address);
  pacer.Access(false);
  return v;
}

void DirectOut(unsigned short address, unsigned char value) {
  if (!attached) return;
  OsPortOut(address, value);
  pacer.Access(ChangesTheLine(address, value));
}

}  // namespace platform
