// The file system's calls (fs/system.h) on Linux.
#include "fs/system.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/linux/fs_system.h"
#include "platform/linux/stop_signals.h"

namespace fs {
namespace sys {

namespace {

// The names of temporary files that are on the disk at this moment (a named one where the file
// system has no unnamed files, or the instant between naming an unnamed one and putting it in
// place), so that a signal that ends the process at once removes them too.
constexpr int kNamedSlots = 4;
char named[kNamedSlots][PATH_MAX];
volatile std::sig_atomic_t named_in_use[kNamedSlots];

void Remember(const std::string& name) {
  if (name.size() >= PATH_MAX) return;
  for (int i = 0; i < kNamedSlots; i++) {
    if (named_in_use[i]) continue;
    std::memcpy(named[i], name.c_str(), name.size() + 1);
    named_in_use[i] = 1;
    return;
  }
}

void Forget(const std::string& name) {
  for (int i = 0; i < kNamedSlots; i++) {
    if (named_in_use[i] && name == named[i]) named_in_use[i] = 0;
  }
}

Facts FactsOf(const struct stat& st) {
  Facts f;
  f.kind = S_ISREG(st.st_mode)    ? Kind::kRegular
           : S_ISDIR(st.st_mode)  ? Kind::kFolder
           : S_ISCHR(st.st_mode)  ? Kind::kDevice
           : S_ISFIFO(st.st_mode) ? Kind::kPipe
                                  : Kind::kOther;
  f.volume = static_cast<unsigned long long>(st.st_dev) + 1;  // never 0, which means "not known"
  f.index = st.st_ino;
  if (f.kind == Kind::kDevice) f.device = st.st_rdev;
  f.owned = st.st_uid == geteuid() || geteuid() == 0;
  f.sticky = f.kind == Kind::kFolder && (st.st_mode & S_ISVTX) != 0;
  f.size = static_cast<long long>(st.st_size);
  f.modified_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  f.changed_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  return f;
}

// The longest name the folder takes.
std::size_t NameMax(const std::string& folder) {
  const long n = pathconf(folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : NAME_MAX;
}

// A hidden name in `folder` made from `base` and six characters more, within the folder's limit.
std::string HiddenName(const std::string& folder, const std::string& base) {
  const std::size_t room = NameMax(folder) - 8;  // "." and ".XXXXXX"
  return folder + "/." + base.substr(0, room) + ".XXXXXX";
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void RemoveNamedTemporaries() {
  for (int i = 0; i < kNamedSlots; i++) {
    if (named_in_use[i]) unlink(named[i]);
  }
}

Facts Look(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    Facts f;
    f.error = std::strerror(path.empty() ? ENOENT : errno);
    return f;
  }
  Facts f = FactsOf(st);
  const int want = f.kind == Kind::kFolder ? W_OK | X_OK : W_OK;
  f.writable = faccessat(AT_FDCWD, path.c_str(), want, AT_EACCESS) == 0;
  return f;
}

Facts LookOpen(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    Facts f;
    f.error = std::strerror(errno);
    return f;
  }
  Facts f = FactsOf(st);
  const int flags = fcntl(fd, F_GETFL);
  f.writable = flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
  return f;
}

// fstat tells it all at once.
Facts LookOpenAgain(int fd) {
  Facts f = LookOpen(fd);
  f.volume = f.index = 0;
  return f;
}

const char* Separators() { return "/"; }

std::string Resolve(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr) return real;
  // Not there yet: follow the links of its last name as far as they lead, then the folder's.
  std::string at = path;
  for (int hops = 0; hops < 40; hops++) {
    char target[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    target[n] = '\0';
    const std::size_t slash = at.find_last_of('/');
    at = target[0] == '/' || slash == std::string::npos ? std::string(target) : at.substr(0, slash + 1) + target;
  }
  const std::size_t slash = at.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
  const std::string base = slash == std::string::npos ? at : at.substr(slash + 1);
  if (realpath(folder.c_str(), real) == nullptr) return at;
  return std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + base;
}

int OpenInPlace(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (error == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      why = "a FIFO that no process is reading";
    } else {
      why = std::strerror(error);
    }
    return -1;
  }
  // Open now: writes wait as a file's do.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int OpenTemporary(const std::string& folder, const std::string& base, const std::string& like, std::string& name,
                  std::string& why) {
  name.clear();
  struct stat st {};
  const mode_t mode = !like.empty() && stat(like.c_str(), &st) == 0 ? (st.st_mode & 07777) : NewFileMode();
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EACCES && errno != EROFS && errno != ENOENT && errno != ENOTDIR) {
    // A file system without unnamed files: a hidden name beside the target.
    name = HiddenName(folder, base);
    fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd >= 0) Remember(name);
  }
  if (fd < 0) {
    why = std::strerror(errno);
    name.clear();
    return -1;
  }
  fchmod(fd, mode);
  return fd;
}

std::string WriteAll(int fd, const std::string& text, bool to_disk) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR && !platform::StopRequested()) continue;
    if (n <= 0) return std::strerror(n == 0 ? EIO : errno);
    done += static_cast<std::size_t>(n);
  }
  if (to_disk && fsync(fd) != 0) return std::strerror(errno);
  return "";
}

std::string Place(int fd, const std::string& name, const std::string& target) {
  std::string from = name;
  if (from.empty()) {
    // An unnamed file gets a hidden name beside the target for the moment of the rename, which
    // replaces the target in one step (a link cannot).
    const std::size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string pattern = HiddenName(folder, slash == std::string::npos ? target : target.substr(slash + 1));
    const std::string open_file = "/proc/self/fd/" + std::to_string(fd);
    int error = EEXIST;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long r = static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(getpid()) << 32);
    for (unsigned tries = 0; tries < 100 && error == EEXIST; tries++) {
      from = pattern;
      r = r * 6364136223846793005ULL + 1442695040888963407ULL;
      unsigned long long letters = r >> 16;
      for (std::size_t i = from.size() - 6; i < from.size(); i++, letters /= 36) {
        from[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[letters % 36];
      }
      Remember(from);
      error = linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, from.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
      // Without /proc: the same by the descriptor itself, which needs the right to read any file.
      if (error == ENOENT) error = linkat(fd, "", AT_FDCWD, from.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
      if (error != 0) Forget(from);
    }
    if (error != 0) {
      close(fd);
      return std::strerror(error);
    }
  }
  const int error = rename(from.c_str(), target.c_str()) == 0 ? 0 : errno;
  close(fd);
  if (error != 0) unlink(from.c_str());
  Forget(from);
  return error == 0 ? "" : std::strerror(error);
}

int Duplicate(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

std::FILE* StreamOf(int fd) { return fdopen(fd, "w"); }

void Close(int fd) { close(fd); }

void Discard(int fd, const std::string& name) {
  close(fd);
  if (!name.empty()) {
    unlink(name.c_str());
    Forget(name);
  }
}

}  // namespace sys
}  // namespace fs
