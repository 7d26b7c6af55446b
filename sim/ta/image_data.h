// The image data of an image file, as the simulators read it to judge the TA's flash: the file's
// bytes after its 64-byte header.
//
// Reading it must never hang, throw or run away, whatever the path names: only a regular file is
// read (a FIFO, a terminal or /dev/zero is not, and is not opened: the name is looked at first),
// and never more than the TA's flash could hold; a larger image cannot be in the flash, so its bytes
// are not needed.
#ifndef TABURNER_SIM_IMAGE_DATA_H
#define TABURNER_SIM_IMAGE_DATA_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ta.h"

namespace sim {

// The image file's header, before the image data. The simulator's own figure, not the program's:
// a program that takes a header of another size flashes data that this verdict does not match.
constexpr std::uint64_t kImageHeaderSize = 64;

struct ImageData {
  bool known = false;              // a regular file that could be read: a verdict can be given
  std::string why;                 // when not known: why not ("not a regular file", an OS error)
  std::uint64_t length = 0;        // the image data's length
  std::vector<std::uint8_t> bytes; // the image data; empty when it is larger than any flash
};

ImageData ReadImageData(const std::string& path);

// Whether the TA's flash holds exactly `image`; none when the image could not be read.
std::optional<bool> FlashVerdict(const Ta& ta, const ImageData& image);

}  // namespace sim

#endif
