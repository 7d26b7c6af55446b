#include "image_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "flash.h"

namespace sim {

namespace {

#ifdef _WIN32
// Windows has no FIFO that an open could wait on, and no pread: the file is opened in binary and
// read from where it is sought to.
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
ssize_t pread(int fd, void* into, std::size_t size, off_t at) {
  if (lseek(fd, at, SEEK_SET) < 0) return -1;
  return read(fd, into, static_cast<unsigned>(size));
}
#else
// O_NONBLOCK: opening a FIFO does not wait for a writer.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

}  // namespace

ImageData ReadImageData(const std::string& path) {
  ImageData d;
  const int fd = open(path.c_str(), kOpenFlags);
  if (fd < 0) {
    d.why = std::strerror(errno);
    return d;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    d.why = "not a regular file";
    close(fd);
    return d;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  d.length = size > kImageHeaderSize ? size - kImageHeaderSize : 0;
  d.known = true;
  if (d.length > FlashStore::kSize) {
    close(fd);
    return d;
  }
  // Bounded by the length the file had when opened: a file that grows meanwhile is not chased.
  // Only the bytes after the header are read, straight into the image data.
  d.bytes.resize(static_cast<std::size_t>(d.length));
  std::size_t got = 0;
  while (got < d.bytes.size()) {
    const ssize_t n = pread(fd, d.bytes.data() + got, d.bytes.size() - got, static_cast<off_t>(kImageHeaderSize + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      d = ImageData{};
      d.why = std::strerror(errno);
      close(fd);
      return d;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  d.bytes.resize(got);
  d.length = d.bytes.size();
  return d;
}

std::optional<bool> FlashVerdict(const Ta& ta, const ImageData& image) {
  if (!image.known) return std::nullopt;
  return image.length <= FlashStore::kSize && ta.FlashHolds(image.bytes);
}

}  // namespace sim
