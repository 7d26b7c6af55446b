/*
 * Walks a name once from front to back and copies or escapes it piece by piece. An ASCII byte is
 * settled by itself; for a higher byte SequenceLength decides whether it and the bytes after it
 * form one UTF-8 character, and Escape writes out what must not reach the terminal. Nothing is
 * kept between calls.
 */
#include "text/printable.h"

#include <cstdio>

namespace text {

namespace {

void Escape(std::string& out, unsigned char byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", byte);
  out += buf;
}

// The length of the well-formed UTF-8 sequence at `s[i]` (2 to 4), or 0 when there is none.
std::size_t SequenceLength(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    // E0 A0 is the first three-byte form that is not overlong, and ED A0 would begin the
    // surrogates; F0 and F4 narrow the second byte in the same way, to U+10000 through U+10FFFF.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the name counts as none, which also keeps the reads below
  // inside the string.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; k++) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string Printable(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      Escape(out, c);
      i++;
    } else if (c < 0x80) {
      out += name[i++];
    } else if (const std::size_t n = SequenceLength(name, i); n > 0) {
      // U+0080 to U+009F: C2 80 to C2 9F.
      if (c == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
        Escape(out, c);
        Escape(out, static_cast<unsigned char>(name[i + 1]));
      } else {
        out.append(name, i, n);
      }
      i += n;
    } else {
      if (c <= 0x9F) {
        Escape(out, c);
      } else {
        out += name[i];
      }
      i++;
    }
  }
  return out;
}

}  // namespace text
