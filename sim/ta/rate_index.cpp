#include "rate_index.h"

namespace sim {

namespace {

constexpr long kUartClockBps = 115200;  // 1.8432 MHz / 16: the rate of divisor 1
const long kBitsPerSecond[11] = {0, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

long BitsPerSecond(int rate_index) {
  return rate_index >= 1 && rate_index <= 10 ? kBitsPerSecond[rate_index] : 0;
}

std::uint16_t DivisorOfRateIndex(int rate_index) {
  const long bps = BitsPerSecond(rate_index);
  return static_cast<std::uint16_t>(bps == 0 ? 0 : kUartClockBps / bps);
}

int RateIndexOfDivisor(std::uint16_t divisor) {
  for (int i = 1; i <= 10; ++i) {
    if (DivisorOfRateIndex(i) == divisor) return i;
  }
  return 0;
}

std::uint64_t CharNsOfRate(int rate_index) {
  // Ten bit times, rounded to the nearest nanosecond. Every rate in the table divides 115200, so
  // this is the character time of the UART at DivisorOfRateIndex(rate_index) to the nanosecond.
  const auto bps = static_cast<std::uint64_t>(BitsPerSecond(rate_index));
  return bps == 0 ? 0 : (10 * 1000000000ULL + bps / 2) / bps;
}

}  // namespace sim
