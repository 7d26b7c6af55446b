#include "say.h"

#include <cstdarg>
#include <vector>

#include "attach.h"
#include "console.h"
#include "text/printable.h"

void SayOn(std::FILE* to, const std::string& text) {
  if (to == nullptr) return;
  if (to == stderr) SyncTrace();
  if (ConsoleLineOpen()) {
    std::fputc('\n', to);
    ConsoleLineFresh();
  }
  std::fprintf(to, "taburner: %s\n", text::Printable(text).c_str());
}

void Say(const std::string& text) { SayOn(stderr, text); }

void SayF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char text[512];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof text) {
    Say(text);
  } else if (n >= 0) {
    std::vector<char> longer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(longer.data(), longer.size(), format, again);
    Say(longer.data());
  }
  va_end(again);
}
