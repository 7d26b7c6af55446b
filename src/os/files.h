// What the programs need of the system for their files before anything else: descriptors 0 to 2
// never left closed, and an image opened without hanging on a device. (The outputs are the file
// system's part, fs/files.h, over each system's calls in fs/system.h.)
//
// Each system's folder implements these in its files.cpp (platform/linux/, platform/windows/).
#ifndef TABURNER_OS_FILES_H
#define TABURNER_OS_FILES_H

#include <cstdio>
#include <functional>
#include <string>

namespace platform {

// Opens the null device onto each of the descriptors 0, 1 and 2 that is closed. A program started
// with standard output closed would otherwise get descriptor 1 for the next file it opens, the
// serial device perhaps, and its own messages would go there. Call it before anything else.
void FillStandardDescriptors();

// From now on a write to a pipe whose reader went away fails, and what it held is lost, instead of
// ending the process: a flash is not abandoned for its output. (Linux ignores SIGPIPE; Windows has
// no such signal, and such a write fails there already.)
void IgnoreClosedPipes();

// True when a descriptor of this process is open on the file that `path` names (a regular file, a
// FIFO or a folder; a device node may be open for other reasons and is not looked for). False
// when none is, and where the system does not tell (Windows): for the hosts that check that the
// program let go of its image file.
bool OpenInThisProcess(const std::string& path);

// True when descriptors `a` and `b` are both open on one terminal: what is written to one then
// stands on the screen beside what was written to the other. False when either is redirected to a
// file, a pipe or another terminal.
bool SameTerminal(int a, int b);

// The width in columns of the terminal that descriptor `fd` is on; 0 when it is on none or the
// terminal does not tell (a pseudo-terminal whose size nobody set).
std::size_t TerminalColumns(int fd);

// Opens `path` for reading in binary, as the ROM image. A character device (a terminal, /dev/zero)
// is refused without being opened: opening a serial port raises its lines, and reading a terminal
// waits for someone to type. Returns null then, with `refusal` saying what it is ("a character
// device"). A FIFO waits for its writer as a file opened for reading does, but
// `still_waiting` is called once when no writer has come after `notice_ms`. Null with `refusal`
// empty when the file cannot be opened (errno says why).
std::FILE* OpenImageStream(const std::string& path, std::string& refusal, int notice_ms,
                           const std::function<void()>& still_waiting);

}  // namespace platform

#endif
