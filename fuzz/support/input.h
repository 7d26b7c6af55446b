// The fuzz input, taken apart from the front.
#ifndef TABURNER_FUZZ_SUPPORT_INPUT_H
#define TABURNER_FUZZ_SUPPORT_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// Takes the input apart from the front; once it is used up, every read gives 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  unsigned Number(unsigned below) { return below == 0 ? 0 : Byte() % below; }
  std::vector<std::uint8_t> Bytes(std::size_t n) {
    std::vector<std::uint8_t> b;
    while (n-- > 0 && !Empty()) b.push_back(Byte());
    return b;
  }
  std::vector<std::uint8_t> Rest() { return Bytes(size_ - pos_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzz

#endif
