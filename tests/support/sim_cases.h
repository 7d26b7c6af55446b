// What the tests on the simulated TA build their cases from and read back: reply overrides, the
// blocks the TA logged, and the character time at one of the TA's rate indexes.
#ifndef TABURNER_TESTS_SUPPORT_SIM_CASES_H
#define TABURNER_TESTS_SUPPORT_SIM_CASES_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "uart/uart_model.h"
#include "simulation.h"

namespace support {

// A block of image data as a 'D' frame carried it: where it goes and how many bytes it holds.
struct Block {
  std::uint32_t location;
  std::uint16_t length;
  bool operator==(const Block& o) const { return location == o.location && length == o.length; }
};

inline std::ostream& operator<<(std::ostream& os, const Block& b) {
  return os << "{" << b.location << ", " << b.length << "}";
}

// The blocks of the logged 'D' frames `frames`, in order.
inline std::vector<Block> Blocks(const std::vector<sim::Entry>& frames) {
  std::vector<Block> blocks;
  for (const sim::Entry& f : frames) blocks.push_back({f.location, f.block_length});
  return blocks;
}

// A reply override for the frames of one command, optionally only at one rate of the TA
// (`rate_index` 0: at any) and only for the first `count` of them (-1: all).
inline sim::ReplyOverride Override(sim::ReplyAction action, char command, int rate_index = 0, long count = -1) {
  sim::ReplyOverride o;
  o.action = action;
  o.command = command;
  o.rate_index = rate_index;
  o.count = count;
  return o;
}

// A reply override for the frames of one command whose payload names `location` (-1: any
// location), at any rate, for the first `count` of them (-1: all).
inline sim::ReplyOverride OverrideAt(sim::ReplyAction action, char command, long location, long count) {
  sim::ReplyOverride o = Override(action, command, 0, count);
  o.location = location;
  return o;
}

// The time of one character (ten bits) at the simulated TA's rate index.
inline std::uint64_t CharNs(int rate_index) {
  return platform::UartModel::CharTimeNs(sim::DivisorOfRateIndex(rate_index));
}

}  // namespace support

#endif
