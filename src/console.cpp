#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "attach.h"
#include "settings.h"

#define LINE_SIZE 256  // characters kept of a line; a longer message is kept cut short

static FILE* saved_stdout = NULL;
static FILE* console = NULL;
static char line[LINE_SIZE + 1];      // the line being printed
static size_t line_length = 0;
static char last[LINE_SIZE + 1];      // the last line that held more than white space
static int line_open = FALSE;         // the last character written was not a line feed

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

// Writes to descriptor 1 as stdout would, then follows the lines. Output that cannot be written
// (a closed pipe) is dropped: a flash is never abandoned for its output.
static ssize_t ConsoleWrite(void*, const char* buffer, size_t size) {
  SyncTrace();  // the trace's lines about what went before come first
  if (size > 0) line_open = buffer[size - 1] != '\n' ? TRUE : FALSE;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(STDOUT_FILENO, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  for (size_t i = 0; i < size; i++) {
    if (buffer[i] == '\n' || buffer[i] == '\r') {
      EndLine();
    } else if (line_length < LINE_SIZE) {
      line[line_length++] = buffer[i];
    }
  }
  return static_cast<ssize_t>(size);
}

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

const char* LastMessage(void) { return last; }

int ConsoleLineOpen(void) { return line_open; }
