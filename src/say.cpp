/*
 * Funnels each message through Line, which brings the trace up to date for standard error, ends an
 * open console line and then prints the escaped text; SayF formats its arguments first.
 */
#include "say.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "attach.h"
#include "console.h"
#include "text/printable.h"

// The line on `to`; `standing_out` wraps it in the terminal's bold red and back.
static void Line(std::FILE* to, const std::string& text, bool standing_out) {
  if (to == nullptr) return;
  if (to == stderr) SyncTrace();
  if (ConsoleLineOpen()) {
    std::fputc('\n', to);
    ConsoleLineFresh();
  }
  std::fprintf(to, standing_out ? "\033[1;31mtaburner: %s\033[0m\n" : "taburner: %s\n", text::Printable(text).c_str());
}

void SayOn(std::FILE* to, const std::string& text) { Line(to, text, false); }

void SayWarning(const std::string& text) {
  const char* no_color = std::getenv("NO_COLOR");
  Line(stderr, text, isatty(STDERR_FILENO) && (no_color == nullptr || no_color[0] == '\0'));
}

void Say(const std::string& text) { SayOn(stderr, text); }

void SayF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass over the arguments needs its own copy.
  va_copy(again, args);
  char text[512];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // n leaves out the closing zero: 511 characters still fit, 512 take the longer path, and a
  // negative n prints nothing.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof text) {
    Say(text);
  } else if (n >= 0) {
    std::vector<char> longer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(longer.data(), longer.size(), format, again);
    Say(longer.data());
  }
  va_end(again);
}
