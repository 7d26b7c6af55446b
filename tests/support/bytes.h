// Bytes as the tests build and compare them: frames, replies, image data, what crossed a line.
#ifndef TABURNER_TESTS_SUPPORT_BYTES_H
#define TABURNER_TESTS_SUPPORT_BYTES_H

#include <cstdint>
#include <vector>

namespace support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace support

#endif
