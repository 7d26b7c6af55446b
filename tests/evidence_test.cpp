// The line's evidence: which stalls count as near a loss, how the closing report tells them, and
// the estimate of image blocks that passed the 8-bit check damaged, held against the simulator's
// own count of them over seeded runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "evidence.h"
#include "linkstats.h"
#include "outputs.h"
#include "report.h"
#include "run_state.h"
#include "settings.h"
#include "simulation.h"
#include "support/image_files.h"

namespace {

// One event of a run, in order: a stall, or an attempt of a packet exchange answered `reply`.
struct Event {
  bool stall;
  char reply;
};

TEST(Stalls, OnlyThoseInAnExchangeThatWasLostOrTheOneBeforeItCount) {
  struct Row {
    const char* name;
    std::vector<Event> events;
    long near;
  };
  const Row rows[] = {
      {"a clean exchange", {{true, 0}, {false, 'K'}, {false, 'K'}}, 0},
      {"asked again", {{true, 0}, {false, 'S'}, {false, 'K'}}, 1},
      {"the next exchange unanswered", {{true, 0}, {false, 'K'}, {false, '*'}}, 1},
      {"a garbled reply two exchanges on", {{true, 0}, {false, 'K'}, {false, 'K'}, {false, '#'}}, 0},
      {"refused: the frame came whole", {{true, 0}, {false, 'E'}, {false, 'K'}}, 0},
      {"two stalls in one lost exchange", {{true, 0}, {true, 0}, {false, 'S'}}, 2},
      {"a loss with no stall near", {{false, 'S'}, {false, 'K'}}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ResetEvidence();
    for (const Event& e : r.events) {
      if (e.stall) {
        NoteStall(5000000);
      } else {
        NoteExchange('D', 10, 1036, AsReply(e.reply));
      }
    }
    EXPECT_EQ(StallsNearLoss(), r.near);
  }
}

// A stop ends the run through exchanges that went unanswered only because the seam fell silent:
// what was noted at the stop is put back, so that those count no stall near a loss and no frame.
TEST(Stalls, TheExchangesAfterAStopAreNotTheLines) {
  ResetEvidence();
  NoteStall(5000000);
  NoteExchange('D', 10, 1036, REPLY_OK);
  NoteStall(5000000);
  KeepEvidence();  // the stop, from the signal handler
  for (int i = 0; i < 3; i++) NoteExchange('D', 1, 1036, NO_REPLY);
  EXPECT_EQ(StallsNearLoss(), 2);
  EXPECT_EQ(BlocksSent(), 4);
  PutBackEvidence();
  EXPECT_EQ(StallsNearLoss(), 0);
  EXPECT_EQ(BlocksSent(), 1);
  EXPECT_EQ(Stalls(), 2);
}

// What the closing report says of stalls: nothing when nothing was lost near them; "once" for one.
// The figures go into the JSON in every case.
TEST(Stalls, TheReportWarnsOnlyOfStallsNearALossAndKeepsTheFiguresInTheJson) {
  struct Row {
    const char* name;
    std::vector<Event> events;
    const char* err;
    const char* json;
  };
  const Row rows[] = {
      {"one stall, nothing lost", {{true, 0}, {false, 'K'}}, "",
       "\"stalls\": 1, \"longest_stall_ms\": 21.3, \"stalls_near_loss\": 0"},
      {"one stall, its frame asked again",
       {{true, 0}, {false, 'S'}, {false, 'K'}},
       "taburner: warning: the line stalled while sending once, for 21.3 ms, and the frame around it was lost (asked "
       "again, garbled or unanswered): this machine held the program up\n",
       "\"stalls\": 1, \"longest_stall_ms\": 21.3, \"stalls_near_loss\": 1"},
      {"three stalls, two near a loss",
       {{true, 0}, {false, 'K'}, {false, 'K'}, {true, 0}, {true, 0}, {false, 'S'}, {false, 'K'}},
       "taburner: warning: the line stalled while sending 3 times, the longest for 21.3 ms, and 2 of them came "
       "where a frame was lost (asked again, garbled or unanswered): this machine held the program up\n",
       "\"stalls\": 3, \"longest_stall_ms\": 21.3, \"stalls_near_loss\": 2"},
  };
  support::ImageFiles files;
  ASSERT_TRUE(files.Make("stall_report"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ResetSettings();
    ResetRun();
    for (const Event& e : r.events) {
      if (e.stall) {
        NoteStall(21300000);
      } else {
        NoteExchange('H', 10, 6, AsReply(e.reply));  // no image block: no chance of one taken damaged
      }
    }
    const std::string json = files.Path("run.json");
    snprintf(jsonfile, sizeof jsonfile, "%s", json.c_str());
    ASSERT_EQ(CheckOutputs(FALSE, FALSE), TRUE);  // begins the JSON file, as a run does before the port
    testing::internal::CaptureStderr();
    ReportRun(EXIT_FINISHED, TRUE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err);
    std::ifstream in(json);
    std::string text;
    std::getline(in, text);
    EXPECT_NE(text.find(r.json), std::string::npos) << text;
  }
  ResetSettings();
}

TEST(Estimate, NoFrameAskedAgainIsNoChanceAtAll) {
  ResetEvidence();
  for (int i = 0; i < 300; i++) NoteExchange('D', 10, 1036, REPLY_OK);
  NoteExchange('T', 9, 1036, REPLY_AGAIN);  // at another rate: no block went there
  EXPECT_EQ(ExpectedUndetected(), 0.0);
  EXPECT_EQ(UndetectedMatters(), FALSE);
}

// Over seeded runs on a line that flips one bit in a character now and then, the blocks that the
// program expects passed its check damaged and the blocks the simulator saw pass: the same within
// what chance allows (about 8 expected), and every run that took one was warned.
TEST(Estimate, FollowsTheSimulatorsOwnCountOverSeededRuns) {
  support::ImageFiles files;
  ASSERT_TRUE(files.Make("estimate"));
  const std::string image =
      files.Write("image.bin", support::Concat(support::Concat(support::Bytes{'F', 'W'}, support::Bytes(62, 0)), support::Data(30000)));
  double expected = 0;
  long damaged = 0, unwarned = 0;
  for (int seed = 1; seed <= 40; seed++) {
    sim::SimOptions o;
    o.line.seed = static_cast<std::uint64_t>(seed);
    o.line.error_rate = 4e-4;
    sim::Simulation s(o);
    s.Install();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    s.Run({"-COM2", image});
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const long blocks = static_cast<long>(s.ta().CorruptedLocations().size());
    expected += ExpectedUndetected();
    damaged += blocks;
    if (blocks > 0 && !UndetectedMatters()) unwarned++;
  }
  EXPECT_GT(expected, 4.0);
  EXPECT_GE(static_cast<double>(damaged), expected / 2) << "expected " << expected;
  EXPECT_LE(static_cast<double>(damaged), expected * 2) << "expected " << expected;
  EXPECT_EQ(unwarned, 0);
}

}  // namespace
