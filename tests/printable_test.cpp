// Names shown as text: control characters become \xNN, everything else stays byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "text/printable.h"

namespace {

// Passes names through text::Printable and compares bytes, covering ASCII controls, DEL and the C1
// range 0x80 to 0x9F, both as single bytes and encoded in UTF-8. A byte in that range is kept when
// it belongs to a complete printable character, as 0x82 does in the euro sign, and escaped when
// the sequence is cut short.
TEST(Printable, ControlCharactersAreEscapedAndOrdinaryNamesKept) {
  const struct {
    const char* name;
    // Backslashes are not escaped, so the output cannot be turned back: a typed \x0A looks the
    // same as an escaped line feed.
    std::string in, out;
  } cases[] = {
      {"an ordinary path", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
      {"a backslash", "a\\x0Ab", "a\\x0Ab"},
      {"letters beyond ASCII", "bilde-\xc3\xa6\xc3\xb8\xc3\xa5 \xe2\x82\xac \xf0\x9f\x93\x9f", "bilde-\xc3\xa6\xc3\xb8\xc3\xa5 \xe2\x82\xac \xf0\x9f\x93\x9f"},
      {"line feed, carriage return, tab", "a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"an escape sequence and a bell", "\x1b]0;title\x07\x1b[2J", "\\x1B]0;title\\x07\\x1B[2J"},
      {"a zero byte and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"C1 controls in UTF-8", "\xc2\x9b" "31m \xc2\x80 \xc2\x9f", "\\xC2\\x9B31m \\xC2\\x80 \\xC2\\x9F"},
      {"the first letter after the C1 controls", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
      {"C1 controls as single bytes", "\x9b" "0m\x85", "\\x9B0m\\x85"},
      {"other bytes that are no UTF-8", "caf\xe9 \xff", "caf\xe9 \xff"},
      {"a sequence cut short by a control", "\xe2\x82\n", "\xe2\\x82\\x0A"},
      {"an overlong encoding of a control", "\xc0\x8a", "\xc0\\x8A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::Printable(c.in), c.out);
  }
}

}  // namespace
