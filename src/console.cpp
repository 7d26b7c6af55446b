#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "attach.h"
#include "os/files.h"
#include "os/stdout.h"
#include "settings.h"
#include "stop.h"

#define LINE_SIZE 256  // characters kept of a line; a longer message is kept cut short

static char line[LINE_SIZE + 1];      // the line being printed
static size_t line_length = 0;
static char last[LINE_SIZE + 1];      // the last line that held more than white space
static int line_open = FALSE;         // the last character written was not a line feed
static size_t continued = 0;          // columns of the line that ContinueLine wrote on standard error
static std::string continued_from;     // standard output's own text at the start of that line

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
static size_t ConsoleWrite(const char* buffer, size_t size) {
  if (StopSignal() != 0) return size;
  if (continued > 0) {
    // Blank what standard error added to the line, keeping stdout's own text, which then stands as
    // it would alone (also the last progress line, which the next write does not replace).
    const std::string blank = "\r" + continued_from + std::string(continued - continued_from.size(), ' ') + "\r";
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
  return size;
}

static int console_open = FALSE;

void OpenConsole(void) {
  line_length = 0;
  line_open = FALSE;
  last[0] = '\0';
  setvbuf(stdout, NULL, _IONBF, 0);  // also for what is printed outside the run
  // Without a route, print straight to stdout and keep nothing.
  console_open = platform::RouteStdout(ConsoleWrite) ? TRUE : FALSE;
}

void CloseConsole(void) {
  if (!console_open) return;
  console_open = FALSE;
  platform::EndStdoutRoute();
  if (line_length > 0) EndLine();
}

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

void ContinueLine(const std::vector<std::string>& texts) {
  // Only a progress line: it ended in a carriage return, so the cursor stands at its start.
  if (!line_open || line_length > 0 || StopSignal() != 0) return;
  // Short of the last column: some terminals (Windows' console) wrap as soon as it is written.
  const std::size_t columns = platform::TerminalColumns(STDERR_FILENO);
  const std::string* fits = nullptr;
  for (const std::string& text : texts) {
    if (columns == 0 || std::strlen(last) + text.size() < columns) {
      fits = &text;
      break;
    }
  }
  if (fits == nullptr) return;
  continued_from = last;
  const std::string line = continued_from + *fits;
  const std::string written = line + "\r";
  WriteAll(STDERR_FILENO, written.data(), written.size());
  continued = line.size();
}
