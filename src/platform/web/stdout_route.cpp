// os/stdout.h for the browser. The C library of a WebAssembly build keeps stdout constant, and
// every write it makes to a descriptor goes through __wasi_fd_write, which the link wraps
// (-Wl,--wrap=__wasi_fd_write, this folder's CMakeLists.txt): while the route is open, what goes
// to descriptor 1 goes to the writer, and the writer's own write goes on as it came.
#include "os/stdout.h"

#include <unistd.h>
#include <wasi/api.h>

bool platform::RouteStdout(StdoutWriter write) {
  stdout_writer = write;
  return true;
}

void platform::EndStdoutRoute() { stdout_writer = nullptr; }

extern "C" __wasi_errno_t __real___wasi_fd_write(__wasi_fd_t fd, const __wasi_ciovec_t* iovs, size_t count,
                                                 __wasi_size_t* written);

extern "C" __wasi_errno_t __wrap___wasi_fd_write(__wasi_fd_t fd, const __wasi_ciovec_t* iovs, size_t count,
                                                 __wasi_size_t* written) {
  static bool passing = false;
  const platform::StdoutWriter write = platform::stdout_writer;
  if (write == nullptr || fd != STDOUT_FILENO || passing) return __real___wasi_fd_write(fd, iovs, count, written);
  passing = true;
  __wasi_size_t total = 0;
  for (size_t i = 0; i < count; i++) {
    if (iovs[i].buf_len > 0) write(reinterpret_cast<const char*>(iovs[i].buf), iovs[i].buf_len);
    total += iovs[i].buf_len;
  }
  passing = false;
  *written = total;
  return __WASI_ERRNO_SUCCESS;
}
