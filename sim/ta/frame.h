// A command frame as the simulated TA receives it: code (1), sequence (2), length (2), payload,
// check byte (1), all fields most significant byte first. A 'D' or 'T' payload begins with its
// Length (2) and Location (4).
//
// These are the TA's own constants, not the program's: a wrong frame layout in the program must
// show as frames the TA refuses.
#ifndef TABURNER_SIM_FRAME_H
#define TABURNER_SIM_FRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

constexpr std::size_t kFrameHeader = 5;                // code, sequence, length
constexpr std::size_t kMinFrame = kFrameHeader + 1;    // header and check byte
constexpr std::size_t kBlockHeader = 6;                // Length and Location of a 'D' or 'T' payload
constexpr std::size_t kFullBlock = 1024;               // data bytes of every block but the last
constexpr std::size_t kMaxFrame = kMinFrame + kBlockHeader + kFullBlock;  // a 'D' or 'T' of a full block

// The fields of a frame, as far as its bytes go; a field the bytes do not reach is 0.
struct Frame {
  char code = 0;
  std::uint16_t sequence = 0;
  std::uint16_t length = 0;        // the length field: the whole frame's bytes
  bool has_block = false;          // a 'D' or 'T' whose bytes reach past the Location field
  std::uint16_t block_length = 0;  // the payload's Length field
  std::uint32_t location = 0;      // the payload's Location field
};

// Reads the fields of `bytes` by their places: a frame cut short (or with a wrong length field)
// shows what its bytes hold at those places.
Frame DecodeFrame(const std::vector<std::uint8_t>& bytes);

}  // namespace sim

#endif
