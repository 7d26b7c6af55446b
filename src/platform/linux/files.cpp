#include "os/files.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/stop_signals.h"

namespace platform {

namespace {

FileId IdOf(const struct stat& st) {
  FileId id;
  id.exists = true;
  id.regular = S_ISREG(st.st_mode);
  id.character_device = S_ISCHR(st.st_mode);
  id.fs = st.st_dev;
  id.inode = st.st_ino;
  if (id.character_device) id.device = st.st_rdev;
  return id;
}

std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Base(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is this one.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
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
    if (n < 0 && errno == EINTR && StopRequested()) {
      close(fd);  // a stop ends the wait: the run ends
      return nullptr;
    }
    if (n > 0 || (n < 0 && errno != EINTR)) break;
    if (n == 0) {
      if (still_waiting) still_waiting();
      timeout = -1;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* fp = fdopen(fd, "rb");
  if (fp == nullptr) close(fd);
  return fp;
}

FileId PathId(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  return IdOf(st);
}

FileId DescriptorId(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  return IdOf(st);
}

bool SameFile(const FileId& a, const FileId& b) {
  if (!a.exists || !b.exists) return false;
  if (a.fs == b.fs && a.inode == b.inode) return true;
  return a.character_device && b.character_device && a.device == b.device;
}

std::string WriteRefusal(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? "" : std::strerror(errno);
  }
  if (errno != ENOENT) return std::strerror(errno);
  // A new file: its folder must be there and take a new name.
  const std::string folder = Folder(path);
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  return "";
}

WholeFile::~WholeFile() { Abandon(); }

bool WholeFile::Begin(const std::string& path, std::string& why) {
  Abandon();
  target_ = path;
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    why = WriteRefusal(path);
    in_place_ = true;
    begun_ = why.empty();
    return begun_;
  }
  // As a file opened for writing would be: an existing file keeps its permissions, a new one gets
  // those the umask leaves.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) target_ = real;
  } else {
    mode = umask(0);
    umask(mode);
    mode = 0666 & ~mode;
  }
  temp_ = Folder(target_) + "/." + Base(target_) + ".XXXXXX";
  fd_ = mkostemp(&temp_[0], O_CLOEXEC);
  if (fd_ < 0) {
    why = std::strerror(errno);
    temp_.clear();
    return false;
  }
  fchmod(fd_, mode);
  in_place_ = false;
  begun_ = true;
  return true;
}

bool WholeFile::Commit(const std::string& text, std::string& why) {
  if (!begun_) {
    why = std::strerror(EBADF);
    return false;
  }
  begun_ = false;
  if (in_place_) {
    const int fd = open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      why = std::strerror(errno);
      return false;
    }
    const bool written = WriteAll(fd, text);
    const int error = errno;
    close(fd);
    if (!written) why = std::strerror(error);
    return written;
  }
  const bool written = WriteAll(fd_, text) && fsync(fd_) == 0;
  int error = errno;
  const bool closed = close(fd_) == 0;
  if (written && !closed) error = errno;
  fd_ = -1;
  if (!written || !closed || rename(temp_.c_str(), target_.c_str()) != 0) {
    if (written && closed) error = errno;
    unlink(temp_.c_str());
    temp_.clear();
    why = std::strerror(error);
    return false;
  }
  temp_.clear();
  return true;
}

void WholeFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  begun_ = false;
}

}  // namespace platform
