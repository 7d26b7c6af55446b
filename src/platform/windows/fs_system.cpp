// The file system's calls (fs/system.h) on Windows, as the C library of mingw-w64 and Win32 give
// them. A file is named by its volume's serial number and its file index; a DOS device name
// ("COM5", "NUL", "\\.\COM12") by the device it stands for. Windows has no unnamed file: a
// temporary file is one that the closing of its handle deletes (also at the end of the process)
// until it is put in place. No FIFO that an open waits on.
#include "fs/system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs {
namespace sys {

namespace {

// The device a name stands for when it is one: the DOS device's target ("\Device\Serial4"),
// empty for a name that is a file. Nothing is opened.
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

// A device's number: the same device target gives the same number, never 0.
unsigned long long DeviceNumber(const std::string& target) {
  unsigned long long h = 1469598103934665603ULL;
  for (const char c : target) {
    h = (h ^ static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)))) * 1099511628211ULL;
  }
  return h == 0 ? 1 : h;
}

// A file time (100 ns ticks since 1601) as nanoseconds since 1970.
long long Nanoseconds(const LARGE_INTEGER& time) { return (time.QuadPart - 116444736000000000LL) * 100; }

// An open handle's type, and for a file on a disk its size and times, without the volume's serial
// number: GetFileInformationByHandle asks the volume for it, which under wine goes to its mount
// manager (about 0.6 ms, where Windows answers in microseconds), and a file looked at once a block
// must not cost that.
Facts ContentOfHandle(HANDLE handle) {
  Facts f;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    f.error = std::strerror(EBADF);
    return f;
  }
  const DWORD type = GetFileType(handle);
  f.owned = true;  // Windows keeps no sticky folders
  // A device: which one Windows does not say of a handle (device 0, none).
  f.kind = type == FILE_TYPE_CHAR ? Kind::kDevice : type == FILE_TYPE_PIPE ? Kind::kPipe : Kind::kOther;
  FILE_STANDARD_INFO standard{};
  FILE_BASIC_INFO basic{};
  if (type == FILE_TYPE_DISK && GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
      GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    f.kind = standard.Directory ? Kind::kFolder : Kind::kRegular;
    f.size = standard.EndOfFile.QuadPart;
    f.modified_ns = Nanoseconds(basic.LastWriteTime);
    f.changed_ns = Nanoseconds(basic.ChangeTime);
  }
  return f;
}

// What an open handle is: its content's facts, and for a file on a disk its volume and file index.
Facts FactsOfHandle(HANDLE handle) {
  Facts f = ContentOfHandle(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if ((f.kind == Kind::kRegular || f.kind == Kind::kFolder) && GetFileInformationByHandle(handle, &info)) {
    f.volume = info.dwVolumeSerialNumber + 1ULL;  // never 0, so that 0 means "not known"
    f.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  return f;
}

}  // namespace

Facts Look(const std::string& path) {
  Facts f;
  if (path.empty()) {
    f.error = std::strerror(ENOENT);
    return f;
  }
  const std::string target = DeviceTarget(path);
  if (!target.empty()) {
    f.kind = Kind::kDevice;
    f.device = DeviceNumber(target);
    f.writable = f.owned = true;
    return f;
  }
  struct _stat64 st {};
  if (_stat64(path.c_str(), &st) != 0) {
    // The C library's stat refuses a folder named with a separator at its end ("C:\\data\\"),
    // which Windows itself takes: such a name is a folder when the name without it is one.
    const std::size_t end = path.find_last_not_of(Separators());
    struct _stat64 bare {};
    if (end != std::string::npos && end + 1 < path.size() && path[end] != ':' &&
        _stat64(path.substr(0, end + 1).c_str(), &bare) == 0 && (bare.st_mode & _S_IFMT) == _S_IFDIR) {
      return Look(path.substr(0, end + 1));
    }
    f.error = std::strerror(errno);
    return f;
  }
  // Opened for no access at all, which reads nothing and changes nothing, to ask for its index.
  const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    f = FactsOfHandle(handle);
    CloseHandle(handle);
  } else {
    f.kind = (st.st_mode & _S_IFMT) == _S_IFDIR ? Kind::kFolder : Kind::kRegular;
    f.owned = true;
  }
  // The read-only attribute; a folder takes new names whatever its attribute says.
  f.writable = f.kind == Kind::kFolder || _access(path.c_str(), 2) == 0;
  return f;
}

Facts LookOpen(int fd) {
  Facts f = FactsOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  f.writable = f.kind != Kind::kMissing;
  return f;
}

Facts LookOpenAgain(int fd) { return ContentOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd))); }

const char* Separators() { return "/\\"; }

std::string Resolve(const std::string& path) { return path; }

int OpenInPlace(const std::string& path, std::string& why) {
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) why = std::strerror(errno);
  return fd;
}

int OpenTemporary(const std::string& folder, const std::string& base, const std::string&, std::string& name,
                  std::string& why) {
  // Within the 255 characters a name may have: "." and ".XXXXXX" around as much of `base` as fits.
  name = folder + "/." + base.substr(0, 255 - 8) + ".XXXXXX";
  if (_mktemp(&name[0]) == nullptr) {
    why = std::strerror(EEXIST);
    name.clear();
    return -1;
  }
  const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    why = std::strerror(GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES);
    name.clear();
    return -1;
  }
  // Deleted when its handle is closed, also by the end of the process, until Place keeps it.
  FILE_DISPOSITION_INFO gone{TRUE};
  SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    why = std::strerror(EMFILE);
    name.clear();
  }
  return fd;
}

std::string WriteAll(int fd, const std::string& text, bool to_disk) {
  std::size_t done = 0;
  while (done < text.size()) {
    const std::size_t left = text.size() - done;
    const int n = _write(fd, text.data() + done, static_cast<unsigned>(left < 65536 ? left : 65536));
    if (n <= 0) return std::strerror(n == 0 ? EIO : errno);
    done += static_cast<std::size_t>(n);
  }
  if (to_disk && _commit(fd) != 0) return std::strerror(errno);
  return "";
}

std::string Place(int fd, const std::string& name, const std::string& target) {
  FILE_DISPOSITION_INFO kept{FALSE};
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), FileDispositionInfo, &kept, sizeof kept)) {
    _close(fd);
    return std::strerror(EACCES);
  }
  // Closed first: Windows moves no file that is open without leave to delete it.
  _close(fd);
  // MoveFileEx replaces the file that is there, which rename does not on Windows.
  if (!MoveFileExA(name.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    _unlink(name.c_str());
    return std::strerror(EACCES);
  }
  return "";
}

int Duplicate(int fd) { return _dup(fd); }

// In text mode, as a file that fopen opens for writing: the trace's lines end in CR LF.
std::FILE* StreamOf(int fd) {
  _setmode(fd, _O_TEXT);
  return _fdopen(fd, "w");
}

void Close(int fd) { _close(fd); }

void Discard(int fd, const std::string& name) {
  _close(fd);
  if (!name.empty()) _unlink(name.c_str());
}

}  // namespace sys
}  // namespace fs
