/*
 * Keeps a bounded history of sent characters and compares a time window of it with given bytes;
 * Add must be called in order of start time.
 */
#include "sent_record.h"

#include <iterator>

namespace sim {

void SentRecord::Add(std::uint64_t start_ns, std::uint8_t byte) {
  sent_.push_back({start_ns, byte});
  if (sent_.size() > kept_) sent_.pop_front();
}

bool SentRecord::Matches(std::uint64_t first_start_ns, std::uint64_t last_start_ns, std::uint64_t slack_ns,
                         const std::vector<std::uint8_t>& bytes) const {
  // Clamped because the subtraction is unsigned: 50 minus a slack of 100 would wrap to a huge
  // time.
  const std::uint64_t from = first_start_ns > slack_ns ? first_start_ns - slack_ns : 0;
  const std::uint64_t to = last_start_ns + slack_ns;
  auto it = sent_.end();
  while (it != sent_.begin() && std::prev(it)->start_ns >= from) --it;
  std::size_t i = 0;
  for (; it != sent_.end() && it->start_ns <= to; ++it, ++i) {
    if (i >= bytes.size() || it->byte != bytes[i]) return false;
  }
  return i == bytes.size();
}

}  // namespace sim
