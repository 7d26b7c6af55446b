// Standard output through the program. The program keeps the last message it printed and what its
// lines look like on the terminal (console.h), so every byte that printf and the rest write to
// standard output must pass through it; each system's C library takes that over differently (a
// stream of the program's own in stdout's place, a wrapped function of the library's), and that is
// written here, below the interface.
#ifndef TABURNER_OS_STDOUT_H
#define TABURNER_OS_STDOUT_H

#include <cstddef>

namespace platform {

// Takes `size` bytes of what was printed to standard output and writes them to descriptor 1
// itself; returns how many it took (all of them: what cannot be written is dropped).
using StdoutWriter = std::size_t (*)(const char* buffer, std::size_t size);

// The writer in force: set by RouteStdout, null again after EndStdoutRoute. A system whose route
// wraps a function of its C library hands the bytes to it from there.
inline StdoutWriter stdout_writer = nullptr;

// From now on, what the program prints to standard output goes to `write`, in the pieces it was
// printed in, unbuffered; what the writer itself writes to descriptor 1 is not handed back to it.
// False when the system cannot do it: standard output then goes on as it was.
bool RouteStdout(StdoutWriter write);
// Puts standard output back as it was before RouteStdout.
void EndStdoutRoute();

}  // namespace platform

#endif
