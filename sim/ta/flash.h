// The simulated TA's flash: what a download session has written to it, and whether that is a
// complete image the TA can boot.
//
// An erase leaves it empty. A write puts a block at its Location; bytes between blocks not yet
// written read 0xFF. A block shorter than a full one ends the image: the flash is complete when
// such a block was the last written and every byte before its end has been written.
#ifndef TABURNER_SIM_FLASH_H
#define TABURNER_SIM_FLASH_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class FlashStore {
 public:
  static constexpr std::size_t kSize = 16u << 20;  // no block may reach beyond this

  // `complete`: it holds the old firmware, a complete image (else a broken one, as after a
  // download cut short).
  explicit FlashStore(bool complete) : complete_(complete) {}

  void Erase();
  // Whether a block of `length` bytes at `location` lies within the flash.
  static bool Fits(std::uint32_t location, std::size_t length) {
    return location + length <= kSize;
  }
  // Writes a block that Fits.
  void Write(std::uint32_t location, const std::uint8_t* data, std::size_t length);

  bool Complete() const { return complete_; }
  // True when a download has written exactly `image` to the flash: every byte written, equal, and
  // nothing beyond. The old firmware holds no image of ours, not even an empty one.
  bool Holds(const std::vector<std::uint8_t>& image) const;
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  bool AllWritten() const;

  std::vector<std::uint8_t> bytes_;
  std::vector<bool> written_;
  bool complete_;
  bool downloaded_ = false;  // erased by a download session at least once
};

}  // namespace sim

#endif
