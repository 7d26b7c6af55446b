// The simulated TA, driven byte by byte: bad frames must be refused, and its judgement of the flash
// must be honest, since every whole-run test believes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "uart/uart_model.h"
#include "support/bytes.h"
#include "ta.h"

namespace {

using support::Bytes;

Bytes Frame(char code, std::uint16_t seq, const Bytes& data) {
  Bytes f = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(seq >> 8),
             static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>((data.size() + 6) >> 8),
             static_cast<std::uint8_t>(data.size() + 6)};
  f.insert(f.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : f) sum = static_cast<std::uint8_t>(sum + b);
  f.push_back(static_cast<std::uint8_t>(-sum));
  return f;
}

Bytes Block(std::uint32_t location, const Bytes& image, std::size_t offset, std::size_t n) {
  Bytes d = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
             static_cast<std::uint8_t>(location >> 24), static_cast<std::uint8_t>(location >> 16),
             static_cast<std::uint8_t>(location >> 8), static_cast<std::uint8_t>(location)};
  d.insert(d.end(), image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + n));
  return d;
}

// A TA in recovery mode (packet protocol at 19200 bit/s) fed at that rate, its replies collected.
class TaDriver {
 public:
  explicit TaDriver(sim::TaOptions o = StartInRecovery()) : ta_(o) {}
  static sim::TaOptions StartInRecovery() {
    sim::TaOptions o;
    o.start_in_recovery = true;
    return o;
  }

  // Feeds the bytes back to back, then lets the line stay quiet for `quiet_ns`; returns what the
  // TA sent meanwhile.
  Bytes Feed(const Bytes& bytes, std::uint64_t quiet_ns = 100000000) {
    const std::uint64_t char_ns = platform::UartModel::CharTimeNs(6);
    for (std::uint8_t b : bytes) {
      now_ += char_ns;
      ta_.OnByte(b, ta_.RateIndex(), false, now_);
      Drain();
    }
    const std::uint64_t until = now_ + quiet_ns;
    while (ta_.NextWakeNs() <= until) {
      now_ = ta_.NextWakeNs();
      ta_.OnTime(now_);
      Drain();
    }
    now_ = until;
    Bytes out;
    out.swap(sent_);
    return out;
  }
  sim::Ta& ta() { return ta_; }

 private:
  void Drain() {
    while (ta_.HasOutput()) {
      const sim::TaOutput o = ta_.PopOutput();
      sent_.insert(sent_.end(), o.bytes.begin(), o.bytes.end());
      ta_.OutputDone(now_);
    }
  }
  sim::Ta ta_;
  std::uint64_t now_ = 0;
  Bytes sent_;
};

Bytes Reply(char code, std::uint16_t seq) {
  return {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(seq >> 8),
          static_cast<std::uint8_t>(seq), 0};
}

TEST(SimTa, BadFramesAreAnsweredSAndTheNextGoodFrameIsTaken) {
  const Bytes hello = Frame('H', 7, {});
  Bytes bad_check = hello;
  bad_check[5] ^= 0x01;  // the check byte
  Bytes bad_byte = hello;
  bad_byte[2] ^= 0x10;  // the sequence number, so the sum no longer fits
  Bytes short_of_one = Frame('H', 7, {0x00});
  short_of_one.pop_back();  // the check byte never arrives
  Bytes bad_length = {0x48, 0x00, 0x07, 0xFF, 0xFF, 0x00, 0x00};

  struct Case {
    const char* what;
    Bytes frame;
    Bytes reply;
  } cases[] = {
      {"good", hello, Reply('K', 7)},
      {"bad check byte", bad_check, Reply('S', 7)},
      {"changed byte", bad_byte, Reply('S', 0x17)},
      {"a byte short, at the silence", short_of_one, Reply('S', 7)},
      {"length out of range, at the silence", bad_length, Reply('S', 7)},
      {"header incomplete: dropped unanswered", {0x48, 0x00}, {}},
  };
  for (const Case& c : cases) {
    TaDriver d;
    EXPECT_EQ(d.Feed(c.frame), c.reply) << c.what;
    EXPECT_EQ(d.Feed(Frame('H', 8, {})), Reply('K', 8)) << "after " << c.what;
  }
}

// A frame with a pause after its header: dropped ('S') once the pause reaches the silence, taken
// whole otherwise. At 19200 bit/s the 16 character times are 8.3 ms; a floor only lengthens that.
TEST(SimTa, TheGapFloorLengthensTheSilenceThatDropsAFrame) {
  const Bytes hello = Frame('H', 7, {});
  const Bytes header(hello.begin(), hello.begin() + 5);
  const Bytes rest(hello.begin() + 5, hello.end());
  const struct {
    std::uint64_t floor_ns, pause_ns;
    bool dropped;
  } cases[] = {
      {0, 10000000, true},
      {1000000, 5000000, false},
      {200000000, 199999999, false},
      {200000000, 200000000, true},
  };
  for (const auto& c : cases) {
    sim::TaOptions o = TaDriver::StartInRecovery();
    o.gap_floor_ns = c.floor_ns;
    TaDriver d(o);
    const Bytes at_pause = d.Feed(header, c.pause_ns);
    const Bytes after = d.Feed(rest);
    SCOPED_TRACE(std::to_string(c.floor_ns) + " ns floor, " + std::to_string(c.pause_ns) + " ns pause");
    EXPECT_EQ(at_pause, c.dropped ? Reply('S', 7) : Bytes());
    if (!c.dropped) {
      EXPECT_EQ(after, Reply('K', 7));
    }
  }
}

TEST(SimTa, FlashHoldsOnlyTheExactImage) {
  Bytes image(2500);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  Bytes wrong_byte = image;
  wrong_byte[1500] ^= 0x01;
  Bytes one_more = image;
  one_more.push_back(0x5A);

  struct Case {
    const char* what;
    Bytes sent;           // image data sent in 1024-byte blocks
    bool skip_second;     // leave out the block at 1024
    bool holds;           // FlashHolds(image)
    bool complete;        // the TA thinks it has a whole image
  } cases[] = {
      {"exact", image, false, true, true},
      {"one byte wrong", wrong_byte, false, false, true},
      {"one byte more", one_more, false, false, true},
      {"a block missing", image, true, false, false},
  };
  for (const Case& c : cases) {
    TaDriver d;
    std::uint16_t seq = 1;
    for (std::size_t off = 0;; off += 1024) {
      const std::size_t n = std::min<std::size_t>(1024, c.sent.size() - off);
      if (!(c.skip_second && off == 1024)) {
        ASSERT_EQ(d.Feed(Frame('D', seq, Block(static_cast<std::uint32_t>(off), c.sent, off, n))),
                  Reply('K', seq))
            << c.what;
      }
      ++seq;
      if (n < 1024) break;
    }
    EXPECT_EQ(d.ta().FlashHolds(image), c.holds) << c.what;
    EXPECT_EQ(d.ta().FlashHolds(c.sent), !c.skip_second) << c.what;
    EXPECT_EQ(d.Feed(Frame('R', seq, {})), Reply('K', seq)) << c.what;
    EXPECT_EQ(d.ta().mode(), c.complete ? sim::TaMode::kCommand : sim::TaMode::kRecovery) << c.what;
  }
}

// A new download session erases the flash first: an image shorter than what the flash held before
// leaves no old bytes behind it.
TEST(SimTa, NewSessionErasesTheOldContents) {
  TaDriver d;
  const Bytes big(2048, 0x11), small(100, 0x22);
  d.Feed(Frame('D', 1, Block(0, big, 0, 1024)));
  d.Feed(Frame('D', 2, Block(1024, big, 1024, 1024)));
  d.Feed(Frame('R', 3, {}));
  ASSERT_EQ(d.ta().mode(), sim::TaMode::kRecovery);  // no short block came: incomplete
  EXPECT_EQ(d.Feed(Frame('D', 4, Block(0, small, 0, 100))), Reply('K', 4));
  EXPECT_TRUE(d.ta().FlashHolds(small));
  EXPECT_TRUE(d.ta().FlashComplete());
}

}  // namespace
