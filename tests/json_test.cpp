// The JSON writer: members in order, numbers as given, and strings that stay valid JSON whatever
// bytes they hold (an image header's fields are raw bytes).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "observe/json.h"

namespace {

using observe::JsonObject;
using observe::JsonQuoted;

// Builds small objects through chained calls and compares the finished text character for
// character, so spacing, order and escaping are all pinned. Each adding call returns something
// that takes the next call, and Text() renders what was gathered, nested objects included.
TEST(Json, MembersInTheOrderAddedOnOneLine) {
  JsonObject header;
  header.String("hid", "FW").Integer("h_rev_level", 258);
  JsonObject o;
  // Number writes six decimals unless a third argument sets the count: 1.5 becomes 1.500000, and
  // 0.25 with 3 becomes 0.250.
  o.Bool("ok", true).Bool("noisy", false).Integer("exit_status", -1).Number("seconds", 1.5).Number("share", 0.25, 3);
  o.Null("none").Object("header", header).Object("empty", JsonObject());
  EXPECT_EQ(o.Text(),
            "{\"ok\": true, \"noisy\": false, \"exit_status\": -1, \"seconds\": 1.500000, \"share\": 0.250, "
            "\"none\": null, \"header\": {\"hid\": \"FW\", \"h_rev_level\": 258}, \"empty\": {}}");
}

// Members are merged flat, not nested, and an empty side on either end leaves no stray comma.
TEST(Json, MembersOfAnotherObjectFollowInTheirOrder) {
  JsonObject ending;
  ending.Integer("exit_status", 1).String("ended", "reboot");
  EXPECT_EQ(JsonObject().Bool("a", true).Members(ending).Integer("z", 2).Text(),
            "{\"a\": true, \"exit_status\": 1, \"ended\": \"reboot\", \"z\": 2}");
  EXPECT_EQ(JsonObject().Members(ending).Text(), "{\"exit_status\": 1, \"ended\": \"reboot\"}");
  EXPECT_EQ(JsonObject().Bool("a", true).Members(JsonObject()).Text(), "{\"a\": true}");
}

TEST(Json, ListsOfStringsAndObjects) {
  JsonObject port;
  port.String("device", "/dev/ttyS0").Strings("facts", {"UART 16550A", "a \"quoted\" name"});
  EXPECT_EQ(JsonObject().Objects("ports", {port, JsonObject()}).Strings("none", {}).Objects("no", {}).Text(),
            "{\"ports\": [{\"device\": \"/dev/ttyS0\", \"facts\": [\"UART 16550A\", \"a \\\"quoted\\\" name\"]}, {}], "
            "\"none\": [], \"no\": []}");
}

// JSON has no NaN or infinity, so null keeps the text parseable.
TEST(Json, ANumberThatIsNotFiniteIsNull) {
  EXPECT_EQ(JsonObject().Number("a", std::nan("")).Number("b", HUGE_VAL).Text(), "{\"a\": null, \"b\": null}");
}

// Bytes from 0x7F up are escaped singly: C3 A9 gives two escapes, not one letter.
TEST(Json, StringsAreEscapedByteForByte) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text", "\"plain text\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"\r\n\t", "\"\\r\\n\\t\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\x01\x1F\x7F", "\"\\u0001\\u001F\\u007F\""},
      {"\xC3\xA9\xFF", "\"\\u00C3\\u00A9\\u00FF\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonQuoted(c.in), c.out) << c.out;
  EXPECT_EQ(JsonObject().String("k\"ey", "v").Text(), "{\"k\\\"ey\": \"v\"}");
}

}  // namespace
