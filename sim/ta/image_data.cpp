#include "image_data.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "flash.h"

namespace sim {

ImageData ReadImageData(const std::string& path) {
  ImageData d;
  // Looked at before it is opened: the open of a FIFO would wait for a writer, and only a regular
  // file is read.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    d.why = std::strerror(errno);
    return d;
  }
  if (!S_ISREG(st.st_mode)) {
    d.why = "not a regular file";
    return d;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    d.why = std::strerror(errno);
    return d;
  }
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    d.why = "not a regular file";
    std::fclose(file);
    return d;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  d.length = size > kImageHeaderSize ? size - kImageHeaderSize : 0;
  d.known = true;
  if (d.length > FlashStore::kSize) {
    std::fclose(file);
    return d;
  }
  // Bounded by the length the file had when opened: a file that grows meanwhile is not chased.
  // Only the bytes after the header are read, straight into the image data.
  d.bytes.resize(static_cast<std::size_t>(d.length));
  std::size_t got = 0;
  if (!d.bytes.empty() && std::fseek(file, static_cast<long>(kImageHeaderSize), SEEK_SET) == 0) {
    got = std::fread(d.bytes.data(), 1, d.bytes.size(), file);
  }
  if (std::ferror(file)) {
    const int error = errno;
    d = ImageData{};
    d.why = std::strerror(error);
    std::fclose(file);
    return d;
  }
  std::fclose(file);
  d.bytes.resize(got);
  d.length = d.bytes.size();
  return d;
}

std::optional<bool> FlashVerdict(const Ta& ta, const ImageData& image) {
  if (!image.known) return std::nullopt;
  return image.length <= FlashStore::kSize && ta.FlashHolds(image.bytes);
}

}  // namespace sim
