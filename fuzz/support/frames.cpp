/*
 * Feeds each byte to the shared cutter and fails once bytes 3 and 4, high first, give a length
 * outside 6 to 1036.
 */
#include "support/frames.h"

namespace fuzz {

bool FrameCutter::Add(std::uint8_t byte) {
  const bool ended = cut_.Add(byte);
  const std::vector<std::uint8_t>& f = cut_.frame();
  if (f.size() >= 5) {
    const std::size_t length = static_cast<std::size_t>(f[3] << 8 | f[4]);
    if (length < 6 || length > 1036) Fail("a frame with the length field " + std::to_string(length));
  }
  return ended;
}

}  // namespace fuzz
