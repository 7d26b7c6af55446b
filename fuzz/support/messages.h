// The printed text checked against the messages a target may print: every character of it must
// belong to one of them.
#ifndef TABURNER_FUZZ_SUPPORT_MESSAGES_H
#define TABURNER_FUZZ_SUPPORT_MESSAGES_H

#include <cstddef>
#include <string>
#include <vector>

#include "support/check.h"

namespace fuzz {

// The messages a target may print, as templates: kRate stands for a rate name ("300" to
// "115200"), kNumber for a decimal number of at least one digit (with a sign), kText for any
// characters up to the template's next literal character.
constexpr char kRate = '\x01';
constexpr char kNumber = '\x02';
constexpr char kText = '\x03';

inline bool MatchTemplate(const std::string& text, std::size_t pos, const std::string& tmpl, std::size_t* end) {
  static const char* const rates[] = {"115200", "57600", "38400", "19200", "9600", "4800",
                                      "2400",   "1200",  "600",   "300"};
  std::size_t p = pos;
  for (std::size_t t = 0; t < tmpl.size(); ++t) {
    const char c = tmpl[t];
    if (c == kRate) {
      bool found = false;
      for (const char* r : rates) {
        const std::string name = r;
        if (text.compare(p, name.size(), name) == 0) {
          p += name.size();
          found = true;
          break;
        }
      }
      if (!found) return false;
    } else if (c == kNumber) {
      if (p < text.size() && text[p] == '-') ++p;
      const std::size_t digits = p;
      while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
      if (p == digits) return false;
    } else if (c == kText) {
      const char stop = t + 1 < tmpl.size() ? tmpl[t + 1] : '\0';
      while (p < text.size() && text[p] != stop) ++p;
    } else {
      if (p >= text.size() || text[p] != c) return false;
      ++p;
    }
  }
  *end = p;
  return true;
}

// Splits `text` into messages of `allowed`, taking the longest that matches at each point, and
// returns their indexes in order. Fails on text that no message explains.
inline std::vector<std::size_t> Messages(const std::string& text, const std::vector<std::string>& allowed) {
  std::vector<std::size_t> found;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t best = 0, best_end = pos;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      std::size_t end = 0;
      if (MatchTemplate(text, pos, allowed[i], &end) && end > best_end) {
        best = i;
        best_end = end;
      }
    }
    if (best_end == pos) Fail("unexpected output: " + Shown(text.substr(pos, 120)));
    found.push_back(best);
    pos = best_end;
  }
  return found;
}

}  // namespace fuzz

#endif
