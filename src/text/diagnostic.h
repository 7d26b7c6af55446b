// A line of the program's own on standard error, "taburner: TEXT", said from a floor below the
// program (the paced line: a device that went away, a break it cannot send, the stalls nobody
// took). Once the program has installed its writer (say.h), the line goes through it, and stands
// on a fresh line after a progress line, after the trace's lines; before that, and in a host
// without the program, it is written straight, its control characters shown as text.
#ifndef TABURNER_TEXT_DIAGNOSTIC_H
#define TABURNER_TEXT_DIAGNOSTIC_H

#include <string>

namespace text {

// One line, TEXT without its line feed.
void Diagnostic(const std::string& text);

// The writer that Diagnostic hands its lines to from now on; null writes them straight.
using DiagnosticWriter = void (*)(const std::string& text);
void InstallDiagnosticWriter(DiagnosticWriter writer);

}  // namespace text

#endif
