#include "wire.h"

#include <algorithm>

namespace sim {

void Wire::Send(std::uint64_t start_ns, std::uint64_t char_ns, std::uint8_t byte) {
  chars_.push_back({start_ns, char_ns, byte});
  valid_ = false;
}

void Wire::SetReceiverCharNs(std::uint64_t char_ns) {
  if (char_ns == rx_char_ns_) return;
  rx_char_ns_ = char_ns;
  valid_ = false;
}

void Wire::Hold(std::uint64_t until_ns) {
  hunt_ns_ = std::max(hunt_ns_, until_ns);
  while (!chars_.empty() && chars_.front().start_ns < until_ns) chars_.pop_front();
  valid_ = false;
}

void Wire::Clear() {
  chars_.clear();
  valid_ = false;
}

const Wire::Received* Wire::Peek() {
  if (!valid_) Decode();
  return has_next_ ? &next_ : nullptr;
}

void Wire::Take() {
  if (!valid_) Decode();
  if (!has_next_) return;
  if (next_fast_) chars_.pop_front();
  hunt_ns_ = next_hunt_ns_;
  while (!chars_.empty() && chars_.front().end() <= hunt_ns_) chars_.pop_front();
  valid_ = false;
}

int Wire::Level(std::uint64_t t) const {
  for (const Char& c : chars_) {
    if (t < c.start_ns) return 1;
    if (t < c.end()) {
      const std::uint64_t bit = (t - c.start_ns) * 10 / c.char_ns;
      if (bit == 0) return 0;
      if (bit >= 9) return 1;
      return (c.byte >> (bit - 1)) & 1;
    }
  }
  return 1;
}

// The first falling edge at or after `from`; a line already at space at `from` counts as one.
bool Wire::FindStart(std::uint64_t from, std::uint64_t& start) const {
  if (Level(from) == 0) {
    start = from;
    return true;
  }
  for (const Char& c : chars_) {
    if (c.end() <= from) continue;
    int previous = 1;  // the stop bit before it, or the idle line
    for (int k = 0; k < 10; ++k) {
      const int level = k == 0 ? 0 : k == 9 ? 1 : (c.byte >> (k - 1)) & 1;
      const std::uint64_t boundary = c.start_ns + static_cast<std::uint64_t>(k) * c.char_ns / 10;
      if (previous == 1 && level == 0 && boundary >= from) {
        start = boundary;
        return true;
      }
      previous = level;
    }
  }
  return false;
}

void Wire::Decode() {
  valid_ = true;
  has_next_ = false;
  next_fast_ = false;
  while (!chars_.empty() && chars_.front().end() <= hunt_ns_) chars_.pop_front();
  if (chars_.empty()) return;

  // The common case: the receiver is idle when a character at its own rate begins.
  const Char& front = chars_.front();
  if (front.start_ns >= hunt_ns_ && front.char_ns == rx_char_ns_) {
    has_next_ = true;
    next_fast_ = true;
    next_ = {front.end(), front.byte, false, false, front.char_ns};
    next_hunt_ns_ = front.end();
    return;
  }

  // Otherwise sample the waveform as a UART does, in the middle of each of its bit times.
  std::uint64_t from = hunt_ns_;
  std::uint64_t start = 0;
  while (FindStart(from, start)) {
    auto sample = [&](int k) {
      return Level(start + static_cast<std::uint64_t>(2 * k + 1) * rx_char_ns_ / 20);
    };
    if (sample(0) != 0) {  // a glitch, not a start bit
      from = start + rx_char_ns_ / 20 + 1;
      continue;
    }
    std::uint8_t byte = 0;
    for (int k = 1; k <= 8; ++k) byte = static_cast<std::uint8_t>(byte | sample(k) << (k - 1));
    const bool framing_error = sample(9) == 0;
    has_next_ = true;
    next_ = {start + rx_char_ns_, byte, framing_error, true, 0};
    next_hunt_ns_ = start + rx_char_ns_ * 19 / 20;  // hunting starts again at the stop bit's middle
    for (const Char& c : chars_) {
      if (start < c.start_ns || start >= c.end()) continue;
      next_.sent_char_ns = c.char_ns;
      // Back in step with a character sent at the receiver's rate: received as sent.
      if (c.start_ns == start && c.char_ns == rx_char_ns_) {
        next_.garbled = false;
        next_hunt_ns_ = c.end();
      }
      break;
    }
    return;
  }
}

}  // namespace sim
