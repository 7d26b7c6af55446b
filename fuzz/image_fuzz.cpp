// The image file reader: the opening and header test, then the blocks, from a file that the input
// describes. fopen is wrapped at link time (-Wl,--wrap=fopen, and fopen64), so that the program's
// own fopen gets either a stream that serves the input's bytes and may refuse to open, give short
// reads, or fail at any byte instead of ending; or a regular file in memory that the input may
// change while it is read.
//
// Input: a mode byte (bits 0-1: 0 the stream ends, 1 it fails at the offset, 2 it cannot be
// opened, 3 a regular file; bit 2: short reads; bit 3: a name of the input's own), the offset (2
// bytes, high first), the largest read (1 byte); with bit 3 the name's length and its bytes; for a
// regular file the change (3 bytes: before which read, what, how much); then the file's bytes. It
// checks:
//  - each outcome of the opening has its own message and result, and a good header is read whole;
//  - the blocks are the file's bytes from offset 64 on, in order, full blocks but the last;
//  - a failed read is reported as one, never taken for the end of the image, and everything
//    before it was delivered;
//  - a regular file changed in place, grown or cut while it is read: the read after the change, or
//    the last check before the end, fails with its message; no block holds a byte that was not
//    the file's when it was opened, nor a byte past its length then;
//  - every message that names the file shows its name without a control character, and an
//    ordinary name byte for byte;
//  - the size field is bytes 8 to 11 of the data, high first;
//  - the file is closed once, at the end.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr std::size_t kNameMost = 40;  // the most name bytes taken from the input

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
bool regular = false;  // the image is a regular file in memory, `file`
int file = -1;
std::string path;      // the image path the program is given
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

extern "C" FILE* __wrap_fopen(const char* name, const char* mode) {
  return name == path ? Open(name, mode) : __real_fopen(name, mode);
}

extern "C" FILE* __wrap_fopen64(const char* name, const char* mode) {
  return name == path ? Open(name, mode) : __real_fopen64(name, mode);
}

static FILE* Open(const char*, const char* mode) {
  ++opens;
  fuzz::Check(std::strcmp(mode, "rb") == 0, std::string("the image opened with mode ") + mode);
  if (refuse_open) {
    errno = ENOENT;
    return nullptr;
  }
  if (regular) return fdopen(file, "rb");
  cookie_io_functions_t io = {StreamRead, nullptr, nullptr, StreamClose};
  return fopencookie(&stream, "rb", io);
}

// A change to the regular file, made before one of its reads.
struct Change {
  enum Kind { kInPlace, kGrown, kCut, kNone } kind = kNone;
  std::size_t before_read = 0;  // the read (0 for the first block) it comes before
  std::uint8_t amount = 0;
};

// Makes `change` to the file, whose bytes are `bytes`: its modification time always moves, by a
// whole second or more, so the change shows whatever the file system's clock tick.
void Make(const Change& change, const std::vector<std::uint8_t>& bytes) {
  if (change.kind == Change::kNone) return;
  struct stat st {};
  fuzz::Check(fstat(file, &st) == 0, "cannot look at the image file");
  bool done = true;
  switch (change.kind) {
    case Change::kInPlace: {
      const std::uint8_t b = static_cast<std::uint8_t>(change.amount ^ 0x5A);
      const off_t at = bytes.empty() ? 0 : static_cast<off_t>(change.amount % bytes.size());
      done = pwrite(file, &b, 1, at) == 1;
      break;
    }
    case Change::kGrown: {
      const std::vector<std::uint8_t> more(1 + change.amount, change.amount);
      done = pwrite(file, more.data(), more.size(), st.st_size) == static_cast<ssize_t>(more.size());
      break;
    }
    case Change::kCut:
      done = ftruncate(file, st.st_size > change.amount ? st.st_size - 1 - change.amount : 0) == 0;
      break;
    case Change::kNone:
      break;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 1 + change.amount % 7, st.st_mtim.tv_nsec}};
  fuzz::Check(done && futimens(file, times) == 0, "cannot change the image file");
}

bool Plain(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// `said` is `before`, the image path as the program shows it, and `after`: the path with no
// control character left in it (C0, DEL, C1 in UTF-8), byte for byte when it is plain text.
bool Named(const std::string& said, const std::string& before, const std::string& after) {
  if (said.size() < before.size() + after.size() || said.compare(0, before.size(), before) != 0 ||
      said.compare(said.size() - after.size(), after.size(), after) != 0) {
    return false;
  }
  const std::string shown = said.substr(before.size(), said.size() - before.size() - after.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    const auto next = i + 1 < shown.size() ? static_cast<unsigned char>(shown[i + 1]) : 0;
    if (c < 0x20 || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F)) return false;
  }
  return Plain(path) ? shown == path : shown.size() >= path.size();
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
  regular = (mode & 3) == 3;
  stream.fail_at = static_cast<std::size_t>(in.Byte()) << 8;
  stream.fail_at |= in.Byte();
  stream.chunk = (mode & 4) && !regular ? 1 + in.Number(255) : 0;
  path = kPath;
  if (mode & 8) {
    // A name of the input's own, in the current folder, that names no file.
    path = "fuzz-image-";
    for (std::uint8_t c : in.Bytes(in.Number(kNameMost + 1))) path += c == '/' || c == 0 ? '_' : static_cast<char>(c);
  }
  Change change;
  if (regular) {
    change.before_read = in.Number(6);
    change.kind = static_cast<Change::Kind>(in.Number(4));
    change.amount = in.Byte();
  }
  stream.bytes = in.Rest();
  opens = 0;
  if (regular) {
    file = memfd_create("fuzz-image", 0);
    fuzz::Check(file >= 0 && write(file, stream.bytes.data(), stream.bytes.size()) == static_cast<ssize_t>(stream.bytes.size()) &&
                    lseek(file, 0, SEEK_SET) == 0,
                "cannot make the image file");
  }

  std::strcpy(Image_file, path.c_str());
  Image_fp = nullptr;
  captured->Take();
  const int opened = OpenImageFile();
  const std::string printed = captured->Take();
  fuzz::Check(opens == 1, "the image file opened " + std::to_string(opens) + " times");

  const std::size_t available = stream.fail ? std::min(stream.fail_at, stream.bytes.size()) : stream.bytes.size();
  if (refuse_open) {
    fuzz::Check(!opened && Named(printed, "Could not open ROM image file [", "]!\n\n"),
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
    bool first = true, error = false, changed = false;
    for (std::size_t read = 0;; ++read) {
      if (read == change.before_read) {
        Make(change, stream.bytes);
        changed = change.kind != Change::kNone;
      }
      std::vector<std::uint8_t> block(kBlock);  // exactly the block's room: a write past it is caught
      std::size_t length = kBlock + 1;
      const int ok = ReadImageBlock(block.data(), block.size(), &length);
      const std::string said = captured->Take();
      if (changed) {
        fuzz::Check(!ok && Named(said, "ROM image file [", "] changed while it was read!\n\n"),
                    "a block read after the file changed: " + fuzz::Shown(said));
        break;
      }
      if (!ok) {
        fuzz::Check(Named(said, "Error reading ROM image file [", "]!\n\n"),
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
      if (length < kBlock) {
        // The check before the end: the file as it was opened, or its message.
        if (change.before_read > read) {
          Make(change, stream.bytes);
          changed = change.kind != Change::kNone;
        }
        const int unchanged = ImageFileUnchanged();
        const std::string told = captured->Take();
        fuzz::Check(changed ? !unchanged && Named(told, "ROM image file [", "] changed while it was read!\n\n")
                            : unchanged && told.empty(),
                    "the end of a file " + std::string(changed ? "changed" : "unchanged") + ": " + fuzz::Shown(told));
        break;
      }
    }
    fuzz::Check(error == fails, error ? "a read error where the file ended" : "a failed read taken for the end");
    const std::size_t expected = available - kHeader;
    if (changed) {
      fuzz::Check(got.size() == std::min(expected, change.before_read * kBlock),
                  "blocks delivered after the file changed");
    } else if (!error) {
      fuzz::Check(got.size() == expected, "the blocks hold " + std::to_string(got.size()) + " bytes of " +
                                              std::to_string(expected));
    }
    fuzz::Check(got.size() <= expected &&
                    std::equal(got.begin(), got.end(), stream.bytes.begin() + static_cast<std::ptrdiff_t>(kHeader)),
                "the blocks are not the file's bytes in order");
    fuzz::Check(!error || got.size() + kBlock > expected, "bytes before the failure were not delivered");
  }

  CloseImageFile();
  if (regular) {
    const bool closed = fcntl(file, F_GETFD) < 0;
    if (!closed) close(file);
    fuzz::Check(Image_fp == nullptr && closed, "the image file left open");
    return 0;
  }
  fuzz::Check(Image_fp == nullptr && stream.closes == 1,
              "the image stream closed " + std::to_string(stream.closes) + " times");
  return 0;
}
