/*
 * Answers register reads from scripted, preset or previously written values and logs reads and
 * writes together in call order.
 */
#include "support/recording.h"

namespace support {

void RecordingPort::SetSequence(unsigned short address, std::vector<unsigned char> values) {
  sequences_[address] = std::move(values);
}

void RecordingPort::SetValue(unsigned short address, unsigned char value) {
  values_[address] = value;
}

unsigned char RecordingPort::In(unsigned short address) {
  // Counts every read, whichever rule answers it, and ClearLog does not reset it: a sequence set
  // after two reads starts at its third value.
  const std::size_t n = reads_[address]++;
  unsigned char value = 0xFF;
  // Runs before this read is logged, so a callback that scans the log sees only earlier accesses.
  int scripted = script_ ? script_(address, n) : -1;
  if (scripted >= 0) {
    value = static_cast<unsigned char>(scripted);
  } else if (auto s = sequences_.find(address); s != sequences_.end() && !s->second.empty()) {
    // {5, 7} gives 5, 7, 7; the check for empty above keeps back() valid.
    value = n < s->second.size() ? s->second[n] : s->second.back();
  } else if (auto v = values_.find(address); v != values_.end()) {
    value = v->second;
  } else if (auto w = written_.find(address); w != written_.end()) {
    value = w->second;
  }
  log_.push_back({address, false, value});
  return value;
}

void RecordingPort::Out(unsigned short address, unsigned char value) {
  // Kept apart from values_, so a write never replaces a value fixed by SetValue.
  written_[address] = value;
  log_.push_back({address, true, value});
}

std::size_t RecordingPort::Count(unsigned short address, bool write) const {
  std::size_t n = 0;
  for (const Access& a : log_) n += (a.address == address && a.write == write) ? 1 : 0;
  return n;
}

}  // namespace support
