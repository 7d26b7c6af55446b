// The link's counters: the replies counted by their code, and the transfer's time and line capacity
// across rate changes, with the figures worked out by hand.
#include <gtest/gtest.h>

#include "linkstats.h"
#include "settings.h"

namespace {

TEST(LinkStats, EachReplyCodeCountsWhereTheSummaryLooksForIt) {
  const struct {
    char code;
    long asked_again, refused, bad_replies, no_replies;
  } cases[] = {
      {'K', 0, 0, 0, 0}, {'S', 1, 0, 0, 0}, {'E', 0, 1, 0, 0}, {'U', 0, 1, 0, 0},
      {'#', 0, 0, 1, 0}, {'*', 0, 0, 0, 1}, {'X', 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.code));
    ResetLinkStats();
    CountReply(AsReply(c.code));
    CountReply(AsReply(c.code));
    EXPECT_EQ(linkstats.asked_again, 2 * c.asked_again);
    EXPECT_EQ(linkstats.refused, 2 * c.refused);
    EXPECT_EQ(linkstats.bad_replies, 2 * c.bad_replies);
    EXPECT_EQ(linkstats.no_replies, 2 * c.no_replies);
    EXPECT_EQ(linkstats.frames, 0);
  }
}

TEST(LinkStats, TheLineIsCountedAtTheRateInForceOnlyWhileTheImageGoesOut) {
  ResetLinkStats();
  RateChanges(1000000, 7, 19200);  // before the transfer: not counted
  EXPECT_EQ(linkstats.line_bytes, 0);
  EXPECT_EQ(linkstats.download_started, FALSE);

  TransferBegins(5000000, 7);
  EXPECT_EQ(linkstats.download_started, TRUE);
  EXPECT_EQ(linkstats.top_rate, 7);
  RateChanges(6000000, 7, 19200);    // 1 s at 19200 bit/s: 1920 characters
  RateChanges(6500000, 10, 115200);  // 0.5 s at 115200 bit/s: 5760
  RateChanges(6500000, 9, 57600);    // no time at 57600 bit/s: the rate still shows in top_rate? no
  TransferEnds(8500000, 1, 300);     // 2 s at 300 bit/s: 60
  EXPECT_DOUBLE_EQ(linkstats.line_bytes, 1920 + 5760 + 60);
  EXPECT_EQ(linkstats.top_rate, 10);
  EXPECT_EQ(linkstats.download_us, 3500000u);

  RateChanges(9500000, 1, 300);  // after the transfer: not counted
  EXPECT_DOUBLE_EQ(linkstats.line_bytes, 1920 + 5760 + 60);
}

TEST(LinkStats, AResetZeroesTheRecordAndStopsATransferStillTimed) {
  ResetLinkStats();
  TransferBegins(0, 10);
  CountReply(REPLY_AGAIN);
  linkstats.frames = 3;
  ResetLinkStats();
  RateChanges(1000000, 10, 115200);
  EXPECT_EQ(linkstats.line_bytes, 0);
  EXPECT_EQ(linkstats.asked_again, 0);
  EXPECT_EQ(linkstats.frames, 0);
  EXPECT_EQ(linkstats.download_started, FALSE);
  EXPECT_EQ(linkstats.top_rate, 0);
}

}  // namespace
