// The closing summary on standard error and the -JSON report, for a clean run, a noisy run (at the
// edge of one frame in twenty asked again), a failed download, a run that never reached the
// download, and a refused command line. Figures are checked against the simulator's own account of
// the line (frames it saw, how long the download took on its clock), not against the program's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "seam/port.h"
#include "simulation.h"
#include "support/sim_session.h"
#include "support/image_files.h"
#include "support/sim_cases.h"

namespace {

using support::Data;
using support::OverrideAt;

// The value of `key` in a one-line JSON object, as written (strings with their quotes).
std::string Member(const std::string& json, const std::string& key) {
  const std::string tag = "\"" + key + "\": ";
  const std::size_t at = json.find(tag);
  if (at == std::string::npos) return "(missing)";
  std::size_t start = at + tag.size();
  std::size_t end = start;
  if (json[start] == '"') {
    end = start + 1;
    while (json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    return json.substr(start, end + 1 - start);
  }
  int depth = 0;
  while (end < json.size() && (depth > 0 || (json[end] != ',' && json[end] != '}'))) {
    depth += json[end] == '{' ? 1 : json[end] == '}' ? -1 : 0;
    end++;
  }
  return json.substr(start, end - start);
}

double Number(const std::string& json, const std::string& key) { return std::strtod(Member(json, key).c_str(), nullptr); }

struct Outcome : support::Printed {
  std::string json;
  bool flash_matches = false;  // the simulator's verdict: the TA's flash holds the image file's data
};

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files.Make("report"));
    // A header with every field filled, so that each is seen in its place.
    const std::string header = std::string("FW\x02\x01") + "V2.41.07" + "V2.00.00" + "PRODUCT-CODE-16B" +
                               "revision text of 28 bytes..!";
    image = files.Write("image.bin", support::Concat(support::Bytes(header.begin(), header.end()),
                                                     Data(20 * 1024 + 100)));
    json = files.Path("run.json");
  }

  Outcome Run(sim::SimOptions options, std::vector<std::string> args) {
    sim::Simulation s(options);
    s.Install();
    args.push_back("-JSON" + json);
    Outcome o;
    static_cast<support::Printed&>(o) = support::RunPrinted(s, args);
    std::ifstream in(json);
    std::getline(in, o.json);
    s.RunOn(2000000);  // the TA's reboot
    o.flash_matches = s.FlashMatchesFile(args[args.size() - 2]);  // the image path, before -JSON
    frames = s.log().Frames().size();
    download_seconds = s.log().DownloadSeconds();
    return o;
  }

  support::ImageFiles files;
  std::string image, json;
  std::size_t frames = 0;
  double download_seconds = 0;
};

TEST_F(Report, ACleanRunGivesItsFiguresTheOutcomeAndTheHeader) {
  const Outcome o = Run({}, {"-COM2", image});
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(Member(o.json, "exit_status"), "0");
  EXPECT_EQ(Member(o.json, "last_message"), "\"FINISHED!\"");
  EXPECT_EQ(Member(o.json, "header"),
            "{\"hid\": \"FW\", \"h_rev_level\": 258, \"fw_rev_level\": \"V2.41.07\", \"minfw_rev_level\": "
            "\"V2.00.00\", \"product_code\": \"PRODUCT-CODE-16B\", \"rev1\": \"revision text of 28 bytes..!\"}");
  EXPECT_EQ(Member(o.json, "image_bytes_sent"), "20580");
  EXPECT_EQ(Number(o.json, "frames"), static_cast<double>(frames));
  for (const char* zero : {"frames_resent", "asked_again", "bad_replies", "refused", "unanswered", "blocks_resent",
                           "recoveries", "step_downs"}) {
    EXPECT_EQ(Member(o.json, zero), "0") << zero;
  }
  EXPECT_EQ(Member(o.json, "final_rate"), "115200");
  EXPECT_EQ(Member(o.json, "noisy_line"), "false");
  // The download as the simulator timed it on the line, from the first 'D' frame to the last
  // reply; the program's own span adds only the few accesses around them.
  const double seconds = Number(o.json, "seconds");
  EXPECT_NEAR(seconds, download_seconds, 0.001);
  EXPECT_NEAR(Number(o.json, "bytes_per_second"), 20580 / seconds, 0.1);
  EXPECT_NEAR(Number(o.json, "line_share"), 20580 / (seconds * 11520), 0.0001);

  // Standard output is the program's own, to the byte; the summary is on standard error.
  EXPECT_EQ(o.out.find("taburner:"), std::string::npos);
  char first[160];
  std::snprintf(first, sizeof first, "taburner: 20580 image bytes sent in %.3f s: %.0f bytes/s, %.1f%% of the line's capacity; final rate 115200 bit/s\n",
                seconds, 20580 / seconds, 20580 / (seconds * 11520) * 100);
  // Before the download, the image as judged: the transfer's time at the chosen rate.
  const std::string judged = "taburner: " + image +
                             ": 20580 bytes of image data, size field 20580; product code \"PRODUCT-CODE-16B\", firmware "
                             "\"V2.41.07\", minimum firmware \"V2.00.00\"\n"
                             "taburner: the transfer takes about 2 s at 115200 bit/s\n";
  EXPECT_EQ(o.err, judged + first + "taburner: " + std::to_string(frames) +
                       " frames, 0 resent (0 asked again by the TA, 0 bad replies), 0 refused, 0 unanswered; 0 blocks sent "
                       "again; 0 recoveries, 0 step-downs\n");
}

// From the frames the TA asked again for, the chance that an image block damaged on the line
// passed the 8-bit check: 31 frames (H, B, H, six T, 21 D, R) and the resends, the 'S' on the
// first blocks. The figures were worked out apart from the program, from the same model (faults
// as single flipped bits, Poisson in each frame, at the one rate the frames went at).
TEST_F(Report, TheFramesAskedAgainGiveTheChanceThatADamagedBlockPassedTheCheck) {
  struct Case {
    long asked;
    const char* noisy;
    const char* chance;  // in the JSON
    const char* line;    // in the summary; empty for none
    bool warned;
  };
  const Case cases[] = {
      {0, "false", "0.000000", "", false},
      {1, "false", "0.001006",
       "taburner: the TA asked again for 1 of 32 frames: the chance that an image block damaged on the line passed "
       "the 8-bit check unseen is about 0.10%\n",
       true},
      {2, "true", "0.003921",
       "taburner: the TA asked again for 2 of 33 frames: the chance that an image block damaged on the line passed "
       "the 8-bit check unseen is about 0.39%\n",
       true},
  };
  const std::string warning =
      "taburner: WARNING: the image in the TA may be corrupt. It must be flashed again on a cleaner line (mend the "
      "cable or the port, or use a lower -B, such as -B57600).\n"
      "taburner: flash it again there: without -R if the TA answers AT after its reboot, with -R if it does not (it "
      "is then in its FLASH recovery mode).\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    sim::SimOptions options;
    if (c.asked > 0) options.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kS, 'D', -1, c.asked));
    const Outcome o = Run(options, {"-COM2", image});
    ASSERT_EQ(o.status, c.warned ? 3 : 0);  // a warned run is a suspect one
    EXPECT_EQ(Number(o.json, "asked_again"), static_cast<double>(c.asked));
    EXPECT_EQ(Number(o.json, "frames"), static_cast<double>(frames));
    EXPECT_EQ(Member(o.json, "noisy_line"), c.noisy);
    EXPECT_EQ(Member(o.json, "undetected_chance"), c.chance);
    EXPECT_EQ(Member(o.json, "image_may_be_corrupt"), c.warned ? "true" : "false");
    if (c.line[0] != '\0') {
      EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
    } else {
      EXPECT_EQ(o.err.find("asked again for"), std::string::npos) << o.err;
    }
    EXPECT_EQ(o.err.find(warning) != std::string::npos, c.warned) << o.err;
  }
}

// The outcome of a run against the simulator's own verdict on the flash: exit status 0 only where
// nothing makes the image suspect; 3 where the line made damage likely (whether or not the
// simulator found a block taken damaged), where the image data is shorter than its size field or
// missing; 1 where the TA refused a block on every try on a clean line, with its location. The
// seeds are those of a damaged and of an intact flash at that error rate.
TEST_F(Report, AFinishedRunIsSuspectWhenTheImageInTheTaMayNotBeWhole) {
  const std::string whole = files.WriteImage("whole.bin", Data(60000));
  const std::string short_of_field = files.WriteImage("short.bin", Data(20000, 60000));
  const std::string no_field = files.WriteImage("five.bin", Data(5));
  const std::string empty = files.WriteImage("empty.bin", {});
  const struct {
    const char* name;
    std::string image;
    double error_rate;
    std::uint64_t seed;
    int status;
    const char* reason;
    bool flash_matches;
    const char* warning;  // the first warning line; empty for none
    const char* refused_block = "null";
    long refused_at = -1;  // the location of a block the TA refuses on every try
  } cases[] = {
      {"a clean line", whole, 0, 1, 0, "null", true, ""},
      {"a noisy line that damaged a block", whole, 0.0005, 2, 3, "\"damage_likely\"", false,
       "taburner: WARNING: the image in the TA may be corrupt."},
      {"a noisy line whose blocks all came through", whole, 0.0005, 1, 3, "\"damage_likely\"", true,
       "taburner: WARNING: the image in the TA may be corrupt."},
      {"image data shorter than its size field", short_of_field, 0, 1, 3, "\"image_shorter_than_size_field\"", true,
       "taburner: WARNING: the image data is 20000 bytes, but its size field says 60000: the TA took an incomplete "
       "image.\n"},
      {"image data that ends before its size field", no_field, 0, 1, 3, "\"image_shorter_than_size_field\"", true,
       "taburner: WARNING: the image data (5 bytes) ends before its size field: the TA took an incomplete image.\n"},
      {"no image data", empty, 0, 1, 3, "\"no_image_data\"", true,
       "taburner: WARNING: the image file holds no image data: the TA took an empty image.\n"},
      {"a block refused on a clean line", whole, 0, 1, 1, "null", false, "", "30720", 30720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimOptions options;
    options.line.error_rate = c.error_rate;
    options.line.seed = c.seed;
    if (c.refused_at >= 0) options.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kE, 'D', c.refused_at, -1));
    const Outcome o = Run(options, {"-COM2", c.image});
    EXPECT_EQ(o.flash_matches, c.flash_matches);
    EXPECT_EQ(o.status, c.status);
    if (c.status != 1) {
      EXPECT_EQ(o.out.substr(o.out.size() - 12), "\nFINISHED!\n\n");
    }
    EXPECT_EQ(Member(o.json, "outcome"),
              c.status == 0 ? "\"finished\"" : c.status == 3 ? "\"suspect\"" : "\"failed\"");
    EXPECT_EQ(Member(o.json, "reason"), c.reason);
    EXPECT_EQ(Member(o.json, "refused_block_location"), c.refused_block);
    if (c.warning[0] == '\0') {
      EXPECT_EQ(o.err.find("WARNING"), std::string::npos) << o.err;
    } else {
      EXPECT_NE(o.err.find(c.warning), std::string::npos) << o.err;
      // Every suspect run ends with what to do after the TA's reboot.
      EXPECT_NE(o.err.find("without -R if the TA answers AT after its reboot, with -R if it does not (it is then in "
                           "its FLASH recovery mode).\n"),
                std::string::npos)
          << o.err;
    }
  }
}

TEST_F(Report, AFailedDownloadIsSummedUpToWhereItStopped) {
  sim::SimOptions options;
  options.ta.stop_after_location = 4096;  // the TA takes five blocks, then answers nothing
  const Outcome o = Run(options, {"-COM2", image});
  ASSERT_EQ(o.status, 1);
  EXPECT_EQ(Member(o.json, "exit_status"), "1");
  EXPECT_EQ(Member(o.json, "last_message"), "\"****DOWNLOAD FAILED****\"");
  EXPECT_EQ(Member(o.json, "image_bytes_sent"), "5120");
  EXPECT_EQ(Member(o.json, "recoveries"), "1");
  EXPECT_EQ(Member(o.json, "final_rate"), "300");  // the failed reset left the UART there
  EXPECT_EQ(Number(o.json, "frames"), static_cast<double>(frames));
  EXPECT_NE(o.err.find("taburner: 5120 image bytes sent in "), std::string::npos) << o.err;
  // The rate the download went at beside the one the failed reset left: one recovery, in the singular.
  EXPECT_NE(o.err.find("; download at up to 115200 bit/s, final rate 300 bit/s\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(" 1 recovery, 0 step-downs\n"), std::string::npos) << o.err;
  EXPECT_EQ(Member(o.json, "download_rate"), "115200");
}

TEST_F(Report, ARunThatNeverReachedTheDownloadHasNoSummaryButItsOutcome) {
  sim::SimOptions options;
  options.ta.at_answer = sim::AtAnswer::kNever;
  const Outcome o = Run(options, {"-COM2", image});
  ASSERT_EQ(o.status, 1);
  EXPECT_EQ(o.err.find("image bytes sent"), std::string::npos) << o.err;  // only the advice
  EXPECT_EQ(Member(o.json, "last_message"), "\"Unable to establish communications with Terminal Adapter!\"");
  EXPECT_EQ(Member(o.json, "header"), "null");  // the image file is opened after the AT dialogue
  EXPECT_EQ(Member(o.json, "download_started"), "false");
  EXPECT_EQ(Member(o.json, "image_bytes_sent"), "0");
}

TEST_F(Report, ARefusedCommandLineStillWritesItsOutcome) {
  const Outcome o = Run({}, {"-COM2"});  // no image path
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "Must specify ROM image path name!\n\n");
  EXPECT_EQ(Member(o.json, "exit_status"), "2");
  EXPECT_EQ(Member(o.json, "last_message"), "\"Must specify ROM image path name!\"");
}

TEST_F(Report, AJsonFileThatCannotBeWrittenIsRefusedBeforeTheTaIsTouched) {
  sim::Simulation s;
  s.Install();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = s.Run({"-COM2", "-JSON" + files.Path("no/such/dir/run.json"), image});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err, "taburner: cannot write the JSON file " + files.Path("no/such/dir/run.json") +
                     ": No such file or directory\n");
  EXPECT_TRUE(s.log().entries().empty()) << s.log().Text();
}

}  // namespace
