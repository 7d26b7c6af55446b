// Whole flashes through the Linux serial stack, run as a user runs them: tasim serves a
// pseudo-terminal and `taburner -TTY<path>` flashes a small image into it, once from command mode
// and once with -R into a TA in its recovery mode. And a taburner killed by a signal while it holds
// a pseudo-terminal, which must leave the terminal free for the next run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace {

struct Process {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

Process Spawn(const std::vector<std::string>& argv) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Process p;
  if (posix_spawn(&p.pid, args[0], &actions, nullptr, args.data(), environ) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  p.out = pipefd[0];
  return p;
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string ReadAll(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  return all;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class TasimFlash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Make("tty_tasim"));
    image_ = dir_.Path("small.bin");
    Process mk = Spawn({MKIMAGE_PATH, image_, "3000"});
    ASSERT_GT(mk.pid, 0);
    close(mk.out);
    ASSERT_EQ(Wait(mk.pid), 0);
  }
  support::TempDir dir_;
  std::string image_;
};

// A flash of the small image takes a few seconds. A frame lost on a loaded machine sends the program
// into its recovery, which can end in profiling down to 300 bit/s and sending every block there
// (a 'T' or 'D' frame takes 35 s at that rate): tasim must outlast that, so that a slow machine
// gives a slow pass rather than a failure.
const char kTasimTimeout[] = "600";

// The rate that profiling settles on depends on how the line fares in real time, so those lines
// are matched by their form; everything else is exact.
const char kProfiling[] =
    "Profiling communications channel performance....\n"
    "(Testing COM port at [0-9]+ baud....\r)+COM port set to [0-9]+ baud.             \n\n";
const char kTransfer[] =
    "Sending ROM image to TA....\n\n"
    "Sending ROM image, 034 % complete....\r"
    "Sending ROM image, 068 % complete....\r"
    "Sending ROM image, 100 % complete....\r\n\n"
    "ROM image successfully sent.\n\n"
    "Rebooting TA....\n"
    "FINISHED!\n\n";

TEST_F(TasimFlash, FlashesTheImageFromCommandModeAndWithR) {
  const struct {
    const char* what;
    std::vector<std::string> tasim_options;
    std::vector<std::string> taburner_options;
    std::string before_profiling;
  } cases[] = {
      {"from command mode",
       {},
       {},
       "Opening COM port....\n"
       "Establishing communications with TA....\n"
       "Checking firmware revision level and product codes....\n"
       "Entering FLASH download mode....\n"},
      {"recovery mode with -R", {"--recovery"}, {"-R"}, "Opening COM port....\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string report = dir_.Path("report.json");
    std::vector<std::string> tasim_args = {TASIM_PATH, "--image", image_, "--timeout", kTasimTimeout, "--report", report};
    tasim_args.insert(tasim_args.end(), c.tasim_options.begin(), c.tasim_options.end());
    Process tasim = Spawn(tasim_args);
    ASSERT_GT(tasim.pid, 0);
    const std::string pty = ReadLine(tasim.out);
    ASSERT_EQ(pty.compare(0, 9, "/dev/pts/"), 0) << pty;

    std::vector<std::string> taburner_args = {TABURNER_PATH, "-TTY" + pty};
    taburner_args.insert(taburner_args.end(), c.taburner_options.begin(), c.taburner_options.end());
    taburner_args.push_back(image_);
    Process taburner = Spawn(taburner_args);
    ASSERT_GT(taburner.pid, 0);
    const std::string out = ReadAll(taburner.out);
    close(taburner.out);
    EXPECT_EQ(Wait(taburner.pid), 0);
    EXPECT_TRUE(std::regex_match(out, std::regex(c.before_profiling + kProfiling + kTransfer))) << out;

    close(tasim.out);
    EXPECT_EQ(Wait(tasim.pid), 0);
    const std::string json = support::ReadFile(report);
    EXPECT_NE(json.find("\"flash_matches_image\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"image_bytes\": 3000"), std::string::npos) << json;
    EXPECT_NE(json.find("\"ended\": \"reboot\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"reboots\": 1"), std::string::npos) << json;
  }
}

// tasim stands for the line as well as the TA: what the program writes reaches the TA no sooner
// than the line carries it, however far ahead the program wrote it (as a kernel's output queue
// feeds a UART). A whole 'T' frame written in one go at 19200 bit/s takes 1036 character times,
// 540 ms, to arrive, and only then can its reply begin.
TEST_F(TasimFlash, AFrameWrittenInOneGoReachesTheTaAtTheLinesPace) {
  Process tasim = Spawn({TASIM_PATH, "--image", image_, "--recovery", "--timeout", "20"});
  ASSERT_GT(tasim.pid, 0);
  const std::string pty = ReadLine(tasim.out);
  const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << pty;
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B19200);  // the rate of a TA in its recovery mode
  cfsetospeed(&tio, B19200);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
  usleep(50000);  // tasim looks at the speed every few milliseconds

  // 'T', sequence 1, length 1036; Length 1024 and a Location; the data; the check byte that makes
  // the 8-bit sum of the frame zero.
  std::vector<unsigned char> frame = {'T', 0x00, 0x01, 0x04, 0x0C, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (int i = 0; i < 1024; ++i) frame.push_back(static_cast<unsigned char>(i * 7));
  unsigned sum = 0;
  for (const unsigned char b : frame) sum += b;
  frame.push_back(static_cast<unsigned char>(0x100 - (sum & 0xFF)));
  const auto written = std::chrono::steady_clock::now();
  ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));

  pollfd pfd{fd, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1) << "no reply";
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written).count();
  unsigned char reply = 0;
  ASSERT_EQ(read(fd, &reply, 1), 1);
  EXPECT_EQ(reply, 'K');
  EXPECT_GE(ms, 1036 * 10 * 1000.0 / 19200);
  close(fd);
  kill(tasim.pid, SIGTERM);
  close(tasim.out);
  Wait(tasim.pid);
}

// A pseudo-terminal keeps its exclusive flag for as long as its master is open, so a program killed
// while holding it must clear the flag itself, or the next run is refused as "in use". The signal
// must still end the program, as its exit status shows. Here nobody answers on the master: the
// program is still trying to reach the TA when the signal comes.
TEST(TtySignal, AProgramKilledWhileHoldingTheTerminalLeavesItFree) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty = ptsname(master);
    const int watch = open(pty.c_str(), O_RDWR | O_NOCTTY);  // sees the flag and takes no lock
    ASSERT_GE(watch, 0);
    int exclusive = 0;
    if (ioctl(watch, TIOCGEXCL, &exclusive) != 0 && errno == ENOSYS) {
      close(watch);
      close(master);
      GTEST_SKIP() << "this system cannot read a terminal's exclusive flag (qemu-user has no TIOCGEXCL)";
    }

    Process taburner = Spawn({TABURNER_PATH, "-TTY" + pty, "none.bin"});
    ASSERT_GT(taburner.pid, 0);
    // Looks often, so that the signal comes as soon after the flag as it can.
    for (int i = 0; i < 50000 && !exclusive; ++i) {
      usleep(100);
      ASSERT_EQ(ioctl(watch, TIOCGEXCL, &exclusive), 0);
    }
    EXPECT_TRUE(exclusive) << "the program never took the terminal";
    kill(taburner.pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(taburner.pid, &status, 0), taburner.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    ASSERT_EQ(ioctl(watch, TIOCGEXCL, &exclusive), 0);
    EXPECT_FALSE(exclusive);

    close(taburner.out);
    close(watch);
    close(master);
  }
}

}  // namespace
