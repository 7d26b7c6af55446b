// How a fuzz target fails: a broken invariant aborts, so that libFuzzer keeps the input, with a
// message in which the program's output is shown with its control characters escaped.
#ifndef TABURNER_FUZZ_SUPPORT_CHECK_H
#define TABURNER_FUZZ_SUPPORT_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// An invariant is broken: abort, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const std::string& why) {
  std::fprintf(stderr, "\ninvariant broken: %s\n", why.c_str());
  std::abort();
}

inline void Check(bool ok, const std::string& why) {
  if (!ok) Fail(why);
}

// A printable form of program output for messages: control characters escaped.
inline std::string Shown(const std::string& text) {
  std::string s;
  for (unsigned char c : text) {
    if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

}  // namespace fuzz

#endif
