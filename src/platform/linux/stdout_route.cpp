// os/stdout.h for Linux: a stream of the program's own (fopencookie) in stdout's place, which the C
// library lets a program set.
#include "os/stdout.h"

#include <sys/types.h>

#include <cstdio>

namespace platform {

namespace {

std::FILE* saved_stdout = nullptr;
std::FILE* route = nullptr;

ssize_t Write(void*, const char* buffer, std::size_t size) {
  return static_cast<ssize_t>(stdout_writer != nullptr ? stdout_writer(buffer, size) : size);
}

}  // namespace

bool RouteStdout(StdoutWriter write) {
  stdout_writer = write;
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
  stdout_writer = nullptr;
  if (saved_stdout == nullptr) return;
  stdout = saved_stdout;
  saved_stdout = nullptr;
}

}  // namespace platform
