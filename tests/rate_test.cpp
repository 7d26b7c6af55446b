// Link reset, rate change, rate profiling and recovery against the simulated TA: what is printed,
// which frames go out at which rate, the breaks, and the rate both ends are left at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sim_cases.h"
#include "support/sim_session.h"

namespace {

using sim::ReplyAction;
using sim::ReplyOverride;
using support::Override;
using support::Ms;
using support::SentFrame;

sim::SimOptions WithOverrides(std::vector<ReplyOverride> overrides) {
  sim::SimOptions o;
  o.ta.overrides = std::move(overrides);
  return o;
}

// The codes of `frames`, each followed by the rate index it went out at: "B7 H10 T10".
std::string CodesAndRates(const std::vector<SentFrame>& frames) {
  std::string out;
  for (const SentFrame& f : frames) {
    if (!out.empty()) out += ' ';
    out += f.code();
    out += std::to_string(f.rate_index);
  }
  return out;
}

class RateProfiling : public support::SimSession {
 protected:
  int Profile() {
    memset(&ROMData, 0xEE, sizeof ROMData);  // whatever the last block left there
    return Call([] { return FindBaudrate(); });
  }
};

// --- Profiling on a line that carries the rate asked for ---

TEST_F(RateProfiling, CleanLineEndsAtMaxbaudWithSixTestPackets) {
  struct Case {
    int top;
    const char* printed;
    const char* frames;
  } cases[] = {
      {10, "Testing COM port at 115200 baud....\rCOM port set to 115200 baud.             \n\n",
       "B7 H10 T10 T10 T10 T10 T10 T10"},
      {6, "Testing COM port at 9600 baud....\rCOM port set to 9600 baud.             \n\n",
       "B7 H6 T6 T6 T6 T6 T6 T6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    StartInRecovery({}, c.top);
    EXPECT_EQ(Profile(), TRUE);
    EXPECT_EQ(printed, c.printed);
    const std::vector<SentFrame> frames = SentFrames();
    EXPECT_EQ(CodesAndRates(frames), c.frames);
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[0].bytes[5], c.top) << "rate index in the 'B'";
    EXPECT_TRUE(Breaks().empty());
    ExpectBothEndsAt(c.top);
    EXPECT_EQ(maxbaud, c.top);

    // The 'H' at the new rate follows the 'B' reply after 1000 delay units.
    const std::vector<sim::Entry> replies = s->log().Replies();
    ASSERT_FALSE(replies.empty());
    EXPECT_NEAR(Ms(frames[1].at_ns - replies[0].end_ns), 1500.0, 0.1);
  }
}

TEST_F(RateProfiling, TestPacketsCarryTheTestPattern) {
  StartInRecovery({}, 10);
  ASSERT_EQ(Profile(), TRUE);
  const std::vector<SentFrame> frames = SentFrames();
  ASSERT_EQ(frames.size(), 8u);
  // Length 1024, Location 01 02 03 04, then the values 0 to 255 four times over.
  std::vector<std::uint8_t> payload = {0x04, 0x00, 0x01, 0x02, 0x03, 0x04};
  for (int i = 0; i < 1024; i++) payload.push_back(static_cast<std::uint8_t>(i % 256));
  for (std::size_t n = 2; n < 8; n++) {
    SCOPED_TRACE(n);
    const SentFrame& t = frames[n];
    ASSERT_EQ(t.bytes.size(), 1036u);
    EXPECT_EQ(t.bytes[3], 0x04);  // frame length 1036
    EXPECT_EQ(t.bytes[4], 0x0C);
    EXPECT_EQ(std::vector<std::uint8_t>(t.bytes.begin() + 5, t.bytes.end() - 1), payload);
  }
}

// --- The top rate fails; 57600 carries ---

TEST_F(RateProfiling, TopRateFailsThenSearchSettlesOnTheNextLower) {
  struct Case {
    const char* name;
    sim::SimOptions options;
    const char* at_top;     // what went out at 115200 before the reset
    // The wait for a reply that never comes, from the last frame's end to the break. The budget
    // starts once the last character is handed over, two character times before it has left:
    // 0.17 ms at 115200 bit/s, 1.04 ms at 19200.
    double unanswered_ms;
  } cases[] = {
      {"TA refuses 'T' at 115200 with 'E'", WithOverrides({Override(ReplyAction::kE, 'T', 10)}), "B7 H10 T10", 0},
      {"TA asks for every 'T' at 115200 again", WithOverrides({Override(ReplyAction::kS, 'T', 10)}),
       "B7 H10 T10 T10 T10 T10 T10", 0},
      {"TA does not answer 'T' at 115200", WithOverrides({Override(ReplyAction::kSilence, 'T', 10)}),
       "B7 H10 T10", 5000 - 0.17},
      {"TA does not answer the 'B' for 115200", WithOverrides({Override(ReplyAction::kSilence, 'B', 7)}), "B7",
       2000 - 1.04},
      {"TA takes the 'B' but misses the 'H' at 115200", WithOverrides({Override(ReplyAction::kSilence, 'H', 10)}),
       "B7 H10", 2000 - 0.17},
      {"line carries nothing above 57600", {}, "B7 H10 H10 H10 H10 H10", 0},
  };
  cases[5].options.line.clean_rate_index = 9;
  cases[5].options.line.over_rate_error = 1.0;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartInRecovery(c.options, 10);
    EXPECT_EQ(Profile(), TRUE);
    EXPECT_EQ(printed,
              "Testing COM port at 115200 baud....\r"
              "Testing COM port at 57600 baud....\r"
              "COM port set to 57600 baud.             \n\n");
    const std::vector<sim::Entry> breaks = Breaks();
    ASSERT_EQ(breaks.size(), 1u) << "one reset";
    EXPECT_NEAR(Ms(breaks[0].end_ns - breaks[0].start_ns), 7.5, 0.01);
    EXPECT_TRUE(breaks[0].reset);

    std::vector<SentFrame> before, after;
    for (const SentFrame& f : SentFrames()) (f.at_ns < breaks[0].start_ns ? before : after).push_back(f);
    EXPECT_EQ(CodesAndRates(before), c.at_top);
    if (c.unanswered_ms > 0) {
      const std::vector<sim::Entry> frames = s->log().Frames();
      const sim::Entry* last = nullptr;
      for (const sim::Entry& f : frames) {
        if (f.end_ns < breaks[0].start_ns) last = &f;
      }
      ASSERT_NE(last, nullptr);
      EXPECT_NEAR(Ms(breaks[0].start_ns - last->end_ns), c.unanswered_ms, 0.05);
    }
    // The reset's 'H', then the 'B' for 57600 at 300 bit/s, then the test at 57600.
    EXPECT_EQ(CodesAndRates(after), "H1 B1 H9 T9 T9 T9 T9 T9 T9");
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[1].bytes[5], 9) << "rate index in the 'B'";
    EXPECT_NEAR(Ms(after[0].at_ns - breaks[0].end_ns), 1500.0, 0.1) << "pause after the break";
    ExpectBothEndsAt(9);
    EXPECT_EQ(maxbaud, 10);
  }
}

TEST_F(RateProfiling, MaxbaudOneTestsOnlyThreeHundred) {
  StartInRecovery({}, 1);
  EXPECT_EQ(Profile(), TRUE);
  EXPECT_EQ(printed, "Testing COM port at 300 baud....\rCOM port set to 300 baud.             \n\n");
  // The 'B' asking for rate index 1 goes out at the rate then in force.
  const std::vector<SentFrame> frames = SentFrames();
  EXPECT_EQ(CodesAndRates(frames), "B7 H1 T1 T1 T1 T1 T1 T1");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].bytes[5], 1);
  EXPECT_TRUE(Breaks().empty());
  ExpectBothEndsAt(1);
  EXPECT_EQ(maxbaud, 1);
}

// --- Failures ---

TEST_F(RateProfiling, EveryRateFailingIsTriedOnceFromTheTopDown) {
  StartInRecovery(WithOverrides({Override(ReplyAction::kE, 'T')}), 10);
  EXPECT_EQ(Profile(), FALSE);
  EXPECT_EQ(printed,
            "Testing COM port at 115200 baud....\r"
            "Testing COM port at 57600 baud....\r"
            "Testing COM port at 38400 baud....\r"
            "Testing COM port at 19200 baud....\r"
            "Testing COM port at 9600 baud....\r"
            "Testing COM port at 4800 baud....\r"
            "Testing COM port at 2400 baud....\r"
            "Testing COM port at 1200 baud....\r"
            "Testing COM port at 600 baud....\r"
            "Testing COM port at 300 baud....\r"
            "\n\nUnable to establish reliable communications with TA!\n\n");
  EXPECT_EQ(CodesAndRates(SentFrames()),
            "B7 H10 T10 H1 B1 H9 T9 H1 B1 H8 T8 H1 B1 H7 T7 H1 B1 H6 T6 H1 B1 H5 T5 H1 "
            "B1 H4 T4 H1 B1 H3 T3 H1 B1 H2 T2 H1 B1 H1 T1 H1");
  EXPECT_EQ(Breaks().size(), 10u) << "one reset per rate";
  ExpectBothEndsAt(1);
  EXPECT_EQ(maxbaud, 10);
}

TEST_F(RateProfiling, FailedResetAfterATestPacketEndsTheSearchAtOnce) {
  StartInRecovery(
      WithOverrides({Override(ReplyAction::kE, 'T', 10), Override(ReplyAction::kSilence, 'H', 1)}), 10);
  EXPECT_EQ(Profile(), FALSE);
  EXPECT_EQ(printed, "Testing COM port at 115200 baud....\r\n\nUnable to Re-establish communications with TA!\n\n");
  EXPECT_EQ(CodesAndRates(SentFrames()), "B7 H10 T10 H1 H1 H1") << "three tries, then no 'B' for 57600";
  const std::vector<sim::Entry> breaks = Breaks();
  ASSERT_EQ(breaks.size(), 3u);
  // Each try waits 2000 poll units for the 'H' reply; at 300 bit/s the budget starts two character
  // times (66.7 ms) before the frame has left.
  const std::vector<sim::Entry> hellos = s->log().Frames('H');
  ASSERT_EQ(hellos.size(), 4u);
  for (std::size_t k = 1; k < 3; k++) {
    EXPECT_NEAR(Ms(hellos[k].start_ns - breaks[k - 1].end_ns), 1500.0, 0.1);
    EXPECT_NEAR(Ms(breaks[k].start_ns - hellos[k].end_ns), 1933.3, 0.1);
  }
  ExpectBothEndsAt(1);  // the break has brought the TA to 300 bit/s even though it stays silent
}

TEST_F(RateProfiling, FailedResetInsideTheRateChangeDoesNotEndTheSearch) {
  StartInRecovery(WithOverrides({Override(ReplyAction::kSilence, 'H', 10),
                                 Override(ReplyAction::kSilence, 'H', 1, 3)}),
                  10);
  EXPECT_EQ(Profile(), TRUE);
  EXPECT_EQ(printed,
            "Testing COM port at 115200 baud....\r"
            "\n\nUnable to Re-establish communications with TA!\n\n"
            "Testing COM port at 57600 baud....\r"
            "COM port set to 57600 baud.             \n\n");
  EXPECT_EQ(CodesAndRates(SentFrames()), "B7 H10 H1 H1 H1 B1 H9 T9 T9 T9 T9 T9 T9");
  EXPECT_EQ(Breaks().size(), 3u);
  ExpectBothEndsAt(9);
}

// A 'K' with the wrong sequence number is reported, but still counts as accepted here.
TEST_F(RateProfiling, OutOfSequenceAcceptanceStillCounts) {
  for (char command : {'B', 'H', 'T'}) {
    SCOPED_TRACE(command);
    StartInRecovery(WithOverrides({Override(ReplyAction::kWrongSequence, command, 0, 1)}), 10);
    EXPECT_EQ(Profile(), TRUE);
    EXPECT_EQ(printed,
              "Testing COM port at 115200 baud....\r"
              "ERROR - Command/Response out of sequence !!!!!\n\n"
              "COM port set to 115200 baud.             \n\n");
    EXPECT_EQ(CodesAndRates(SentFrames()), "B7 H10 T10 T10 T10 T10 T10 T10");
    EXPECT_TRUE(Breaks().empty());
    ExpectBothEndsAt(10);
  }
}

// --- Recovery after a failed packet at 38400 bit/s ---

class Recovery : public support::SimSession {
 protected:
  // Both ends at 38400 bit/s, as after profiling; then the recovery.
  int Recover(sim::SimOptions options) {
    StartInRecovery(std::move(options), 10);
    EXPECT_EQ(NewBaudrate(8), TRUE);
    EXPECT_EQ(baudrate, 8);
    first = tap->sent.size();
    since_ns = s->uart().NowNs();
    return Call([] { return RecoverFromError(); });
  }
  std::string FramesAfter() const { return CodesAndRates(SentFrames(first)); }

  std::size_t first = 0;
  std::uint64_t since_ns = 0;
};

// A 'K' out of sequence is reported, and still counts as accepted.
TEST_F(Recovery, GoesOnAtThreeHundredWithMaxbaudKept) {
  struct Case {
    const char* name;
    sim::SimOptions options;
    const char* printed;
  } cases[] = {
      {"clean", {}, ""},
      {"reset 'H' accepted out of sequence", WithOverrides({Override(ReplyAction::kWrongSequence, 'H', 1, 1)}),
       "ERROR - Command/Response out of sequence !!!!!\n\n"},
      {"'B' accepted out of sequence", WithOverrides({Override(ReplyAction::kWrongSequence, 'B', 1, 1)}),
       "ERROR - Command/Response out of sequence !!!!!\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Recover(c.options), TRUE);
    EXPECT_EQ(printed, c.printed);
    // Reset, then a rate change to the rate both ends are already at.
    const std::vector<SentFrame> frames = SentFrames(first);
    EXPECT_EQ(CodesAndRates(frames), "H1 B1 H1");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].bytes[5], 1) << "rate index in the 'B'";
    const std::vector<sim::Entry> breaks = Breaks(since_ns);
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_NEAR(Ms(frames[0].at_ns - breaks[0].end_ns), 1500.0, 0.1);
    const std::vector<sim::Entry> replies = s->log().Replies();
    ASSERT_GE(replies.size(), 2u);
    EXPECT_NEAR(Ms(frames[2].at_ns - replies[replies.size() - 2].end_ns), 1500.0, 0.1) << "pause after the 'B'";
    ExpectBothEndsAt(1);
    EXPECT_EQ(maxbaud, 10);
  }
}

TEST_F(Recovery, FallsBackOnProfilingAtThreeHundredOnly) {
  // The first 'B' at 300 bit/s is refused.
  EXPECT_EQ(Recover(WithOverrides({Override(ReplyAction::kE, 'B', 1, 1)})), TRUE);
  EXPECT_EQ(printed, "Testing COM port at 300 baud....\rCOM port set to 300 baud.             \n\n");
  EXPECT_EQ(FramesAfter(), "H1 B1 H1 B1 H1 T1 T1 T1 T1 T1 T1");
  EXPECT_EQ(Breaks(since_ns).size(), 2u);
  ExpectBothEndsAt(1);
  EXPECT_EQ(maxbaud, 1);
}

TEST_F(Recovery, FailuresPrintTheirMessages) {
  struct Case {
    const char* name;
    sim::SimOptions options;
    const char* printed;
    const char* frames;
    std::size_t breaks;
    int maxbaud_after;
  } cases[] = {
      {"the reset fails", WithOverrides({Override(ReplyAction::kSilence, 'H', 1)}),
       "Unable to establish communications while in FLASH download mode!\n\n", "H1 H1 H1", 3, 10},
      {"no rate passes", WithOverrides({Override(ReplyAction::kE, 'B', 1)}),
       "Testing COM port at 300 baud....\r"
       "\n\nUnable to establish reliable communications with TA!\n\n"
       "\nUnable to find reliable baudrate!\n",
       "H1 B1 H1 B1 H1", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Recover(c.options), FALSE);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(FramesAfter(), c.frames);
    EXPECT_EQ(Breaks(since_ns).size(), c.breaks);
    ExpectBothEndsAt(1);
    EXPECT_EQ(maxbaud, c.maxbaud_after);
  }
}

}  // namespace
