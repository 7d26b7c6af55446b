// What the program says on standard error after each kind of failure, and when the link falls back
// to 300 bit/s: each failure made by the simulated TA or line, the advice lines written out.
// Standard output stays the specified text; only standard error is looked at here.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "advice.h"
#include "evidence.h"
#include "linkstats.h"
#include "seam/port.h"
#include "settings.h"
#include "stop.h"
#include "simulation.h"
#include "support/sim_session.h"
#include "support/image_files.h"
#include "support/sim_cases.h"

namespace {

using support::Data;
using support::OverrideAt;

using Outcome = support::Printed;

// Fixture for the tests that run the whole program: SetUp writes the image files, Run plays one
// command line against a simulated TA, and Advised cuts standard error down to the lines under
// test. GoogleTest builds a new fixture for each test, so no test sees files changed by another.
class Advice : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no run starts without its
    // files.
    ASSERT_TRUE(files.Make("advice"));
    // The 64 bytes in front ('F', 'W' and 62 zeros) are not counted in the expected texts: they
    // speak of 20580 bytes, which is 20 * 1024 + 100. The odd 100 bytes make the last block a
    // short one.
    image = files.Write("image.bin", support::Concat(support::Concat(support::Bytes{'F', 'W'}, support::Bytes(62, 0)),
                                                     Data(20 * 1024 + 100)));
    // Three blocks, so that a run at 300 bit/s stays short.
    small = files.Write("small.bin", support::Concat(support::Concat(support::Bytes{'F', 'W'}, support::Bytes(62, 0)),
                                                     Data(3000)));
  }

  // Runs the program once with `args` on a simulation made from `options`, and returns its exit
  // status and both output streams. With `no_uart` the simulation is still built, because
  // RunPrinted takes it, but an empty bus is installed in its place.
  Outcome Run(const sim::SimOptions& options, std::vector<std::string> args, bool no_uart = false) {
    sim::Simulation s(options);
    if (no_uart) {
      platform::InstallEmptyBus();
    } else {
      s.Install();
    }
    const Outcome o = support::RunPrinted(s, args);
    // Undoes InstallEmptyBus above, so that the empty bus does not outlast the run that asked for
    // it.
    if (no_uart) platform::Uninstall();
    return o;
  }

  // Standard error without the closing summary after the download (which report_test looks at)
  // and the image's judgement before it: they are not advice.
  static std::string Advised(const std::string& err) {
    // These fragments pick out the lines to drop, so they must not occur in any advice that a test
    // expects. The punctuation matters: "asked again for 1 of 51 frames: the chance" is advice and
    // stays, because the fragment for the summary has a comma after "frames".
    return support::WithoutLines(err, {" image bytes sent in ", " frames, ", " bytes of image data, ", "the transfer takes "});
  }

  support::ImageFiles files;
  // Paths of the two files, passed to the program as its last argument: 20580 bytes of data in
  // `image`, 3000 in `small`.
  std::string image, small;
};

// One failure and what it must print. `last_message` is only searched for in standard output,
// while `advice` must equal all of standard error that Advised leaves. `with_log` has a default
// and stands last, so that rows without it can end at the advice.
struct Case {
  const char* name;
  sim::SimOptions options;
  bool no_uart;
  bool recover;
  bool missing_image;
  const char* last_message;  // the specified message the advice follows
  std::string advice;
  bool with_log = false;     // -LOG given: the advice does not point to it
};

// Builds the options inside a table row: the defaults, changed by `set`. The parameter is a plain
// function pointer, so only a lambda without captures fits; a value that a row needs has to be
// written out in its lambda.
sim::SimOptions With(void (*set)(sim::SimOptions&)) {
  sim::SimOptions o;
  set(o);
  return o;
}

TEST_F(Advice, EachFailureIsFollowedByWhatTheEvidenceSaysAndWhatToDo) {
  const char* const kNothingAnswers =
      "taburner: no byte came back at all, to four AT probes and a DTR drop, nor to a packet ('H') at 19200 bit/s.\n"
      "taburner: nothing answers: check the port (taburner -LIST shows them), the cable and the TA's power.\n";
  // A std::string, not a character pointer like its neighbours, because rows write "taburner: " +
  // kIncomplete, and two character pointers cannot be added.
  const std::string kIncomplete =
      "the TA is in FLASH download mode with an incomplete image (in its FLASH recovery mode once switched off and "
      "on)";
  // Shared by the rows that fail after the TA answered AT but before any data block. It ends with
  // the hint at -LOG, so it fits only rows that leave `with_log` false.
  const char* const kNoBlockYet =
      "taburner: no image block was sent: switch the TA off and on and run again; if it then no longer answers AT, "
      "flash it with -R. -LOG shows the line.\n";
  // Counts in the advice follow from the options of the row. With stop_after_location 4096 the TA
  // still takes the block at 4096 and then falls silent: 4096 + 1024 = 5120 of 20580 bytes. In
  // OverrideAt the last two arguments are a location and a number of times, and -1 lifts either
  // limit, so a reply overridden with -1, -1 goes wrong on every try. The two mid-download rows
  // differ only in -LOG, which must take the closing hint away and nothing else.
  const Case cases[] = {
      {"no UART", {}, true, false, false, "No UART present at COM2!",
       "taburner: nothing answered as a UART at that port.\n"
       "taburner: name the port the TA is on: taburner -LIST shows the serial ports of this machine.\n"},
      {"silent TA", With([](sim::SimOptions& o) { o.ta.at_answer = sim::AtAnswer::kNever; }), false, false, false,
       "Unable to establish communications with Terminal Adapter!", kNothingAnswers},
      // A TA left in its recovery mode, flashed without -R, answers the 'H' after the dialogue.
      {"recovery mode without -R", With([](sim::SimOptions& o) { o.ta.start_in_recovery = true; }), false, false,
       false, "Unable to establish communications with Terminal Adapter!",
       "taburner: no byte came back to four AT probes and a DTR drop, but the TA answered a packet ('H') at 19200 "
       "bit/s: the TA is in its FLASH recovery mode: flash it with -R.\n"},
      {"garbled AT answers",
       With([](sim::SimOptions& o) {
         // The expected "6 bytes came back" belongs to this mix of rate limit, error rate and
         // seed; changing any of the three can change the count, and then the text has to follow.
         o.line.clean_rate_index = 6;
         o.line.over_rate_error = 0.5;
         o.line.seed = 2;
       }),
       false, false, false, "Unable to establish communications with Terminal Adapter!",
       "taburner: 6 bytes came back to the AT probes, but no \"OK\": the line garbles them, or something else is on "
       "this port; -LOG shows what came.\n"
       "taburner: check the port (taburner -LIST shows them), the cable and the TA's power; a TA left in its FLASH "
       "recovery mode by a failed or broken-off flash does not answer AT: flash it with -R.\n"},
      {"no image file", {}, false, false, true, "Could not open ROM image file [",
       "taburner: " + files.Path("missing.bin") +
           ": No such file or directory\n"  // why it could not be opened, then what to do
           "taburner: nothing was written to the TA: run again with a valid image file.\n"},
      {"no V.120", With([](sim::SimOptions& o) {
         // Both switches are needed: the TA does not begin in V.120 mode, and AT!Z=5 does not
         // bring it there either.
         o.ta.v120_selected = false;
         o.ta.z5_selects_v120 = false;
       }),
       false, false, false, "Unable to place Terminal Adapter into V.120 mode!",
       std::string("taburner: the TA answered AT, but would not take V.120 mode (AT!Z=5).\n") + kNoBlockYet},
      {"no OK to AT*SF", With([](sim::SimOptions& o) { o.ta.ok_to_sf = false; }), false, false, false,
       "Unable to place Terminal Adapter into FLASH download mode!",
       std::string("taburner: the TA answered AT, but not \"OK\" to AT*SF, which starts its FLASH download mode.\n") +
           kNoBlockYet},
      {"no packet answered after AT*SF",
       With([](sim::SimOptions& o) { o.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kSilence, 'H', -1, -1)); }), false,
       false, false, "Unable to establish communications while in FLASH download mode!",
       std::string("taburner: the TA took AT*SF, but answered none of the packets after it.\n") + kNoBlockYet},
      // Told at once after the first packet, and again at the end.
      {"-R for a TA in command mode", {}, false, true, false, "Unable to establish reliable communications with TA!",
       "\ntaburner: the TA answers AT at 19200 bit/s but not the first packet: it is in its command mode, not in its "
       "FLASH recovery mode. Stop now (Ctrl-C) and flash it without -R: with -R no rate can reach it.\n"
       "taburner: the TA answered none of the 40 packets sent to it.\n"
       "taburner: it answered AT at 19200 bit/s: the TA is in its command mode, not in its FLASH recovery mode: "
       "flash it without -R.\n"},
      {"test blocks refused at every rate",
       With([](sim::SimOptions& o) { o.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kE, 'T', -1, -1)); }), false, false,
       false, "Unable to establish reliable communications with TA!",
       "taburner: the TA answered, but the test blocks did not pass at any rate down to 300 bit/s (0 asked again, 10 "
       "refused, 0 unanswered): the TA refused them.\n"
       "taburner: no image block was sent: check the cable and the port, switch the TA off and on and run again.\n"},
      {"TA stops answering mid-download", With([](sim::SimOptions& o) { o.ta.stop_after_location = 4096; }), false,
       false, false, "****DOWNLOAD FAILED****",
       "taburner: the TA stopped answering in the middle of the download, after it took 5120 of 20580 bytes.\n"
       "taburner: " + kIncomplete + ": check the cable and the TA's power, then flash it again with -R. -LOG shows "
       "the line.\n"},
      {"TA stops answering mid-download, with -LOG", With([](sim::SimOptions& o) { o.ta.stop_after_location = 4096; }),
       false, false, false, "****DOWNLOAD FAILED****",
       "taburner: the TA stopped answering in the middle of the download, after it took 5120 of 20580 bytes.\n"
       "taburner: " + kIncomplete + ": check the cable and the TA's power, then flash it again with -R.\n",
       true},
      {"no reply to the reboot",
       With([](sim::SimOptions& o) { o.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kSilence, 'R', -1, -1)); }), false,
       false, false, "Unable to reboot terminal adapter!",
       "taburner: the whole image was sent, but the TA did not confirm the reboot.\n"
       "taburner: switch the TA off and on; if it then does not answer AT, its flash is incomplete: flash it again "
       "with -R.\n"},
  };
  // Each row gets a simulation of its own through Run, so a TA left broken by one row does not
  // reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-COM2"};
    if (c.recover) args.push_back("-R");
    if (c.with_log) args.push_back("-LOG" + files.Path("trace.txt"));
    // SetUp writes no missing.bin, so opening it fails; the expected advice builds the same path
    // with files.Path.
    args.push_back(c.missing_image ? files.Path("missing.bin") : image);
    const Outcome o = Run(c.options, args, c.no_uart);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find(c.last_message), std::string::npos) << o.out;
    // Advice lines start with "taburner:", so finding that in standard output would mean advice
    // had leaked into the specified text.
    EXPECT_EQ(o.out.find("taburner:"), std::string::npos);
    // Compares the whole text, so an extra, repeated or reordered line fails as well as a missing
    // one.
    EXPECT_EQ(Advised(o.err), c.advice);
  }
}

// Hands AdviseAfterFailure evidence filled in by hand instead of running the simulator. The two
// rows differ only in `blocks_sent`: once a block has gone out, the TA holds an incomplete image,
// and the advice has to turn from running again to flashing with -R.
TEST_F(Advice, ADeviceThatWentAwayIsToldWithWhatToDoAfterIt) {
  struct Row {
    int blocks_sent;
    const char* advice;
  };
  const Row rows[] = {
      {FALSE,
       "taburner: the device went away during the run (unplugged, or hung up).\n"
       "taburner: plug it back in (taburner -LIST shows its name) and run again.\n"},
      {TRUE,
       "taburner: the device went away during the run (unplugged, or hung up).\n"
       "taburner: plug it back in (taburner -LIST shows its name), then flash it again with -R: the TA is in FLASH "
       "download mode with an incomplete image (in its FLASH recovery mode once switched off and on).\n"},
  };
  for (const Row& r : rows) {
    // Zeroes every field first, so that whatever is not set below counts as not seen.
    struct FailureEvidence e = {};
    e.stage = STAGE_DOWNLOAD;
    e.message = "****DOWNLOAD FAILED****";
    e.device_lost = TRUE;
    e.blocks_sent = r.blocks_sent;
    e.link = &linkstats;
    // Capturing has to begin before the call. GetCapturedStderr ends it and hands over the text,
    // and GoogleTest allows one capture of standard error at a time, so the two calls stay paired
    // within each pass of the loop.
    testing::internal::CaptureStderr();
    AdviseAfterFailure(&e);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.advice);
  }
}

TEST_F(Advice, AFinishedRunHasNoAdvice) {
  const Outcome o = Run({}, {"-COM2", image});
  ASSERT_EQ(o.status, 0);
  // Only the judgement of the image and the closing summary may appear on standard error after a
  // success, and Advised removes both.
  EXPECT_EQ(Advised(o.err), "");
}

// The first failed block leaves the link at 300 bit/s for the rest of the run: said once, on a line
// of its own after the progress line, with how long the rest takes: 3 blocks of 3000 bytes, each
// a frame of 12 bytes more and a reply of 4, ten bits a character: 3048 characters, 102 s.
TEST_F(Advice, TheFallBackTo300BitPerSecondIsToldOnceWithTheTimeTheRestTakes) {
  sim::SimOptions options;
  // Location -1 matches any block, so the one lost reply is that of the first, at location 0. That
  // is why the message counts all 3000 bytes as still to send.
  options.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kSilence, 'D', -1, 1));
  // A second failure, now in the last block (2048 to 2999), when the link is already at 300 bit/s.
  // It must not bring the message out again.
  options.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kSilence, 'D', 2048, 1));
  const Outcome o = Run(options, {"-COM2", small});
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(Advised(o.err),
            "\n"
            "taburner: the link fell back to 300 bit/s after a failed block and stays there for the rest of the run: "
            "the 3000 bytes still to send take about 2 min at this rate.\n"
            "taburner: rather than wait, stop now (Ctrl-C), mend the line (cable, port, a lower -B), and flash again "
            "with -R: the TA is in FLASH download mode with an incomplete image (in its FLASH recovery mode once "
            "switched off and on).\n");
  // Standard output is as specified: a failed try whose recovery succeeds adds no line of its own.
  EXPECT_EQ(o.out, Run({}, {"-COM2", small}).out);
}

// A block that the TA refuses ('E' or 'U') on every try while the line shows no damage is the TA's
// refusal: said after its second try, with what the tries left cost, and after the failure in
// place of the line's advice. One frame asked again within the block's tries is damage on the line,
// and the advice stays the line's.
TEST_F(Advice, ABlockTheTaRefusesOnACleanLineIsBlamedOnTheBlockNotTheCable) {
  // The block at 0 was taken, which leaves 3000 - 1024 = 1976 bytes in two blocks. With 16
  // characters of frame and reply for each that is 2008 characters, or 67 s at 300 bit/s: "about 1
  // min".
  const std::string kFellBack =
      "\ntaburner: the link fell back to 300 bit/s after a failed block and stays there for the rest of the run: the "
      "1976 bytes still to send take about 1 min at this rate.\n";
  // The whole course of a refused block in order: the first refusal, the verdict after the second,
  // and the closing advice after the tenth. The 8 tries left each cost 1024 + 16 characters, so 8
  // * 1040 * 10 / 300 = 277 s, given as "about 5 min".
  const std::string kRefused =
      "taburner: the TA refused that block, and the line showed no damage: if it refuses it again, the block is to "
      "blame, not the line.\n"
      "taburner: the TA refused the block at location 1024 on 2 tries in a row, on a clean line (nothing asked again, "
      "garbled or lost): the TA refuses this block, not the cable. The image may not fit its flash or not be meant "
      "for it.\n"
      "taburner: the 8 tries left take about 5 min and will likely end the same way: rather than wait, stop now "
      "(Ctrl-C) and check the image file (taburner -INFO shows what it holds).\n"
      "taburner: the TA refused the block at location 1024 on each of its 10 tries, on a clean line (nothing asked "
      "again, garbled or lost): the TA refuses this block, not the cable.\n"
      "taburner: the image may not fit the TA's flash or not be meant for this TA: check the image file (taburner "
      "-INFO shows what it holds). Now the TA is in FLASH download mode with an incomplete image (in its FLASH recovery "
      "mode once switched off and on): flash it again with -R and an image meant for it.\n";
  // 'E' and 'U' must lead to the same text. In the last row the override for 'S' is listed first
  // and holds once, so the block is asked for again one time before the refusals begin; that
  // single repeat is enough to bring back the advice about the line.
  const struct {
    const char* name;
    std::vector<sim::ReplyOverride> overrides;
    std::string advice;
  } cases[] = {
      {"every try refused 'E'", {OverrideAt(sim::ReplyAction::kE, 'D', 1024, -1)}, kFellBack + kRefused},
      {"every try refused 'U'", {OverrideAt(sim::ReplyAction::kU, 'D', 1024, -1)}, kFellBack + kRefused},
      {"refused after a frame asked again",
       {OverrideAt(sim::ReplyAction::kS, 'D', 1024, 1), OverrideAt(sim::ReplyAction::kE, 'D', 1024, -1)},
       kFellBack +
           "taburner: rather than wait, stop now (Ctrl-C), mend the line (cable, port, a lower -B), and flash again "
           "with -R: the TA is in FLASH download mode with an incomplete image (in its FLASH recovery mode once "
           "switched off and on).\n"
           "taburner: the TA asked again for 1 of 51 frames: the chance that an image block damaged on the line "
           "passed the 8-bit check unseen is about 0.13%\n"
           "taburner: WARNING: the image in the TA may be corrupt. It must be flashed again on a cleaner line (mend the "
           "cable or the port, or use a lower -B, such as -B57600).\n"
           "taburner: the download broke off after the TA took 1024 of 3000 bytes.\n"
           "taburner: the TA is in FLASH download mode with an incomplete image (in its FLASH recovery mode once "
           "switched off and on): check the cable and the TA's power, then flash it again with -R. -LOG shows the "
           "line.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimOptions options;
    options.ta.overrides = c.overrides;
    const Outcome o = Run(options, {"-COM2", small});
    EXPECT_EQ(o.status, 1);
    // Searched for with its blank lines and line ends, so the layout around the failure message is
    // checked too. It is the same for all rows: only standard error tells a refusal from a bad
    // line.
    EXPECT_NE(o.out.find("\n\nThe TA did not accept the block at location 1024 after 10 tries!\n****DOWNLOAD FAILED****\n\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(Advised(o.err), c.advice);
  }
}

TEST_F(Advice, ALinkThatStartsAt300BitPerSecondHasNothingToFallBackFrom) {
  sim::SimOptions options;
  // The same lost reply that causes the fall back in the test above; here -B300 has already put
  // the link at the lowest rate, so the block is merely sent again and the run succeeds.
  options.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kSilence, 'D', -1, 1));
  const Outcome o = Run(options, {"-COM2", "-B300", small});
  ASSERT_EQ(o.status, 0);
  // Looks only for the phrase, in the unfiltered text, so other lines on standard error do not
  // matter here.
  EXPECT_EQ(o.err.find("fell back"), std::string::npos) << o.err;
}

// The stop line says the TA's state only as far as the run saw it: in its command mode only once
// it answered AT, and with -R in its command mode only once it answered the AT probe.
TEST(StopLine, TheTaStateIsToldAsFarAsTheRunSawIt) {
  // What the run had seen when it was stopped: `frames` and `unanswered` become linkstats.frames
  // and linkstats.no_replies, and `state` is the end of the line that must result.
  struct Row {
    const char* name;
    enum Stage stage;
    short recover;
    long frames, unanswered;
    enum FoundMode found;
    long long delivered;
    const char* state;
  };
  // Without -R the stage alone decides here: the first two rows give the same text although one
  // packet was sent in the second. With -R the counts decide: 0 frames means nothing was sent, 4
  // of 4 unanswered leaves it to the found mode, and 4 frames with none unanswered shows a TA in
  // recovery mode.
  const Row rows[] = {
      {"AT not answered yet", STAGE_AT, FALSE, 0, 0, FOUND_NOT_PROBED, 0,
       "the TA has not answered AT: it is as it was when the run began"},
      {"the 'H' after a silent dialogue", STAGE_AT, FALSE, 1, 1, FOUND_NOT_PROBED, 0,
       "the TA has not answered AT: it is as it was when the run began"},
      {"AT answered", STAGE_IMAGE, FALSE, 0, 0, FOUND_NOT_PROBED, 0, "the TA is still in its command mode"},
      {"-R, no packet yet", STAGE_IMAGE, TRUE, 0, 0, FOUND_NOT_PROBED, 0,
       "no packet reached the TA: it is as it was when the run began"},
      {"-R, AT answered after the first packet", STAGE_PROFILE, TRUE, 4, 4, FOUND_COMMAND_MODE, 0,
       "the TA answered AT: it is in its command mode, its flash not written by this run; flash it without -R"},
      {"-R, nothing answered", STAGE_PROFILE, TRUE, 4, 4, FOUND_NOTHING, 0,
       "the TA has answered no packet: it is as it was when the run began"},
      {"-R, packets answered", STAGE_PROFILE, TRUE, 4, 0, FOUND_NOT_PROBED, 0,
       "the TA is in its FLASH recovery mode, its flash not written by this run; flash it with -R"},
      {"mid-download", STAGE_DOWNLOAD, FALSE, 9, 0, FOUND_NOT_PROBED, 2048,
       "the TA is in FLASH download mode with an incomplete image (in its FLASH recovery mode once switched off and "
       "on); flash it again with -R"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // TellStop gets only the signal and the stage as arguments; the rest of the row goes in
    // through globals. Both resets come before the assignments, so that no value of the previous
    // row is left and none of this row is wiped.
    ResetSettings();
    ResetLinkStats();
    recover = r.recover;
    linkstats.frames = r.frames;
    linkstats.no_replies = r.unanswered;
    linkstats.found_mode = r.found;
    linkstats.bytes_delivered = r.delivered;
    testing::internal::CaptureStderr();
    // Called directly with SIGINT as a plain argument; no signal is raised, so the test process
    // goes on.
    TellStop(SIGINT, r.stage);
    const std::string err = testing::internal::GetCapturedStderr();
    // The ": " in front and the line end behind pin the state as the complete last part of the
    // line; a longer text that merely contains it does not pass. How the line begins is left open.
    EXPECT_NE(err.find(": " + std::string(r.state) + "\n"), std::string::npos) << err;
  }
  // The globals outlive this test, so they are put back for whichever test runs next in the
  // process.
  ResetSettings();
  ResetLinkStats();
}

// The time is that of bytes + 16 * (bytes / 1024 + 1) characters of ten bits, with the division
// rounded down. For 20580 bytes that is 21 blocks and 20580 + 336 = 20916 characters, or 697.2 s
// at 300 bit/s.
TEST(TransferTime, BlocksFramesAndRepliesAtTenBitsACharacter) {
  struct Row {
    long long bytes;
    long bps;
    double seconds;
  };
  // Covers both ways a download can end: a size that is a multiple of 1024, 0 included, needs an
  // empty block after the full ones, while 20580 ends with its short block of 100 bytes and needs
  // none. The divisor is written 300.0 because 300 would divide as integers and drop the fraction.
  const Row rows[] = {
      {0, 300, 16 * 10 / 300.0},                 // the empty last block alone
      {1024, 300, (1024 + 2 * 16) * 10 / 300.0}, // a full block and the empty one after it
      {20580, 300, 20916 * 10 / 300.0},
      {300 * 1024, 300, (300 * 1024 + 301 * 16) * 10 / 300.0},  // 300 KiB: about 2 h 53 min
  };
  // EXPECT_DOUBLE_EQ allows a few units in the last place, so the function may do its sums in
  // another order than the table.
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(TransferSeconds(r.bytes, r.bps), r.seconds) << r.bytes;
}

}  // namespace
