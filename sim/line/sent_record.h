// What the PC sent, character by character with the moment each one started, before the line did
// anything to it: the line keeps it so that the TA can tell whether a frame that passed its check
// byte is really what the PC sent (two faults in one frame can cancel in an 8-bit sum).
#ifndef TABURNER_SIM_SENT_RECORD_H
#define TABURNER_SIM_SENT_RECORD_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class SentRecord {
 public:
  // Keeps the last `kept` characters: more than the longest frame and what may come after it.
  explicit SentRecord(std::size_t kept = 4096) : kept_(kept) {}

  void Add(std::uint64_t start_ns, std::uint8_t byte);

  // True when the characters that started from `first_start_ns` to `last_start_ns` (each end
  // widened by `slack_ns`) are exactly `bytes`: none lost, none changed, none more.
  bool Matches(std::uint64_t first_start_ns, std::uint64_t last_start_ns, std::uint64_t slack_ns,
               const std::vector<std::uint8_t>& bytes) const;

 private:
  struct Sent {
    std::uint64_t start_ns;
    std::uint8_t byte;
  };
  std::size_t kept_;
  std::deque<Sent> sent_;
};

}  // namespace sim

#endif
