// Collisions: frames whose check byte still matched although the line changed them. The record of
// what the PC sent must tell every change, loss and extra character apart from a frame as sent, and
// the TA must count (and log) exactly the changed frames that it acted on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "log.h"
#include "uart/uart_model.h"
#include "sent_record.h"
#include "support/bytes.h"
#include "support/sim_cases.h"
#include "ta.h"

namespace {

using support::Bytes;

TEST(SentRecord, AFrameMatchesOnlyWhatStartedInItsSpanExactly) {
  // Five characters sent 100 ns apart from t=1000: 10 20 30 40 50; then a pause, and 60 at 5000.
  sim::SentRecord sent;
  for (std::uint8_t i = 0; i < 5; ++i) sent.Add(1000 + 100u * i, static_cast<std::uint8_t>(10 * (i + 1)));
  sent.Add(5000, 60);
  const struct {
    const char* name;
    std::uint64_t first, last;
    Bytes bytes;
    bool matches;
  } cases[] = {
      {"the frame as sent", 1000, 1400, {10, 20, 30, 40, 50}, true},
      {"start times off by less than the slack", 1020, 1380, {10, 20, 30, 40, 50}, true},
      {"a byte changed", 1000, 1400, {10, 20, 31, 40, 50}, false},
      {"two changes that cancel in the sum", 1000, 1400, {10, 21, 29, 40, 50}, false},
      {"a byte lost on the way", 1000, 1400, {10, 20, 40, 50}, false},
      {"a byte more than was sent", 1000, 1400, {10, 20, 30, 30, 40, 50}, false},
      {"whatever started in the span, across a pause", 1300, 5000, {40, 50, 60}, true},
      {"a span in which nothing was sent", 2000, 3000, {}, true},
      {"a part of what was sent, as a whole frame", 1100, 1300, {10, 20, 30, 40}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sent.Matches(c.first, c.last, 50, c.bytes), c.matches);
  }
}

TEST(SentRecord, KeepsOnlyTheLastCharacters) {
  sim::SentRecord sent(3);
  for (std::uint8_t i = 0; i < 5; ++i) sent.Add(100u * i, i);
  EXPECT_TRUE(sent.Matches(200, 400, 10, {2, 3, 4}));
  EXPECT_TRUE(sent.Matches(0, 400, 10, {2, 3, 4}));  // the first two are forgotten
}

// A frame as the program builds it.
Bytes Frame(char code, std::uint16_t seq, const Bytes& data) {
  Bytes f = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
             static_cast<std::uint8_t>((data.size() + 6) >> 8), static_cast<std::uint8_t>(data.size() + 6)};
  f.insert(f.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : f) sum = static_cast<std::uint8_t>(sum + b);
  f.push_back(static_cast<std::uint8_t>(-sum));
  return f;
}

TEST(SimTaCollisions, ChangedFramesThatTheTaActsOnAreCountedAndMarked) {
  // A 'D' payload: Length 4, Location 0x400, four data bytes.
  const Bytes block = {0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x11, 0x22, 0x33, 0x44};
  const struct {
    const char* name;
    char code;
    bool as_sent;                 // what the host's check says
    bool refused;                 // a reply override makes the TA answer 'E' instead
    int counted;
    std::vector<std::uint32_t> locations;
  } cases[] = {
      {"a 'D' as sent", 'D', true, false, 0, {}},
      {"a changed 'D'", 'D', false, false, 1, {0x400}},
      {"a changed 'D' that the TA refuses", 'D', false, true, 0, {}},
      {"a changed 'H'", 'H', false, false, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Log log;
    sim::TaOptions o;
    o.start_in_recovery = true;
    if (c.refused) o.overrides.push_back(support::Override(sim::ReplyAction::kE, c.code));
    sim::Ta ta(o, &log);
    const Bytes frame = Frame(c.code, 7, c.code == 'D' ? block : Bytes{});
    std::uint64_t asked_first = 0, asked_last = 0;
    Bytes asked;
    ta.SetSentCheck([&](std::uint64_t first, std::uint64_t last, const Bytes& bytes) {
      asked_first = first;
      asked_last = last;
      asked = bytes;
      return c.as_sent;
    });
    const std::uint64_t char_ns = support::CharNs(7);
    std::uint64_t t = 1000000;
    for (std::uint8_t b : frame) {
      t += char_ns;
      ta.OnByte(b, 7, false, t);
    }
    EXPECT_EQ(asked, frame);  // the TA asks about the frame as it received it...
    EXPECT_EQ(asked_first, 1000000u);  // ...from the start of its first character
    EXPECT_EQ(asked_last, t - char_ns);  // to the start of its last
    EXPECT_EQ(ta.UndetectedCorruptions(), c.counted);
    EXPECT_EQ(ta.CorruptedLocations(), c.locations);
    const std::vector<sim::Entry> frames = log.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].corrupted, c.counted == 1);
    EXPECT_EQ(sim::Log::Describe(frames[0]).find("accepted CORRUPTED, the check byte still matched") != std::string::npos,
              c.counted == 1);
  }
}

}  // namespace
