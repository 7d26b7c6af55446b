// os/stdout.h for Linux: a stream of the program's own (fopencookie) in stdout's place, which the C
// library lets a program set.
#include "os/stdout.h"

#include <sys/types.h>

#include <cstdio>

namespace platform {

namespace {

StdoutWriter writer = nullptr;
std::FILE* saved_stdout = nullptr;
std::FILE* route = nullptr;

ssize_t Write(void*, const char* buffer, std::size_t size) {
  return static_cast<ssize_t>(writer != nullptr ? writer(buffer, size) : size);
}

}  // namespace

bool RouteStdout(StdoutWriter write) {
  writer = write;
  if (route == nullptr) {
    cookie_io_functions_t io = {nullptr, Write, nullptr, nullptr};
    route = fopencookie(nullptr, "w", io);
  }
  if (route == nullptr) return false;
  setvbuf(route, nullptr, _IONBF, 0);
  if (saved_stdout == nullptr) saved_stdout = stdout;
  stdout = route;
  return true;
}

void EndStdoutRoute() {
  if (saved_stdout == nullptr) return;
  stdout = saved_stdout;
  saved_stdout = nullptr;
}

}  // namespace platform
