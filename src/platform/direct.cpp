#include "platform/direct.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/os.h"
#include "platform/wall_clock.h"

namespace platform {

namespace {

bool attached = false;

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
  if (!OsPortIoOpen(base, why)) return false;
  attached = true;
  accesses = 0;
  start_ns = MonotonicNs();
  return true;
}

void DirectDetach() {
  if (attached) OsPortIoClose();
  attached = false;
}

unsigned char DirectIn(unsigned short address) {
  if (!attached) return 0xFF;
  const unsigned char v = OsPortIn(address);
  Pace();
  return v;
}

void DirectOut(unsigned short address, unsigned char value) {
  if (!attached) return;
  OsPortOut(address, value);
  Pace();
}

}  // namespace platform
