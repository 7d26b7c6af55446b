// Image data and image files in a directory of the test's own, for the tests of the image file,
// the transfer, the simulated line and whole runs.
#ifndef TABURNER_TESTS_SUPPORT_IMAGE_FILES_H
#define TABURNER_TESTS_SUPPORT_IMAGE_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/bytes.h"
#include "support/temp_dir.h"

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

// A directory of the test's own (see TempDir) that also writes image files.
class ImageFiles : public TempDir {
 public:
  // Writes an image file: a header with `id` and spaces, then `data`; returns its path.
  std::string WriteImage(const std::string& name, const Bytes& data, const char* id = "FW") const {
    return Write(name, Concat(Header(' ', id), data));
  }
};

}  // namespace support

#endif
