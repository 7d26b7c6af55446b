// What the packet protocol allows a transfer: image data bytes per second at a line rate, given the
// characters that every block costs beyond its data. Shared by the benchmarks that hold a measured
// transfer against it.
#ifndef TABURNER_BENCH_PROTOCOL_BOUND_H
#define TABURNER_BENCH_PROTOCOL_BOUND_H

#include <cstddef>

namespace bench {

// Characters on the line per block beyond its data: frame code, sequence, length and check byte
// (6), the payload's Length and Location (6), and the 4-byte reply.
constexpr double kBlockOverhead = 6 + 6 + 4;

// The data over the time that its frames and their replies take on the line at `bps`, for image
// data of `n` bytes in 1024-byte blocks, the final short (possibly empty) block included.
inline double ProtocolBytesPerSecond(std::size_t n, long bps) {
  const double blocks = static_cast<double>(n / 1024 + 1);
  const double chars = static_cast<double>(n) + blocks * kBlockOverhead;
  return static_cast<double>(n) / (chars * 10.0 / static_cast<double>(bps));
}

}  // namespace bench

#endif
