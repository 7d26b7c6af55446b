#include "text/duration.h"

#include <cstdio>

namespace text {

std::string Duration(double seconds) {
  const long s = seconds > 0 ? static_cast<long>(seconds + 0.5) : 0;
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, (s % 3600 + 30) / 60 % 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%ld min", (s + 30) / 60);
  } else {
    std::snprintf(text, sizeof text, "%ld s", s);
  }
  return text;
}

}  // namespace text
