// Standard output as the program prints to it: unbuffered, so that progress lines appear as they
// are printed, also through a pipe, and with the last message kept for the run's JSON report. The
// line trace is brought up to date before each write, so its lines come before the messages.
// Everything still goes to file descriptor 1 exactly as printed, until a stop from outside
// (stop.h) silences it. How the bytes of printf reach it is the system's (os/stdout.h).
#ifndef TABURNER_CONSOLE_H
#define TABURNER_CONSOLE_H

#include <string>
#include <vector>

// From here on stdout passes through the console; the last message starts empty.
void OpenConsole(void);
// Puts stdout back as it was before OpenConsole.
void CloseConsole(void);

// The last line with anything but white space in it that the program printed, without its line
// feeds or carriage return ("FINISHED!", "****DOWNLOAD FAILED****"); empty when there was none.
const char* LastMessage(void);

// TRUE when what was printed last did not end with a line feed (a progress line ending in a
// carriage return): a line on standard error then begins with a line feed of its own, so that it
// stands on a fresh line of the terminal (say.h).
int ConsoleLineOpen(void);
// That line feed was written elsewhere: the terminal's line is fresh until stdout prints again.
void ConsoleLineFresh(void);
// At a stop from outside, from the signal handler: the line feed on standard error now, when the
// line is open, so that the screen stands on a fresh line however the process ends (a second
// signal ends it at once, and the shell's prompt would overwrite the progress line).
void ConsoleEndLineAtStop(void);

// Continues the progress line that stdout printed last (it ended in a carriage return) with `text`
// on standard error, for a terminal that shows both outputs on one screen: the line as printed,
// then `text`, then a carriage return. The next write to stdout first blanks that line on standard
// error, so that what stdout prints stands on the screen as it would alone. Nothing when the last
// line printed is not such a progress line.
// `texts` are alternatives, the fullest first: the first with which the line fits the terminal's
// width is written, none where none fits (a line wider than the screen wraps, and each later
// progress line would then stand on a line of its own). Where the width is not known, the first.
void ContinueLine(const std::vector<std::string>& texts);

#endif
