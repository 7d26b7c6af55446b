/*
 * Picks the fields of a command frame out of its raw bytes by position, without judging the length
 * field or the check byte.
 */
#include "frame.h"

namespace sim {

namespace {

std::uint16_t Word(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

}  // namespace

Frame DecodeFrame(const std::vector<std::uint8_t>& bytes) {
  Frame f;
  if (!bytes.empty()) f.code = static_cast<char>(bytes[0]);
  if (bytes.size() >= 3) f.sequence = Word(bytes, 1);
  if (bytes.size() >= kFrameHeader) f.length = Word(bytes, 3);
  // Needs 11 bytes, so the reads up to index 10 stay inside the vector. Location bytes 00 00 04 00
  // give 0x400.
  if ((f.code == 'D' || f.code == 'T') && bytes.size() >= kFrameHeader + kBlockHeader) {
    f.has_block = true;
    f.block_length = Word(bytes, kFrameHeader);
    f.location = static_cast<std::uint32_t>(Word(bytes, kFrameHeader + 2)) << 16 | Word(bytes, kFrameHeader + 4);
  }
  return f;
}

}  // namespace sim
