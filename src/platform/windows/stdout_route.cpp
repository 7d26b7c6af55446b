// os/stdout.h for Windows. Windows' C library has no stream of a program's own to put in stdout's
// place. Every printf of a program built with mingw-w64 goes through __mingw_vfprintf, which the
// link wraps (-Wl,--wrap=__mingw_vfprintf, this folder's CMakeLists.txt): while the route is open,
// what is printed to stdout goes to the writer, and everything else goes on as it came.
#include "os/stdout.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

bool platform::RouteStdout(StdoutWriter write) {
  stdout_writer = write;
  return true;
}

void platform::EndStdoutRoute() { stdout_writer = nullptr; }

extern "C" int __real___mingw_vfprintf(FILE* stream, const char* format, va_list args);

extern "C" int __wrap___mingw_vfprintf(FILE* stream, const char* format, va_list args) {
  const platform::StdoutWriter write = platform::stdout_writer;
  if (write == nullptr || stream != stdout) return __real___mingw_vfprintf(stream, format, args);
  va_list again;
  va_copy(again, args);
  char text[512];
  const int n = vsnprintf(text, sizeof text, format, args);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof text) {
    write(text, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    std::vector<char> longer(static_cast<std::size_t>(n) + 1);
    vsnprintf(longer.data(), longer.size(), format, again);
    write(longer.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
  return n;
}
