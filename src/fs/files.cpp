#include "fs/files.h"

#include <cerrno>
#include <cstring>

#include "fs/system.h"

namespace fs {

namespace {

constexpr int kStandardOutput = 1, kStandardError = 2;

FileId IdOf(const sys::Facts& facts) {
  FileId id;
  id.exists = facts.kind != sys::Kind::kMissing;
  id.regular = facts.kind == sys::Kind::kRegular;
  id.character_device = facts.kind == sys::Kind::kDevice;
  id.fs = facts.volume;
  id.inode = facts.index;
  id.device = facts.device;
  return id;
}

// The standard stream that `path` names (by /dev/stdout, by a link, by its own name), or -1: text
// for it goes through the stream, which keeps its place (a shell's >> appends), never over it.
int StandardStreamAt(const FileId& id) {
  for (const int fd : {kStandardOutput, kStandardError}) {
    if (SameFile(id, DescriptorId(fd))) return fd;
  }
  return -1;
}

// Why a regular file at `target` (resolved) cannot be replaced by a new one, or "".
std::string ReplaceRefusal(const sys::Facts& file, const std::string& target) {
  if (file.kind != sys::Kind::kMissing && !file.writable) return std::strerror(EACCES);
  const sys::Facts folder = sys::Look(Folder(target));
  if (folder.kind == sys::Kind::kMissing) return folder.error;
  if (folder.kind != sys::Kind::kFolder) return std::strerror(ENOTDIR);
  if (!folder.writable) return std::strerror(EACCES);
  if (file.kind != sys::Kind::kMissing && folder.sticky && !file.owned && !folder.owned) {
    return std::string(std::strerror(EPERM)) + ": another user's file, in a folder where only its owner may replace it";
  }
  return "";
}

}  // namespace

FileId PathId(const std::string& path) {
  if (path.empty()) return {};
  return IdOf(sys::Look(path));
}

bool IsFolder(const std::string& path) { return !path.empty() && sys::Look(path).kind == sys::Kind::kFolder; }

FileId DescriptorId(int fd) { return IdOf(sys::LookOpen(fd)); }

bool SameFile(const FileId& a, const FileId& b) {
  if (!a.exists || !b.exists) return false;
  if (a.fs != 0 && a.fs == b.fs && a.inode == b.inode) return true;
  return a.character_device && b.character_device && a.device != 0 && a.device == b.device;
}

std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of(sys::Separators());
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string Base(const std::string& path) {
  const std::size_t slash = path.find_last_of(sys::Separators());
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameTarget(const std::string& a, const std::string& b) {
  const FileId ia = PathId(a), ib = PathId(b);
  if (ia.exists || ib.exists) return ia.regular && SameFile(ia, ib);
  const std::string ra = sys::Resolve(a), rb = sys::Resolve(b);
  return Base(ra) == Base(rb) && SameFile(PathId(Folder(ra)), PathId(Folder(rb)));
}

std::string WriteRefusal(const std::string& path) {
  const sys::Facts facts = sys::Look(path);
  if (facts.kind == sys::Kind::kFolder) return std::strerror(EISDIR);
  if (facts.kind == sys::Kind::kMissing) {
    if (!facts.error.empty() && facts.error != std::strerror(ENOENT)) return facts.error;
    const sys::Facts folder = sys::Look(Folder(sys::Resolve(path)));
    if (folder.kind == sys::Kind::kMissing) return folder.error;
    if (folder.kind != sys::Kind::kFolder) return std::strerror(ENOTDIR);
    return folder.writable ? "" : std::strerror(EACCES);
  }
  return facts.writable ? "" : std::strerror(EACCES);
}

WholeFile::~WholeFile() { Abandon(); }

bool WholeFile::Begin(const std::string& path, std::string& why) {
  Abandon();
  why.clear();
  const sys::Facts facts = sys::Look(path);
  if (facts.kind == sys::Kind::kFolder) {
    why = std::strerror(EISDIR);
    return false;
  }
  const FileId id = IdOf(facts);
  const int stream = StandardStreamAt(id);
  if (stream >= 0) {
    fd_ = sys::Duplicate(stream);
    if (fd_ < 0) why = std::strerror(EBADF);
    in_place_ = true;
    return fd_ >= 0;
  }
  if (facts.kind != sys::Kind::kMissing && facts.kind != sys::Kind::kRegular) {
    fd_ = sys::OpenInPlace(path, why);
    in_place_ = true;
    return fd_ >= 0;
  }
  if (facts.kind == sys::Kind::kMissing && !facts.error.empty() && facts.error != std::strerror(ENOENT)) {
    why = facts.error;
    return false;
  }
  target_ = sys::Resolve(path);
  why = ReplaceRefusal(facts, target_);
  if (!why.empty()) return false;
  const bool exists = facts.kind != sys::Kind::kMissing;
  fd_ = sys::OpenTemporary(Folder(target_), Base(target_), exists ? target_ : "", temp_, why);
  in_place_ = false;
  return fd_ >= 0;
}

bool WholeFile::Commit(const std::string& text, std::string& why) {
  if (fd_ < 0) {
    why = std::strerror(EBADF);
    return false;
  }
  why = sys::WriteAll(fd_, text, !in_place_);
  if (in_place_) {
    sys::Close(fd_);
  } else if (why.empty()) {
    why = sys::Place(fd_, temp_, target_);
  } else {
    sys::Discard(fd_, temp_);
  }
  fd_ = -1;
  temp_.clear();
  return why.empty();
}

void WholeFile::Abandon() {
  if (fd_ >= 0) {
    if (in_place_) {
      sys::Close(fd_);
    } else {
      sys::Discard(fd_, temp_);
    }
  }
  fd_ = -1;
  temp_.clear();
}

std::FILE* OpenStream(const std::string& path, std::string& why) {
  why.clear();
  const sys::Facts facts = sys::Look(path);
  if (facts.kind == sys::Kind::kFolder) {
    why = std::strerror(EISDIR);
    return nullptr;
  }
  const int stream = StandardStreamAt(IdOf(facts));
  const int fd = stream >= 0 ? sys::Duplicate(stream) : sys::OpenInPlace(path, why);
  if (fd < 0) {
    if (why.empty()) why = std::strerror(EBADF);
    return nullptr;
  }
  std::FILE* out = sys::StreamOf(fd);
  if (out == nullptr) {
    why = std::strerror(ENOMEM);
    sys::Close(fd);
  }
  return out;
}

static Stamp StampFrom(const sys::Facts& f) {
  Stamp st;
  if (f.kind != sys::Kind::kRegular) return st;
  st.regular = true;
  st.volume = f.volume;
  st.index = f.index;
  st.size = f.size;
  st.modified_ns = f.modified_ns;
  st.changed_ns = f.changed_ns;
  return st;
}

Stamp StampOf(int fd) { return StampFrom(sys::LookOpen(fd)); }

bool SameStamp(const Stamp& a, const Stamp& b) {
  return a.regular && b.regular && a.volume == b.volume && a.index == b.index && a.size == b.size &&
         a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

bool StillAsStamped(int fd, const Stamp& was) {
  Stamp now = StampFrom(sys::LookOpenAgain(fd));
  // Which file it is cannot change while it is open.
  now.volume = was.volume;
  now.index = was.index;
  return SameStamp(was, now);
}

}  // namespace fs
