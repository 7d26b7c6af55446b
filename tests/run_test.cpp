// Whole runs, as a user runs them: taburner-sim as a process, judged by its exact standard output
// and exit status; and runs on one simulated TA through the harness, where the image file's
// descriptor and the TA's flash can be looked at between runs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image.h"
#include "simulation.h"
#include "support/image_files.h"
#include "support/sim_cases.h"

#ifndef TABURNER_SIM_PATH
#error "TABURNER_SIM_PATH must name the taburner-sim program"
#endif

namespace {

using support::Data;

struct Outcome {
  std::string out;
  int status = -1;
};

const char kTypical[] =
    "Opening COM port....\n"
    "Establishing communications with TA....\n"
    "Checking firmware revision level and product codes....\n"
    "Entering FLASH download mode....\n"
    "Profiling communications channel performance....\n"
    "Testing COM port at 115200 baud....\rCOM port set to 115200 baud.             \n\n"
    "Sending ROM image to TA....\n\n"
    "Sending ROM image, 040 % complete....\r"
    "Sending ROM image, 081 % complete....\r"
    "Sending ROM image, 100 % complete....\r"
    "\n\nROM image successfully sent.\n\n"
    "Rebooting TA....\n"
    "FINISHED!\n\n";

const char kRecovered[] =
    "Opening COM port....\n"
    "Profiling communications channel performance....\n"
    "Testing COM port at 115200 baud....\rCOM port set to 115200 baud.             \n\n"
    "Sending ROM image to TA....\n\n"
    "Sending ROM image, 040 % complete....\r"
    "Sending ROM image, 081 % complete....\r"
    "Sending ROM image, 100 % complete....\r"
    "\n\nROM image successfully sent.\n\n"
    "Rebooting TA....\n"
    "FINISHED!\n\n";

// The run up to the image transfer, without the recovery switch.
const char kUpToTransfer[] =
    "Opening COM port....\n"
    "Establishing communications with TA....\n"
    "Checking firmware revision level and product codes....\n"
    "Entering FLASH download mode....\n"
    "Profiling communications channel performance....\n"
    "Testing COM port at 115200 baud....\rCOM port set to 115200 baud.             \n\n"
    "Sending ROM image to TA....\n\n";

const char kTaStopsAfter1024[] =
    "Sending ROM image, 040 % complete....\r"
    "Sending ROM image, 081 % complete....\r"
    "Sending ROM image, 100 % complete....\r"
    "Unable to establish communications while in FLASH download mode!\n\n"
    "\n\nUnable to Re-establish communications with TA!\n"
    "****DOWNLOAD FAILED****\n\n";

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files_.Make("run_test"));
    image_ = files_.WriteImage("image.bin", Data(2500));
    bad_header_ = files_.WriteImage("fw.bin", Data(2500), "fw");
    missing_ = files_.Path("missing.bin");
  }

  // Runs taburner-sim with `args` (no shell quoting needed: the paths hold no special characters);
  // the simulator's own report on standard error is thrown away.
  static Outcome RunSim(const std::string& args) {
    const std::string command = std::string("'") + TABURNER_SIM_PATH + "' " + args + " 2>/dev/null";
    Outcome o;
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return o;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
    const int w = pclose(p);
    o.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return o;
  }

  support::ImageFiles files_;
  std::string image_, bad_header_, missing_;
};

TEST_F(RunTest, TaburnerSimPrintsExactlyWhatTheProgramPrintsAndExitsWithItsStatus) {
  const std::string usage_first_line =
      "   This program reads a '.bin' ROM image file and attempts to FLASH\n";
  const struct {
    const char* name;
    std::string args;
    std::string out;
    int status;
  } cases[] = {
      {"typical run", "-COM2 " + image_, kTypical, 0},
      {"typical run with -F, which changes nothing", "-COM2 -F " + image_, kTypical, 0},
      {"recovery mode with -R", "--recovery -- -COM2 -R " + image_, kRecovered, 0},
      {"no UART", "--no-uart -COM2 " + image_, "Opening COM port....\nNo UART present at COM2!\n\n", 1},
      {"missing file", "-COM2 " + missing_,
       "Opening COM port....\nEstablishing communications with TA....\n"
       "Could not open ROM image file [" + missing_ + "]!\n\n",
       1},
      {"missing file with -R", "-COM2 -R " + missing_,
       "Opening COM port....\nCould not open ROM image file [" + missing_ + "]!\n\n", 1},
      {"bad header", "-COM2 " + bad_header_,
       "Opening COM port....\nEstablishing communications with TA....\nInvalid ROM image file header!\n\n", 1},
      {"stage 6: every test packet refused", "--reply=E:cmd=T -COM2 " + image_,
       "Opening COM port....\n"
       "Establishing communications with TA....\n"
       "Checking firmware revision level and product codes....\n"
       "Entering FLASH download mode....\n"
       "Profiling communications channel performance....\n"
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
       "\n\nUnable to establish reliable communications with TA!\n\n",
       1},
      {"stage 7: the TA stops after the block at 1024", "--stop-after=1024 -COM2 " + image_,
       std::string(kUpToTransfer) + kTaStopsAfter1024, 1},
      {"stage 8: no reply to the reboot", "--reply=silence:cmd=R -COM2 " + image_,
       std::string(kUpToTransfer) +
           "Sending ROM image, 040 % complete....\r"
           "Sending ROM image, 081 % complete....\r"
           "Sending ROM image, 100 % complete....\r"
           "\n\nROM image successfully sent.\n\n"
           "Rebooting TA....\n"
           "Unable to reboot terminal adapter!\n\n",
       1},
      {"stage 8: the reboot taken, its 'K' numbered for another frame", "--reply=wrong-seq:cmd=R,count=1 -COM2 " + image_,
       std::string(kUpToTransfer) +
           "Sending ROM image, 040 % complete....\r"
           "Sending ROM image, 081 % complete....\r"
           "Sending ROM image, 100 % complete....\r"
           "\n\nROM image successfully sent.\n\n"
           "Rebooting TA....\n"
           "ERROR - Command/Response out of sequence !!!!!\n\n"
           "FINISHED!\n\n",
       0},
      {"refused option", "-COM5 " + image_, "\nInvalid -COMx arg !!!\n\n", 2},
      {"no path", "-COM2 -R", "Must specify ROM image path name!\n\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunSim(c.args);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.status, c.status);
  }
  // Too few arguments: the usage text, refused.
  const Outcome usage = RunSim("-COM2");
  EXPECT_EQ(usage.out.substr(0, usage_first_line.size()), usage_first_line);
  EXPECT_EQ(usage.status, 2);
}

// The simulator's last line on standard error, up to the seconds: the rate in bit/s beside the TA's
// rate index, and after a recovery run the flash that run left, the first run's inside its part.
TEST_F(RunTest, TheSimulatorsLineTellsTheRateAndTheFlashOfTheLastRun) {
  const struct {
    std::string args;
    std::string line;
  } cases[] = {
      {"-COM2 " + image_,
       "taburner-sim: exit status 0; TA in command mode at rate index 7 (19200 bit/s); flash holds the image (2500 "
       "bytes); "},
      {"--stop-after=1024 -COM2 " + image_,
       "taburner-sim: exit status 1; TA in FLASH download mode with an incomplete image (in its FLASH recovery mode "
       "once switched off and on) at rate index 1 (300 bit/s); flash does not hold the image (2500 bytes); "},
      {"--stop-after=1024 --then-recover -COM2 " + image_,
       "taburner-sim: exit status 1, flash does not hold the image (2500 bytes); after a power cycle, a run on a clean "
       "line with -R: exit status 0; TA in command mode at rate index 7 (19200 bit/s); flash holds the image (2500 "
       "bytes); "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string command = std::string("'") + TABURNER_SIM_PATH + "' " + c.args + " 2>&1 >/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string err;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) err.append(buf, n);
    pclose(p);
    const std::size_t last = err.rfind("taburner-sim: ");
    ASSERT_NE(last, std::string::npos) << err;
    EXPECT_EQ(err.substr(last, c.line.size()), c.line);
    if (c.args.find("--then-recover") != std::string::npos) {
      EXPECT_NE(err.find(" virtual s in all, download "), std::string::npos) << err;
    }
  }
}

TEST_F(RunTest, TheReportTellsWhetherTheFlashHoldsTheImage) {
  const std::string report = files_.Path("report.json");
  const struct {
    std::string args;
    const char* matches;
  } cases[] = {
      {"--report=" + report + " -COM2 " + image_, "\"flash_matches_image\": true"},
      {"--report=" + report + " --stop-after=1024 -COM2 " + image_, "\"flash_matches_image\": false"},
  };
  for (const auto& c : cases) {
    std::remove(report.c_str());
    RunSim(c.args);
    std::FILE* f = std::fopen(report.c_str(), "r");
    ASSERT_NE(f, nullptr) << c.args;
    char buf[1024] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const std::string json(buf, n);
    EXPECT_NE(json.find(c.matches), std::string::npos) << json;
    EXPECT_NE(json.find("\"image_bytes\": 2500"), std::string::npos) << json;
  }
}

// True when a descriptor of this process is open on `path`.
bool IsOpen(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return false;
  bool open = false;
  while (const dirent* e = readdir(d)) {
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == resolved) open = true;
  }
  closedir(d);
  return open;
}

class HarnessRunTest : public RunTest {
 protected:
  // Runs the program in this process against `s`, with standard output captured.
  static Outcome Run(sim::Simulation& s, const std::vector<std::string>& args) {
    testing::internal::CaptureStdout();
    Outcome o;
    o.status = s.Run(args);
    o.out = testing::internal::GetCapturedStdout();
    return o;
  }
};

TEST_F(HarnessRunTest, EveryRunThatOpenedTheFileClosesItOnTheWayOut) {
  const sim::ReplyOverride refuse_t = support::Override(sim::ReplyAction::kE, 'T');
  const sim::ReplyOverride silent_r = support::Override(sim::ReplyAction::kSilence, 'R');
  const struct {
    const char* name;
    bool bad_header;
    std::vector<sim::ReplyOverride> overrides;
    long stop_after;
    int status;
  } cases[] = {
      {"finished", false, {}, -1, 0},
      {"header refused", true, {}, -1, 1},
      {"profiling failed", false, {refuse_t}, -1, 1},
      {"transfer failed", false, {}, 1024, 1},
      {"reboot failed", false, {silent_r}, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& path = c.bad_header ? bad_header_ : image_;
    sim::SimOptions o;
    o.ta.overrides = c.overrides;
    o.ta.stop_after_location = c.stop_after;
    sim::Simulation s(o);
    s.Install();
    ASSERT_FALSE(IsOpen(path));
    const Outcome run = Run(s, {"-COM2", path});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.find("FINISHED!") != std::string::npos, c.status == 0) << run.out;
    EXPECT_FALSE(IsOpen(path));
    EXPECT_EQ(Image_fp, nullptr);
  }
}

// A 'K' to the 'R' that bears another frame's number: whether the TA restarted is read from the TA
// itself, so the run ends as the TA is: finished when it restarted with the image, failed when not.
TEST_F(HarnessRunTest, AMisnumberedAnswerToTheRebootIsJudgedByWhatTheTaDoesNext) {
  using sim::ReplyAction;
  using support::Override;
  const char kTail[] =
      "Rebooting TA....\n"
      "ERROR - Command/Response out of sequence !!!!!\n\n";
  const struct {
    const char* name;
    std::vector<sim::ReplyOverride> overrides;
    const char* end;
    int status;
    int reboots;
    std::size_t r_frames;  // 'R' frames the TA took in as packets
  } cases[] = {
      // It restarted: the fresh 'R' reaches it in command mode, as text, unanswered, and AT is
      // answered at 19200 bit/s.
      {"taken, the number damaged", {Override(ReplyAction::kWrongSequence, 'R', 0, 1)}, "FINISHED!\n\n", 0, 1, 1},
      // It did not restart: the fresh 'R' is answered in sequence and taken.
      {"not taken, a stale answer", {Override(ReplyAction::kStaleSequence, 'R', 0, 1)}, "FINISHED!\n\n", 0, 1, 2},
      // It did not restart and takes no 'R' at all: no AT answer either (it speaks packets).
      {"not taken, then silent",
       {Override(ReplyAction::kStaleSequence, 'R', 0, 1), Override(ReplyAction::kSilence, 'R')},
       "Unable to reboot terminal adapter!\n\n", 1, 0, 3},
      // Stale answers to every 'R': never taken for a restart.
      {"stale answers to every 'R'", {Override(ReplyAction::kStaleSequence, 'R')},
       "ERROR - Command/Response out of sequence !!!!!\n\n"
       "ERROR - Command/Response out of sequence !!!!!\n\n"
       "Unable to reboot terminal adapter!\n\n",
       1, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimOptions o;
    o.ta.overrides = c.overrides;
    sim::Simulation s(o);
    s.Install();
    const Outcome run = Run(s, {"-COM2", image_});
    s.RunOn(2000000);
    EXPECT_EQ(run.out, std::string(kTypical).substr(0, std::string(kTypical).find("Rebooting")) + kTail + c.end);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(s.ta().Reboots(), c.reboots);
    EXPECT_EQ(s.log().Frames('R').size(), c.r_frames);
    EXPECT_TRUE(s.FlashMatchesFile(image_));
    EXPECT_EQ(s.ta().mode(), c.reboots > 0 ? sim::TaMode::kCommand : sim::TaMode::kDownload);
  }
}

TEST_F(HarnessRunTest, AnIncompleteFlashBringsTheTaUpInRecoveryAndMinusRFinishesTheJob) {
  sim::SimOptions o;
  o.ta.stop_after_location = 1024;
  sim::Simulation s(o);
  s.Install();

  // The TA stops answering in the middle of the transfer.
  const Outcome first = Run(s, {"-COM2", image_});
  EXPECT_EQ(first.out, std::string(kUpToTransfer) + kTaStopsAfter1024);
  EXPECT_EQ(first.status, 1);
  EXPECT_FALSE(s.FlashMatchesFile(image_));
  EXPECT_FALSE(s.ta().FlashComplete());

  // Switched off and on, it comes up in its recovery mode and does not answer AT.
  s.PowerCycle();
  s.RunOn(2000000);
  EXPECT_EQ(s.ta().mode(), sim::TaMode::kRecovery);

  // Without -R the run cannot get its attention; with it, the flash is written.
  const Outcome without = Run(s, {"-COM2", image_});
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.out.find("Sending ROM image"), std::string::npos) << without.out;
  EXPECT_EQ(s.ta().mode(), sim::TaMode::kRecovery);
  const Outcome second = Run(s, {"-COM2", "-R", image_});
  EXPECT_EQ(second.out, kRecovered);
  EXPECT_EQ(second.status, 0);
  s.RunOn(2000000);
  EXPECT_TRUE(s.FlashMatchesFile(image_));
  EXPECT_TRUE(s.ta().FlashComplete());
  EXPECT_EQ(s.ta().mode(), sim::TaMode::kCommand);
}

}  // namespace
