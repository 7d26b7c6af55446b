// Image data and image files in a directory of the test's own, for the tests of the image file,
// the transfer, the simulated line and whole runs.
#ifndef TABURNER_TESTS_SUPPORT_IMAGE_FILES_H
#define TABURNER_TESTS_SUPPORT_IMAGE_FILES_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/bytes.h"

namespace support {

// Image data of `n` bytes with the size field (bytes 8 to 11, high byte first) set to `size_field`.
// No two neighbours are alike and no two blocks are alike, so that a block sent twice or written
// to the wrong place shows in the TA's flash.
inline Bytes Data(std::size_t n, std::uint32_t size_field) {
  Bytes d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 13 + i / 256 + 1);
  for (std::size_t i = 0; i < 4 && 8 + i < n; ++i) {
    d[8 + i] = static_cast<std::uint8_t>(size_field >> (24 - 8 * i));
  }
  return d;
}

// The same with the size field holding n.
inline Bytes Data(std::size_t n) { return Data(n, static_cast<std::uint32_t>(n)); }

// An image file's 64-byte header: the two characters of `id`, then every other byte `fill`.
inline Bytes Header(std::uint8_t fill = ' ', const char* id = "FW") {
  Bytes h(64, fill);
  h[0] = static_cast<std::uint8_t>(id[0]);
  h[1] = static_cast<std::uint8_t>(id[1]);
  return h;
}

// A directory of the test's own under /tmp for its image files (and whatever else it writes
// there); it goes, with everything in it, when the object does.
class ImageFiles {
 public:
  ImageFiles() = default;
  ImageFiles(const ImageFiles&) = delete;
  ImageFiles& operator=(const ImageFiles&) = delete;
  ~ImageFiles() { Remove(); }

  // Makes the directory /tmp/<prefix>.XXXXXX; false if it could not.
  bool Make(const std::string& prefix) {
    std::string name = "/tmp/" + prefix + ".XXXXXX";
    if (mkdtemp(&name[0]) == nullptr) return false;
    dir_ = name;
    return true;
  }

  const std::string& dir() const { return dir_; }

  // The path of `name` in the directory; the file need not exist.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes `bytes` as the file `name`, replacing what was there; returns its path.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = Path(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      ADD_FAILURE() << "cannot write " << path;
      return path;
    }
    if (!bytes.empty()) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size()) << path;
    }
    EXPECT_EQ(std::fclose(f), 0) << path;
    return path;
  }

  // Writes an image file: a header with `id` and spaces, then `data`; returns its path.
  std::string WriteImage(const std::string& name, const Bytes& data, const char* id = "FW") const {
    return Write(name, Concat(Header(' ', id), data));
  }

 private:
  void Remove() {
    if (dir_.empty()) return;
    if (DIR* d = opendir(dir_.c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") unlink(Path(name).c_str());
      }
      closedir(d);
    }
    rmdir(dir_.c_str());
    dir_.clear();
  }

  std::string dir_;
};

}  // namespace support

#endif
