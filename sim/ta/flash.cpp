/*
 * Keeps the bytes a download writes, with a written flag for each, and judges after every write
 * whether they form a whole image.
 */
#include "flash.h"

#include <algorithm>

#include "frame.h"

namespace sim {

void FlashStore::Erase() {
  bytes_.clear();
  written_.clear();
  complete_ = false;
  downloaded_ = true;
}

void FlashStore::Write(std::uint32_t location, const std::uint8_t* data, std::size_t length) {
  const std::size_t end = location + length;
  if (bytes_.size() < end) {
    bytes_.resize(end, 0xFF);
    written_.resize(end, false);
  }
  const auto first = static_cast<std::ptrdiff_t>(location);
  std::copy(data, data + length, bytes_.begin() + first);
  std::fill(written_.begin() + first, written_.begin() + static_cast<std::ptrdiff_t>(end), true);
  // Judged anew on each write. After 1024 bytes at 0, a block of 100 at 1024 ends at 1124, the
  // size, and completes the image; an empty block at 1024 would too.
  complete_ = length < kFullBlock && bytes_.size() == end && AllWritten();
}

bool FlashStore::Holds(const std::vector<std::uint8_t>& image) const {
  return downloaded_ && image.size() == bytes_.size() && AllWritten() && std::equal(image.begin(), image.end(), bytes_.begin());
}

bool FlashStore::AllWritten() const {
  return std::find(written_.begin(), written_.end(), false) == written_.end();
}

}  // namespace sim
