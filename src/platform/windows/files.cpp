// files.h for Windows: the file system as the C library of mingw-w64 and Win32 give it.
#include "os/files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string Base(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The device a name stands for when it is one ("COM5", "NUL", "\\.\COM12"): the DOS device's
// target ("\Device\Serial4"), empty for a name that is a file. Nothing is opened.
std::string DeviceTarget(const std::string& path) {
  std::string name = path;
  if (name.rfind("\\\\.\\", 0) == 0) {
    name = name.substr(4);
  } else if (name.find_first_of("/\\") != std::string::npos) {
    return "";
  }
  if (!name.empty() && name.back() == ':') name.pop_back();
  if (name.empty()) return "";
  char target[1024];
  return QueryDosDeviceA(name.c_str(), target, sizeof target) > 0 ? std::string(target) : std::string();
}

// A device's number for FileId: the same device target gives the same number, never 0.
unsigned long long DeviceNumber(const std::string& target) {
  unsigned long long h = 1469598103934665603ULL;
  for (const char c : target) {
    h = (h ^ static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)))) * 1099511628211ULL;
  }
  return h == 0 ? 1 : h;
}

// The identity of an open handle: its type, and for a file on a disk its volume and file index.
FileId IdOfHandle(HANDLE handle) {
  FileId id;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return id;
  const DWORD type = GetFileType(handle);
  id.exists = true;
  if (type == FILE_TYPE_CHAR) {
    id.character_device = true;  // which one Windows does not say of a handle: device 0, none
    return id;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)) {
    id.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    id.fs = info.dwVolumeSerialNumber + 1ULL;  // never 0, so that 0 means "not known"
    id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  return id;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const std::size_t left = text.size() - done;
    const int n = _write(fd, text.data() + done, static_cast<unsigned>(left < 65536 ? left : 65536));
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
    if (_get_osfhandle(fd) != -1) continue;
    const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
  }
}

// Windows has no FIFO that an open could wait on: `notice_ms` and `still_waiting` are not needed.
std::FILE* OpenImageStream(const std::string& path, std::string& refusal, int, const std::function<void()>&) {
  refusal.clear();
  if (!DeviceTarget(path).empty()) {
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

FileId PathId(const std::string& path) {
  if (path.empty()) return {};
  const std::string target = DeviceTarget(path);
  if (!target.empty()) {
    FileId id;
    id.exists = true;
    id.character_device = true;
    id.device = DeviceNumber(target);
    return id;
  }
  // Opened for no access at all, which reads nothing and changes nothing, to ask for its index.
  const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const FileId id = IdOfHandle(handle);
  CloseHandle(handle);
  return id;
}

FileId DescriptorId(int fd) { return IdOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd))); }

bool SameFile(const FileId& a, const FileId& b) {
  if (!a.exists || !b.exists) return false;
  if (a.fs != 0 && a.fs == b.fs && a.inode == b.inode) return true;
  return a.character_device && b.character_device && a.device != 0 && a.device == b.device;
}

std::string WriteRefusal(const std::string& path) {
  struct _stat64 st {};
  if (_stat64(path.c_str(), &st) == 0) {
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) return std::strerror(EISDIR);
    return _access(path.c_str(), 2) == 0 ? "" : std::strerror(errno);
  }
  if (errno != ENOENT) return std::strerror(errno);
  const std::string folder = Folder(path);
  if (_stat64(folder.c_str(), &st) != 0) return std::strerror(errno);
  if ((st.st_mode & _S_IFMT) != _S_IFDIR) return std::strerror(ENOTDIR);
  return "";
}

WholeFile::~WholeFile() { Abandon(); }

bool WholeFile::Begin(const std::string& path, std::string& why) {
  Abandon();
  target_ = path;
  struct _stat64 st {};
  const bool exists = _stat64(path.c_str(), &st) == 0;
  if ((exists && (st.st_mode & _S_IFMT) != _S_IFREG) || !DeviceTarget(path).empty()) {
    why = WriteRefusal(path);
    in_place_ = true;
    begun_ = why.empty();
    return begun_;
  }
  temp_ = Folder(target_) + "/." + Base(target_) + ".XXXXXX";
  if (_mktemp(&temp_[0]) == nullptr) {
    why = std::strerror(EEXIST);
    temp_.clear();
    return false;
  }
  fd_ = _open(temp_.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd_ < 0) {
    why = std::strerror(errno);
    temp_.clear();
    return false;
  }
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
    const int fd = _open(target_.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
    if (fd < 0) {
      why = std::strerror(errno);
      return false;
    }
    const bool written = WriteAll(fd, text);
    const int error = errno;
    _close(fd);
    if (!written) why = std::strerror(error);
    return written;
  }
  const bool written = WriteAll(fd_, text) && _commit(fd_) == 0;
  int error = errno;
  const bool closed = _close(fd_) == 0;
  if (written && !closed) error = errno;
  fd_ = -1;
  // MoveFileEx replaces the file that is there, which rename does not on Windows.
  if (!written || !closed ||
      !MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (written && closed) error = EACCES;
    _unlink(temp_.c_str());
    temp_.clear();
    why = std::strerror(error);
    return false;
  }
  temp_.clear();
  return true;
}

void WholeFile::Abandon() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (!temp_.empty()) _unlink(temp_.c_str());
  temp_.clear();
  begun_ = false;
}

}  // namespace platform
