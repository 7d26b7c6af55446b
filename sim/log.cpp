/*
 * Collects entries about the line's traffic in the order they are added, answers queries over them
 * and renders them as text. Add may fold a piece of TA text into the entry before it, so later
 * queries see the merged form. The queries copy matching entries out, while DownloadSeconds reads
 * the sequence of frames and replies. Text stamps each entry and leaves the rest to Describe,
 * which makes control characters visible through Printable and Code.
 */
#include "log.h"

#include <cstdio>

namespace sim {

namespace {

const char* Direction(End from) { return from == End::kPc ? "PC>TA" : "TA>PC"; }

// AT text with control characters written as \r, \n or \xHH.
std::string Printable(const std::string& text) {
  std::string out;
  // Read as unsigned so that byte 0x80 becomes \x80: a negative char would be widened to
  // 0xFFFFFF80 before printing.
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
  // Text that the TA sends in pieces (an echo character by character) reads best as one entry.
  if (entry.kind == EntryKind::kAtText && entry.from == End::kTa && !entries_.empty()) {
    Entry& last = entries_.back();
    if (last.kind == EntryKind::kAtText && last.from == End::kTa) {
      last.text += entry.text;
      // The start time stays that of the first piece, so "O" and then "K" become one "OK" spanning
      // both. Any other entry in between, PC text included, makes the next piece a new entry.
      last.end_ns = entry.end_ns;
      return;
    }
  }
  entries_.push_back(std::move(entry));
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
    // Code 0 stands for all codes, and frames that were dropped or failed their check are returned
    // too.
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

// Counts from the start of the first 'D' frame to the end of the latest reply that came next after
// a 'D'. With a 'D' from 1.0 to 1.2 s, its reply ending at 1.3 s and a second 'D' left unanswered,
// the result is 0.3 s; without that reply it is 0.2 s.
double Log::DownloadSeconds() const {
  bool started = false;
  std::uint64_t first = 0, last = 0;
  bool after_d = false;  // the frame before the next reply was a 'D'
  for (const Entry& e : entries_) {
    if (e.kind == EntryKind::kFrame) {
      after_d = e.code == 'D';
      if (after_d && !started) {
        started = true;
        first = e.start_ns;
        last = e.end_ns;
      }
    } else if (e.kind == EntryKind::kReply && after_d) {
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
        s += e.checksum_ok ? " ok" : " BAD";
      }
      return s;
    case EntryKind::kReply: {
      std::snprintf(buf, sizeof buf, "reply %s seq %u", Code(e.code).c_str(), e.sequence);
      s = buf;
      // The bytes are listed when the reply is not four bytes long or its fourth byte is not 0.
      // The size test guards the read of data[3].
      if (e.bytes != 4 || (e.data.size() == 4 && e.data[3] != 0)) {
        s += " bytes";
        for (std::uint8_t b : e.data) {
          std::snprintf(buf, sizeof buf, " %02X", b);
          s += buf;
        }
      }
      return s;
    }
    case EntryKind::kAtText:
      return "text \"" + Printable(e.text) + "\"";
    case EntryKind::kBreak:
      std::snprintf(buf, sizeof buf, "break %.3f ms%s", static_cast<double>(e.end_ns - e.start_ns) / 1e6,
                    e.reset ? " (rate reset)" : "");
      return buf;
    case EntryKind::kRate:
      std::snprintf(buf, sizeof buf, "rate index %d", e.rate_index);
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
    // Rate changes and TA events are labelled with one end, padded to the five characters of a
    // direction to keep the columns aligned.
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
