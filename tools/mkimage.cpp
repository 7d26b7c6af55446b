// Writes a sample ROM image file: a 64-byte header beginning "FW", then deterministic pseudo-random
// image data whose bytes 8 to 11 hold the data's size, most significant byte first.
//
//   mkimage OUTPUT [DATA-BYTES [SEED]]     (default 311543 bytes: 300 KiB and some)
//   mkimage --help                         the usage, on standard output
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void PutField(std::vector<unsigned char>& header, std::size_t offset, std::size_t size, const char* text) {
  std::memset(&header[offset], ' ', size);
  std::memcpy(&header[offset], text, std::min(size, std::strlen(text)));
}

const char kUsage[] =
    "usage: mkimage OUTPUT [DATA-BYTES [SEED]]\n"
    "Writes a sample ROM image to OUTPUT: a 64-byte header beginning \"FW\", then DATA-BYTES bytes\n"
    "(default 311543) of image data made from SEED, whose bytes 8 to 11 hold their number.\n"
    "An OUTPUT that begins with '-' is written as ./-name.\n";

// A number as strtoul reads it, the whole argument; false for anything else.
bool Number(const char* text, unsigned long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 0);
  return text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An option it does not know is not a file name to write.
  unsigned long long size = 300 * 1024 + 4343, seed = 0x2545F4914F6CDD1DULL;
  if (argc < 2 || argc > 4 || argv[1][0] == '-' || (argc > 2 && !Number(argv[2], size)) ||
      (argc > 3 && !Number(argv[3], seed)) || size > 0xFFFFFFFFULL) {
    if (argc >= 2 && argv[1][0] == '-') std::fprintf(stderr, "mkimage: unknown option %s\n", argv[1]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::uint64_t state = seed;
  if (state == 0) state = 1;

  std::vector<unsigned char> header(64, 0);
  header[0] = 'F';
  header[1] = 'W';
  header[2] = 0x01;  // header revision level 1.0
  header[3] = 0x00;
  PutField(header, 4, 8, "V2.41.07");          // firmware revision level
  PutField(header, 12, 8, "V2.00.00");         // minimum firmware revision level
  PutField(header, 20, 16, "TA-S0-V120-2B");   // product code
  PutField(header, 36, 28, "sample image for the sim");

  std::vector<unsigned char> data(static_cast<std::size_t>(size));  // at most 0xFFFFFFFF: fits a 32-bit size_t
  for (unsigned char& b : data) {  // xorshift64*: the same bytes on every machine
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    b = static_cast<unsigned char>((state * 0x2545F4914F6CDD1DULL) >> 56);
  }
  for (int i = 0; i < 4 && 8 + i < static_cast<int>(size); ++i) {
    data[8 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (24 - 8 * i));
  }

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
                  std::fwrite(data.data(), 1, data.size(), out) == data.size();
  if (std::fclose(out) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
