#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attach.h"
#include "settings.h"
#include "stop.h"

#define LINE_SIZE 256  // characters kept of a line; a longer message is kept cut short

static char line[LINE_SIZE + 1];      // the line being printed
static size_t line_length = 0;
static char last[LINE_SIZE + 1];      // the last line that held more than white space
static int line_open = FALSE;         // the last character written was not a line feed
static size_t continued = 0;          // columns of the line that ContinueLine wrote on standard error

static int Blank(const char* s) {
  for (; *s != '\0'; s++) {
    if (*s != ' ' && *s != '\t') return FALSE;
  }
  return TRUE;
}

// A line ends at a line feed, or at the carriage return of a progress line.
static void EndLine(void) {
  line[line_length] = '\0';
  if (!Blank(line)) strcpy(last, line);
  line_length = 0;
}

// Writes `size` bytes to descriptor `fd`; what cannot be written (a closed pipe) is dropped.
static void WriteAll(int fd, const char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    // At most 64 KiB a write: Windows' write takes an unsigned count.
    const unsigned chunk = static_cast<unsigned>(size - done < 65536 ? size - done : 65536);
    const ssize_t n = write(fd, buffer + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// Writes to descriptor 1 as stdout would, then follows the lines. Output that cannot be written
// (a closed pipe) is dropped: a flash is never abandoned for its output. After a stop nothing is
// printed: the stages' failure messages would blame the TA for it.
static ssize_t ConsoleWrite(void*, const char* buffer, size_t size) {
  if (StopSignal() != 0) return static_cast<ssize_t>(size);
  if (continued > 0) {
    // Blank what standard error added to the line: stdout's text then stands as it would alone.
    const std::string blank = "\r" + std::string(continued, ' ') + "\r";
    WriteAll(STDERR_FILENO, blank.data(), blank.size());
    continued = 0;
  }
  SyncTrace();  // the trace's lines about what went before come first
  if (size > 0) line_open = buffer[size - 1] != '\n' ? TRUE : FALSE;
  WriteAll(STDOUT_FILENO, buffer, size);
  for (size_t i = 0; i < size; i++) {
    if (buffer[i] == '\n' || buffer[i] == '\r') {
      EndLine();
    } else if (line_length < LINE_SIZE) {
      line[line_length++] = buffer[i];
    }
  }
  return static_cast<ssize_t>(size);
}

#if defined(_WIN32) || defined(__EMSCRIPTEN__)
static int console_open = FALSE;
#endif

#ifdef _WIN32
// Windows' C library has no stream of a program's own to put in stdout's place. Every printf of a
// program built with mingw-w64 goes through __mingw_vfprintf, which the link wraps
// (-Wl,--wrap=__mingw_vfprintf, src/CMakeLists.txt): while the console is open, what is printed to
// stdout comes through ConsoleWrite as on Linux, and everything else goes on as it came.
extern "C" int __real___mingw_vfprintf(FILE* stream, const char* format, va_list args);

extern "C" int __wrap___mingw_vfprintf(FILE* stream, const char* format, va_list args) {
  if (!console_open || stream != stdout) return __real___mingw_vfprintf(stream, format, args);
  va_list again;
  va_copy(again, args);
  char text[512];
  const int n = vsnprintf(text, sizeof text, format, args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
    ConsoleWrite(NULL, text, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::vector<char> longer(static_cast<size_t>(n) + 1);
    vsnprintf(longer.data(), longer.size(), format, again);
    ConsoleWrite(NULL, longer.data(), static_cast<size_t>(n));
  }
  va_end(again);
  return n;
}
#elif defined(__EMSCRIPTEN__)
// The C library of a WebAssembly build keeps stdout constant, and every write it makes to a
// descriptor goes through __wasi_fd_write, which the link wraps (-Wl,--wrap=__wasi_fd_write,
// src/CMakeLists.txt): while the console is open, what goes to descriptor 1 comes through
// ConsoleWrite as on Linux, and ConsoleWrite's own write goes on as it came.
#include <wasi/api.h>

extern "C" __wasi_errno_t __real___wasi_fd_write(__wasi_fd_t fd, const __wasi_ciovec_t* iovs, size_t count,
                                                 __wasi_size_t* written);

extern "C" __wasi_errno_t __wrap___wasi_fd_write(__wasi_fd_t fd, const __wasi_ciovec_t* iovs, size_t count,
                                                 __wasi_size_t* written) {
  static int passing = FALSE;
  if (!console_open || fd != STDOUT_FILENO || passing) return __real___wasi_fd_write(fd, iovs, count, written);
  passing = TRUE;
  __wasi_size_t total = 0;
  for (size_t i = 0; i < count; i++) {
    if (iovs[i].buf_len > 0) ConsoleWrite(NULL, reinterpret_cast<const char*>(iovs[i].buf), iovs[i].buf_len);
    total += iovs[i].buf_len;
  }
  passing = FALSE;
  *written = total;
  return __WASI_ERRNO_SUCCESS;
}
#endif

#if defined(_WIN32) || defined(__EMSCRIPTEN__)
void OpenConsole(void) {
  line_length = 0;
  last[0] = '\0';
  setvbuf(stdout, NULL, _IONBF, 0);
  console_open = TRUE;
}

void CloseConsole(void) {
  if (!console_open) return;
  console_open = FALSE;
  if (line_length > 0) EndLine();
}
#else
static FILE* saved_stdout = NULL;
static FILE* console = NULL;

void OpenConsole(void) {
  line_length = 0;
  line_open = FALSE;
  last[0] = '\0';
  setvbuf(stdout, NULL, _IONBF, 0);  // also for what is printed outside the run
  if (console == NULL) {
    cookie_io_functions_t io = {NULL, ConsoleWrite, NULL, NULL};
    console = fopencookie(NULL, "w", io);
  }
  if (console == NULL) return;  // no stream: print straight to stdout and keep nothing
  setvbuf(console, NULL, _IONBF, 0);
  saved_stdout = stdout;
  stdout = console;  // the C library lets a program set its standard streams
}

void CloseConsole(void) {
  if (saved_stdout == NULL) return;
  stdout = saved_stdout;
  saved_stdout = NULL;
  if (line_length > 0) EndLine();
}
#endif

const char* LastMessage(void) { return last; }

int ConsoleLineOpen(void) { return line_open; }

void ConsoleLineFresh(void) {
  line_open = FALSE;
  continued = 0;  // the continued line stays as it is, above the fresh one
}

void ConsoleEndLineAtStop(void) {
  if (!line_open) return;
  const char feed = '\n';
  if (write(STDERR_FILENO, &feed, 1) == 1) ConsoleLineFresh();
}

void ContinueLine(const std::string& text) {
  // Only a progress line: it ended in a carriage return, so the cursor stands at its start.
  if (!line_open || line_length > 0 || StopSignal() != 0) return;
  const std::string line = std::string(last) + text;
  const std::string written = line + "\r";
  WriteAll(STDERR_FILENO, written.data(), written.size());
  continued = line.size();
}
