// The image file reader: the opening and header test, then the blocks, from a stream that the
// input describes. fopen is wrapped at link time (-Wl,--wrap=fopen, and fopen64), so that the
// program's own fopen gets a stream that serves the input's bytes and may refuse to open, give
// short reads, or fail at any byte instead of ending.
//
// Input: a mode byte (bits 0-1: 0 the stream ends, 1 it fails at the offset, 2 it cannot be
// opened; bit 2: short reads), the offset (2 bytes, high first), the largest read (1 byte), then
// the file's bytes. It checks:
//  - each outcome of the opening has its own message and result, and a good header is read whole;
//  - the blocks are the file's bytes from offset 64 on, in order, full blocks but the last;
//  - a failed read is reported as one, never taken for the end of the image, and everything
//    before it was delivered;
//  - the size field is bytes 8 to 11 of the data, high first;
//  - the stream is closed once, at the end.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"
#include "settings.h"
#include "support/captured_stdout.h"
#include "support/check.h"
#include "support/input.h"

namespace {

constexpr std::size_t kHeader = 64;
constexpr std::size_t kBlock = 1024;
constexpr char kPath[] = "fuzz-image.bin";

struct Stream {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
  bool fail = false;        // fail at fail_at instead of ending
  std::size_t fail_at = 0;
  std::size_t chunk = 0;    // largest read; 0 for any
  int closes = 0;
};

Stream stream;
bool refuse_open = false;
int opens = 0;

ssize_t StreamRead(void* cookie, char* buf, std::size_t size) {
  Stream& s = *static_cast<Stream*>(cookie);
  std::size_t end = s.bytes.size();
  if (s.fail) end = std::min(end, s.fail_at);
  if (s.pos >= end) {
    if (s.fail && s.pos >= s.fail_at) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  std::size_t n = std::min(size, end - s.pos);
  if (s.chunk != 0) n = std::min(n, s.chunk);
  std::memcpy(buf, s.bytes.data() + s.pos, n);
  s.pos += n;
  return static_cast<ssize_t>(n);
}

int StreamClose(void* cookie) {
  ++static_cast<Stream*>(cookie)->closes;
  return 0;
}

fuzz::CapturedStdout* captured;

}  // namespace

// The program's fopen, under either of its names (with 64-bit file offsets the headers call it
// fopen64): the input's stream for the image path, the real one for everything else.
extern "C" FILE* __real_fopen(const char* path, const char* mode);
extern "C" FILE* __real_fopen64(const char* path, const char* mode);
static FILE* Open(const char* path, const char* mode);

extern "C" FILE* __wrap_fopen(const char* path, const char* mode) {
  return std::strcmp(path, kPath) == 0 ? Open(path, mode) : __real_fopen(path, mode);
}

extern "C" FILE* __wrap_fopen64(const char* path, const char* mode) {
  return std::strcmp(path, kPath) == 0 ? Open(path, mode) : __real_fopen64(path, mode);
}

static FILE* Open(const char*, const char* mode) {
  ++opens;
  fuzz::Check(std::strcmp(mode, "rb") == 0, std::string("the image opened with mode ") + mode);
  if (refuse_open) {
    errno = ENOENT;
    return nullptr;
  }
  cookie_io_functions_t io = {StreamRead, nullptr, nullptr, StreamClose};
  return fopencookie(&stream, "rb", io);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  captured = new fuzz::CapturedStdout;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  stream = Stream{};
  stream.fail = (mode & 3) == 1;
  refuse_open = (mode & 3) == 2;
  stream.fail_at = static_cast<std::size_t>(in.Byte()) << 8;
  stream.fail_at |= in.Byte();
  stream.chunk = (mode & 4) ? 1 + in.Number(255) : 0;
  stream.bytes = in.Rest();
  opens = 0;

  std::strcpy(Image_file, kPath);
  Image_fp = nullptr;
  captured->Take();
  const int opened = OpenImageFile();
  const std::string printed = captured->Take();
  fuzz::Check(opens == 1, "the image file opened " + std::to_string(opens) + " times");

  const std::size_t available = stream.fail ? std::min(stream.fail_at, stream.bytes.size()) : stream.bytes.size();
  if (refuse_open) {
    fuzz::Check(!opened && printed == "Could not open ROM image file [fuzz-image.bin]!\n\n",
                "an image that cannot be opened: " + fuzz::Shown(printed));
    fuzz::Check(Image_fp == nullptr, "a stream that did not open is held");
    return 0;
  }
  if (available < kHeader) {
    fuzz::Check(!opened && printed == "Invalid ROM image file!\n\n", "a short header: " + fuzz::Shown(printed));
  } else if (stream.bytes[0] != 'F' || stream.bytes[1] != 'W') {
    fuzz::Check(!opened && printed == "Invalid ROM image file header!\n\n", "a wrong header: " + fuzz::Shown(printed));
  } else {
    fuzz::Check(opened == TRUE && printed.empty(), "a good header refused: " + fuzz::Shown(printed));
    fuzz::Check(std::memcmp(&sheader, stream.bytes.data(), kHeader) == 0, "the header record is not the file's");
  }

  if (opened) {
    // The failure lies in the image data when the stream fails before (or at) its end.
    const bool fails = stream.fail && stream.fail_at <= stream.bytes.size();
    std::vector<std::uint8_t> got;
    bool first = true, error = false;
    for (;;) {
      std::vector<std::uint8_t> block(kBlock);  // exactly the block's room: a write past it is caught
      std::size_t length = kBlock + 1;
      const int ok = ReadImageBlock(block.data(), block.size(), &length);
      const std::string said = captured->Take();
      if (!ok) {
        fuzz::Check(said == "Error reading ROM image file [fuzz-image.bin]!\n\n",
                    "a read error without its message: " + fuzz::Shown(said));
        error = true;
        break;
      }
      fuzz::Check(said.empty(), "a block read printed " + fuzz::Shown(said));
      fuzz::Check(length <= kBlock, "a block of " + std::to_string(length) + " bytes");
      if (first) {
        long long field = 0;
        if (length >= 12) {
          for (int i = 8; i < 12; ++i) field = field << 8 | block[static_cast<std::size_t>(i)];
        }
        fuzz::Check(ImageSizeField(block.data(), length) == field, "the size field is not bytes 8 to 11");
        first = false;
      }
      got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length));
      if (length < kBlock) break;
    }
    fuzz::Check(error == fails, error ? "a read error where the file ended" : "a failed read taken for the end");
    const std::size_t expected = available - kHeader;
    if (!error) {
      fuzz::Check(got.size() == expected, "the blocks hold " + std::to_string(got.size()) + " bytes of " +
                                              std::to_string(expected));
    }
    fuzz::Check(got.size() <= expected &&
                    std::equal(got.begin(), got.end(), stream.bytes.begin() + static_cast<std::ptrdiff_t>(kHeader)),
                "the blocks are not the file's bytes in order");
    fuzz::Check(!error || got.size() + kBlock > expected, "bytes before the failure were not delivered");
  }

  CloseImageFile();
  fuzz::Check(Image_fp == nullptr && stream.closes == 1,
              "the image stream closed " + std::to_string(stream.closes) + " times");
  return 0;
}
