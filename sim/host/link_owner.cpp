#include "link_owner.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// The link's full path: its folder resolved, its own name as it is (it may be a link already).
std::string FullPath(const std::string& link) {
  const std::size_t slash = link.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : link.substr(0, slash);
  const std::string name = slash == std::string::npos ? link : link.substr(slash + 1);
  char real[PATH_MAX];
  if (realpath(folder.c_str(), real) == nullptr) return link;
  return std::string(real) + "/" + name;
}

}  // namespace

LinkOwner::~LinkOwner() {
  if (fd_ >= 0) close(fd_);
}

LinkOwner::Taken LinkOwner::Take(const std::string& link, std::string& why) {
  // The path can be longer than a socket's name: its hash names it, 64 bits of FNV-1a.
  unsigned long long h = 1469598103934665603ULL;
  for (const char c : FullPath(link)) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  char name[64];
  const int n = std::snprintf(name, sizeof name, "tasim --link %016llx", h);
  std::memcpy(addr.sun_path + 1, name, static_cast<std::size_t>(n));  // sun_path[0] = 0: abstract
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    why = std::strerror(errno);
    return Taken::kFailed;
  }
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(n));
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr), size) == 0) return Taken::kTaken;
  const int error = errno;
  close(fd_);
  fd_ = -1;
  if (error == EADDRINUSE) return Taken::kOwnedByAnother;
  why = std::strerror(error);
  return Taken::kFailed;
}

}  // namespace sim
