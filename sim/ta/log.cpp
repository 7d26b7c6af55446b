/*
 * Stores log entries sorted by start time and turns them into text or figures. Add finds each
 * entry's place, searching from the end, and may join TA text to the entry before it. The queries
 * copy matching entries out in stored order, and DownloadSeconds depends on that order to pair a
 * reply with the frame ahead of it. Text writes one stamped line per entry and leaves the wording
 * to Describe, which uses the small helpers at the top for rates, codes and bytes.
 */
#include "log.h"

#include <cstdio>
#include <iterator>

#include "rate_index.h"

namespace sim {

namespace {

const char* Direction(End from) { return from == End::kPc ? "PC>TA" : "TA>PC"; }

// AT text with control characters written as \r, \n or \xHH.
std::string Printable(const std::string& text) {
  std::string out;
  // Unsigned, so that byte 0xE9 prints as \xE9; where char is signed it would widen to a negative
  // int and print as FFFFFFE9.
  for (unsigned char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// " at 19200 bit/s", or the bare index when it is outside the table.
std::string Rate(int rate_index) {
  char buf[32];
  const long bps = BitsPerSecond(rate_index);
  if (bps != 0) {
    std::snprintf(buf, sizeof buf, " at %ld bit/s", bps);
  } else {
    std::snprintf(buf, sizeof buf, " at rate index %d", rate_index);
  }
  return buf;
}

// ", bytes 48 00 01 00 06 B1": the first 16 of them, then "..." when there are more.
std::string Bytes(const std::vector<std::uint8_t>& data) {
  constexpr std::size_t kShown = 16;
  std::string s = ", bytes";
  char hex[8];
  for (std::size_t i = 0; i < data.size() && i < kShown; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", data[i]);
    s += hex;
  }
  if (data.size() > kShown) s += " ...";
  return s;
}

std::string Code(char code) {
  const auto c = static_cast<unsigned char>(code);
  char buf[16];
  if (c >= 0x20 && c < 0x7F) {
    std::snprintf(buf, sizeof buf, "'%c'", code);
  } else {
    std::snprintf(buf, sizeof buf, "0x%02X", c);
  }
  return buf;
}

}  // namespace

void Log::Add(Entry entry) {
  // Most entries come in time order; the few that come late (a frame dropped at a silence, a line
  // of text ended by a pause) go back a short way.
  auto at = entries_.end();
  while (at != entries_.begin() && std::prev(at)->start_ns > entry.start_ns) --at;
  // The position is still the end when no stored entry starts later, so the new text follows the
  // last entry. An entry of another kind in between, such as a rate change, keeps two texts apart.
  if (at == entries_.end() && entry.kind == EntryKind::kAtText && entry.from == End::kTa && !entries_.empty()) {
    Entry& last = entries_.back();
    // A piece that starts by the moment the last one ended joins it: text ending at 500 takes a
    // piece starting at 500, but not one at 501. The joined entry keeps the first piece's start
    // and rate.
    if (last.kind == EntryKind::kAtText && last.from == End::kTa && entry.start_ns <= last.end_ns) {
      last.text += entry.text;
      last.end_ns = entry.end_ns;
      return;
    }
  }
  entries_.insert(at, std::move(entry));
}

std::vector<Entry> Log::Of(EntryKind kind) const {
  std::vector<Entry> out;
  for (const Entry& e : entries_) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

std::vector<Entry> Log::Frames(char code) const {
  std::vector<Entry> out;
  for (const Entry& e : entries_) {
    // Code 0 selects frames of any code. Frames dropped incomplete are returned too, so a caller
    // that wants whole ones must look at complete.
    if (e.kind == EntryKind::kFrame && (code == 0 || e.code == code)) out.push_back(e);
  }
  return out;
}

std::vector<Entry> Log::Replies(char code) const {
  std::vector<Entry> out;
  for (const Entry& e : entries_) {
    if (e.kind == EntryKind::kReply && (code == 0 || e.code == code)) out.push_back(e);
  }
  return out;
}

double Log::DownloadSeconds() const {
  bool started = false;
  std::uint64_t first = 0, last = 0;
  bool after_d = false;  // the frame before the next reply was a 'D'
  for (const Entry& e : entries_) {
    if (e.kind == EntryKind::kFrame) {
      // A frame of another code ends the wait for a reply, so the answer to an 'H' sent after the
      // last 'D' does not lengthen the time.
      after_d = e.code == 'D';
      if (after_d && !started) {
        started = true;
        first = e.start_ns;
        last = e.end_ns;
      }
    } else if (e.kind == EntryKind::kReply && after_d) {
      // Moves on with each answered 'D', whatever the reply code. With the first 'D' starting at
      // 1.0 s and the last such reply ending at 3.5 s, the result is 2.5 s. If no 'D' is answered,
      // the end of the first one stands.
      last = e.end_ns;
      after_d = false;
    }
  }
  return started ? static_cast<double>(last - first) / 1e9 : 0.0;
}

std::string Log::Describe(const Entry& e) {
  char buf[160];
  std::string s;
  switch (e.kind) {
    case EntryKind::kFrame:
      std::snprintf(buf, sizeof buf, "frame %s seq %u len %u", Code(e.code).c_str(), e.sequence,
                    e.length);
      s = buf;
      if (e.has_block) {
        std::snprintf(buf, sizeof buf, " Location 0x%08X Length %u", e.location, e.block_length);
        s += buf;
      }
      if (!e.complete) {
        std::snprintf(buf, sizeof buf, " dropped after %zu bytes", e.bytes);
        s += buf;
      } else {
        // Ta sets checksum_ok to false for a framing error as well, so BAD can stand beside bytes
        // that sum to zero.
        s += e.checksum_ok ? " ok" : " BAD";
        if (e.corrupted) s += ", accepted CORRUPTED, the check byte still matched";
      }
      return s + Rate(e.rate_index) + Bytes(e.data);
    case EntryKind::kReply: {
      std::snprintf(buf, sizeof buf, "reply %s seq %u", Code(e.code).c_str(), e.sequence);
      s = buf + Rate(e.rate_index);
      // An ordinary reply is four bytes with a zero last, which tells no more than its code and
      // sequence. The bytes are shown when the count or that last byte differs.
      if (e.bytes != 4 || (e.data.size() == 4 && e.data[3] != 0)) s += Bytes(e.data);
      return s;
    }
    case EntryKind::kAtText:
      return "text \"" + Printable(e.text) + "\"" + Rate(e.rate_index);
    case EntryKind::kBreak:
      std::snprintf(buf, sizeof buf, "break %.3f ms%s", static_cast<double>(e.end_ns - e.start_ns) / 1e6,
                    e.reset ? " (rate reset)" : "");
      return buf;
    case EntryKind::kRate:
      if (BitsPerSecond(e.rate_index) == 0) {
        std::snprintf(buf, sizeof buf, "rate index %d (a divisor outside the table)", e.rate_index);
      } else {
        std::snprintf(buf, sizeof buf, "rate index %d (%ld bit/s)", e.rate_index, BitsPerSecond(e.rate_index));
      }
      return buf;
    case EntryKind::kModem:
      std::snprintf(buf, sizeof buf, "DTR %s RTS %s", e.dtr ? "on" : "off", e.rts ? "on" : "off");
      return buf;
    case EntryKind::kGarbled:
      std::snprintf(buf, sizeof buf, "garbled 0x%02X%s (%s)", e.byte, e.errors ? " framing error" : "",
                    e.injected ? "line fault" : "rate mismatch");
      return buf;
    case EntryKind::kLost:
      std::snprintf(buf, sizeof buf, "lost 0x%02X (line fault)", e.byte);
      return buf;
    case EntryKind::kTa:
      return "TA " + e.text;
  }
  return s;
}

std::string Log::Text() const {
  std::string out;
  char stamp[64];
  for (const Entry& e : entries_) {
    // A rate change or TA event belongs to one end and has no direction, so the end's name stands
    // alone, padded to the five characters of PC>TA to keep the columns level.
    std::snprintf(stamp, sizeof stamp, "%12.6f %s ", static_cast<double>(e.start_ns) / 1e9,
                  e.kind == EntryKind::kRate || e.kind == EntryKind::kTa
                      ? (e.from == End::kPc ? "PC   " : "TA   ")
                      : Direction(e.from));
    out += stamp;
    out += Describe(e);
    out += '\n';
  }
  return out;
}

}  // namespace sim
