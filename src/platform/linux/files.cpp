#include "os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/linux/stop_signals.h"

namespace platform {


void FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    // Going upwards from 0 matters: the lower descriptors are filled by then, so open lands on
    // `fd`.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is this one.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

void IgnoreClosedPipes() { signal(SIGPIPE, SIG_IGN); }

bool OpenInThisProcess(const std::string& path) {
  struct stat file {};
  if (path.empty() || stat(path.c_str(), &file) != 0) return false;
  if (!S_ISREG(file.st_mode) && !S_ISFIFO(file.st_mode) && !S_ISDIR(file.st_mode)) return false;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool open = false;
  while (const dirent* e = readdir(fds)) {
    struct stat st {};
    const std::string fd = std::string("/proc/self/fd/") + e->d_name;
    if (e->d_name[0] != '.' && stat(fd.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
      open = true;
    }
  }
  closedir(fds);
  return open;
}

bool SameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
         S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

std::size_t TerminalColumns(int fd) {
  winsize size {};
  return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::FILE* OpenImageStream(const std::string& path, std::string& refusal, int notice_ms,
                           const std::function<void()>& still_waiting) {
  refusal.clear();
  struct stat st {};
  const bool known = stat(path.c_str(), &st) == 0;
  if (known && S_ISCHR(st.st_mode)) {
    refusal = "a character device";
    return nullptr;
  }
  // A path that stat can't look at also goes to fopen, whose errno then tells the caller why.
  if (!known || !S_ISFIFO(st.st_mode)) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    // It became a device between the look and the opening: let it go at once.
    if (fp != nullptr && fstat(fileno(fp), &st) == 0 && S_ISCHR(st.st_mode)) {
      std::fclose(fp);
      refusal = "a character device";
      return nullptr;
    }
    return fp;
  }
  // A FIFO: opened without waiting, so that the wait for its writer can be told; the descriptor
  // blocks again once something has come (or a writer came and went: the end of the file).
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  pollfd pfd{fd, POLLIN, 0};
  int timeout = notice_ms;
  for (;;) {
    const int n = poll(&pfd, 1, timeout);
    // A signal that isn't a stop falls through both tests below and polls again with the same
    // timeout.
    if (n < 0 && errno == EINTR && StopRequested()) {
      close(fd);  // a stop ends the wait: the run ends
      return nullptr;
    }
    if (n > 0 || (n < 0 && errno != EINTR)) break;
    if (n == 0) {
      if (still_waiting) still_waiting();
      // No time limit from here on, so the notice is given once.
      timeout = -1;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* fp = fdopen(fd, "rb");
  if (fp == nullptr) close(fd);
  return fp;
}

}  // namespace platform
