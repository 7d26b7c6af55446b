// The program's own lines on standard error: "taburner: TEXT", one line each. Every diagnostic of
// the program is written here, so that each is written alike:
//  - control characters in the text (a path, a process name, a reason from the system) are shown
//    as \xNN (text/printable.h), so that nothing in a name can fake a line or drive the terminal;
//  - the line trace, when it writes onto standard error too, is brought up to date first, so that
//    its lines about what went before come before the message;
//  - when what the program printed last on standard output did not end with a line feed (a
//    progress line ending in a carriage return), a line feed comes first, once, so that the line
//    stands on a fresh line of the terminal.
// Standard output keeps its own texts; nothing here writes to it but SayOn's refusals.
#ifndef TABURNER_SAY_H
#define TABURNER_SAY_H

#include <cstdio>
#include <string>

// One line "taburner: TEXT\n" on standard error, TEXT without its line feed.
void Say(const std::string& text);

// The same, with TEXT made as printf makes it. The compiler checks the format against the C
// library's printf (mingw-w64's own, which knows %zu, where it names one).
#if defined(__MINGW_PRINTF_FORMAT)
__attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void SayF(const char* format, ...);

// The same line, as a warning that stands out: on a terminal in bold red, unless the user asked
// for no colour (NO_COLOR set and not empty); in a file or a pipe as plain text.
void SayWarning(const std::string& text);

// One line on `to` (standard output where standard error itself is refused as an output), in the
// same form; nothing when `to` is null.
void SayOn(std::FILE* to, const std::string& text);

#endif
