// The decoding of a marked tty receive stream, whole and split at every point.
#include "platform/linux/tty_parmrk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uart/uart.h"

namespace {

using platform::ParmrkDecoder;
using platform::ReceivedChar;

// One decoder takes both pieces, so a mark cut at the split must survive between the calls. The
// split may be at most the stream's size, or the unsigned subtraction wraps. Each stream must end
// on a whole mark for the last check to hold.
std::vector<ReceivedChar> DecodeInPieces(const std::string& stream, std::size_t split) {
  ParmrkDecoder decoder;
  std::vector<ReceivedChar> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(stream.data());
  decoder.Feed(p, split, out);
  decoder.Feed(p + split, stream.size() - split, out);
  EXPECT_FALSE(decoder.Partial());
  return out;
}

struct Case {
  const char* what;
  std::string stream;
  std::vector<ReceivedChar> chars;
};

// The lengths are spelled out because a string built from the bare literal would stop at its first
// NUL. Pairing runs left to right: in the last stream, 377 377 377 0 z is an escaped 0xFF, then z
// with a framing error.
const std::vector<Case> kCases = {
    {"plain bytes", std::string("AB\0C", 4), {{'A', 0}, {'B', 0}, {0, 0}, {'C', 0}}},
    {"escaped 0xFF", std::string("\377\377", 2), {{0xFF, 0}}},
    {"two 0xFF in a row", std::string("\377\377\377\377", 4), {{0xFF, 0}, {0xFF, 0}}},
    {"break", std::string("\377\0\0", 3), {{0, UART_LSR_BI}}},
    {"framing error", std::string("\377\0X", 3), {{'X', UART_LSR_FE}}},
    {"framing error on 0xFF", std::string("\377\000\377", 3), {{0xFF, UART_LSR_FE}}},
    {"a reply with 0xFF sequence bytes",
     std::string("K\377\377\377\377\0", 6),
     {{'K', 0}, {0xFF, 0}, {0xFF, 0}, {0, 0}}},
    {"marks among data",
     std::string("a\377\0\0b\377\377\377\0zc", 11),
     {{'a', 0}, {0, UART_LSR_BI}, {'b', 0}, {0xFF, 0}, {'z', UART_LSR_FE}, {'c', 0}}},
};

// Both ends count as splits, so a 3-byte break is fed as 0+3, 1+2, 2+1 and 3+0 bytes.
TEST(ParmrkDecoder, DecodesEveryMarkWhereverTheReadsSplitIt) {
  for (const Case& c : kCases) {
    for (std::size_t split = 0; split <= c.stream.size(); ++split) {
      EXPECT_EQ(DecodeInPieces(c.stream, split), c.chars) << c.what << ", split after " << split;
    }
  }
}

// After 0xFF 0x00 the third byte still decides: zero means a break, anything else a framing error
// on that byte.
TEST(ParmrkDecoder, HoldsAnUnfinishedMarkOneByteAtATime) {
  ParmrkDecoder decoder;
  std::vector<ReceivedChar> out;
  const std::uint8_t mark[] = {0xFF, 0x00, 'Q'};
  decoder.Feed(mark, 1, out);
  EXPECT_TRUE(decoder.Partial());
  decoder.Feed(mark + 1, 1, out);
  EXPECT_TRUE(decoder.Partial());
  EXPECT_TRUE(out.empty());
  decoder.Feed(mark + 2, 1, out);
  EXPECT_FALSE(decoder.Partial());
  EXPECT_EQ(out, (std::vector<ReceivedChar>{{'Q', UART_LSR_FE}}));
}

}  // namespace
