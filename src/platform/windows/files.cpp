// os/files.h for Windows: the standard descriptors and the image, as the C library of mingw-w64
// and Win32 give them.
#include "os/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "fs/system.h"

namespace platform {

void FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (_get_osfhandle(fd) != -1) continue;
    const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
  }
}

// Windows has no /proc and no inode numbers (wine would show the Linux /proc, of its own
// descriptors): the program's own stream is all a host can look at.
bool OpenInThisProcess(const std::string&) { return false; }

// Windows has no SIGPIPE: a write to a pipe whose reader went away fails.
void IgnoreClosedPipes() {}

// A process has at most one console: two descriptors that are both on a console are on that one.
bool SameTerminal(int a, int b) {
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(a)), &mode) &&
         GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(b)), &mode);
}

// The console window's width (not its buffer's, which may be wider than what is seen).
std::size_t TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info {};
  if (!GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// Windows has no FIFO that an open could wait on: `notice_ms` and `still_waiting` are not needed.
std::FILE* OpenImageStream(const std::string& path, std::string& refusal, int, const std::function<void()>&) {
  refusal.clear();
  if (fs::sys::Look(path).kind == fs::sys::Kind::kDevice) {
    refusal = "a character device";
    return nullptr;
  }
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp != nullptr && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp)))) == FILE_TYPE_CHAR) {
    std::fclose(fp);
    refusal = "a character device";
    return nullptr;
  }
  return fp;
}

}  // namespace platform
