// The wall clock that the backends pace register accesses against.
#ifndef TABURNER_UART_WALL_CLOCK_H
#define TABURNER_UART_WALL_CLOCK_H

#include <cstdint>
#include <ctime>
#include <limits>

namespace platform {

// Nanoseconds on CLOCK_MONOTONIC: never steps back, unmoved by changes to the date.
inline std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A wake-up time that never comes, on any clock counted in nanoseconds.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

}  // namespace platform

#endif
