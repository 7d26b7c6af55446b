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
#include <sys/stat.h>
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
  int err = -1;  // its standard error, when it was asked for
};

Process Spawn(const std::vector<std::string>& argv, bool with_err = false) {
  int pipefd[2];
  int errfd[2] = {-1, -1};
  if (pipe(pipefd) != 0) return {};
  if (with_err && pipe(errfd) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  if (with_err) {
    posix_spawn_file_actions_adddup2(&actions, errfd[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errfd[0]);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Process p;
  if (posix_spawn(&p.pid, args[0], &actions, nullptr, args.data(), environ) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  p.out = pipefd[0];
  if (with_err) {
    close(errfd[1]);
    p.err = errfd[0];
  }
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

// Reads `fd` until `text` has come (or the stream ends), into `seen`.
bool ReadUntil(int fd, const std::string& text, std::string& seen) {
  char c;
  while (seen.find(text) == std::string::npos) {
    if (read(fd, &c, 1) != 1) return false;
    seen += c;
  }
  return true;
}

// A run cut short ends at once and says why, however it ends: a signal to the program in the
// middle of the download (which then says where the TA was left, and a run with -R finishes the
// job), or the TA's line gone in any stage (tasim killed: the device went away, and each stage the
// run was in prints its own failure at once instead of trying every recovery against nothing).
TEST_F(TasimFlash, ARunCutShortEndsAtOnceAndSaysWhy) {
  const std::string big = dir_.Path("big.bin");
  Process mk = Spawn({MKIMAGE_PATH, big, "20000"});
  ASSERT_GT(mk.pid, 0);
  close(mk.out);
  ASSERT_EQ(Wait(mk.pid), 0);
  const struct {
    const char* what;
    const char* when;  // the cut comes once standard output holds this
    bool kill_tasim;   // else SIGTERM to taburner
    const char* rate;  // -B: the TA is left at 19200 bit/s, where the first frame of -R goes
    int status;
    // The run ends within this. Against nothing, profiling still counts through every rate's
    // recovery (some 10^8 accesses, under a second here, a few under emulation); before the line's
    // clock ran free these took 7.8 s, 131 s and 16 s.
    double within_ms;
    std::string out_tail, err_tail;
  } cases[] = {
      {"SIGTERM in the download", "Sending ROM image, 010 %", false, "-B19200", 128 + SIGTERM, 2000,
       " % complete....\r",
       " bytes taken): the TA is in FLASH download mode with an incomplete image (in its FLASH recovery mode once "
       "switched off and on); flash it again with -R\n"},
      {"tasim killed in the AT dialogue", "Establishing communications with TA....\n", true, "-B115200", 1, 3000,
       "Unable to establish communications with Terminal Adapter!\n\n", ""},
      {"tasim killed in profiling", "Testing COM port at 115200 baud....\r", true, "-B115200", 1, 20000,
       " with TA!\n\n", ""},
      {"tasim killed in the download", "Sending ROM image, 010 %", true, "-B115200", 1, 2000,
       "Unable to establish communications while in FLASH download mode!\n\n"
       "\n\nUnable to Re-establish communications with TA!\n****DOWNLOAD FAILED****\n\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Process tasim = Spawn({TASIM_PATH, "--image", big, "--timeout", kTasimTimeout});
    ASSERT_GT(tasim.pid, 0);
    const std::string pty = ReadLine(tasim.out);
    ASSERT_EQ(pty.compare(0, 9, "/dev/pts/"), 0) << pty;
    Process taburner = Spawn({TABURNER_PATH, "-TTY" + pty, c.rate, big}, true);
    ASSERT_GT(taburner.pid, 0);
    std::string out;
    ASSERT_TRUE(ReadUntil(taburner.out, c.when, out)) << out;
    const auto cut = std::chrono::steady_clock::now();
    kill(c.kill_tasim ? tasim.pid : taburner.pid, c.kill_tasim ? SIGKILL : SIGTERM);
    out += ReadAll(taburner.out);
    const std::string err = ReadAll(taburner.err);
    const int status = Wait(taburner.pid);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cut).count();
    close(taburner.out);
    close(taburner.err);
    EXPECT_EQ(status, c.status);
    EXPECT_LT(ms, c.within_ms);
    ASSERT_GE(out.size(), c.out_tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - c.out_tail.size()), c.out_tail) << out;
    if (c.kill_tasim) {
      EXPECT_NE(err.find("taburner: " + pty + ": the device went away (it hung up)\n"), std::string::npos) << err;
      close(tasim.out);
      Wait(tasim.pid);
      continue;
    }
    // The stop line, and the figures as they stood: no recovery counted for the way out.
    const std::size_t stop = err.find("\ntaburner: stopped by SIGTERM while sending the ROM image (");
    ASSERT_NE(stop, std::string::npos) << err;
    EXPECT_NE(err.find(c.err_tail, stop), std::string::npos) << err;
    EXPECT_NE(err.find(" 0 recoveries, 0 step-downs\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("final rate 300 bit/s"), std::string::npos) << err;
    // The device was given back free, and -R finishes the job.
    Process again = Spawn({TABURNER_PATH, "-TTY" + pty, "-R", big});
    ASSERT_GT(again.pid, 0);
    const std::string second = ReadAll(again.out);
    close(again.out);
    EXPECT_EQ(Wait(again.pid), 0);
    EXPECT_NE(second.find("FINISHED!"), std::string::npos) << second;
    close(tasim.out);
    EXPECT_EQ(Wait(tasim.pid), 0) << "the flash does not hold the image";
  }
}

// A stop and a continue (SIGTSTP, SIGCONT) lose no later signal: the SIGINT that follows at once,
// or while the program is still stopped, ends the run at once, here at 300 bit/s
// after the first block went unanswered and the link fell back. (A SIGINT that the program started
// with ignored, as a shell script's background job does, stays ignored: that is the shell's choice.)
TEST_F(TasimFlash, AStopAndAContinueLoseNoSignal) {
  const struct {
    const char* what;
    int stopped_ms;
    int interrupt_ms;  // after the SIGCONT; below 0: while stopped, that long before the SIGCONT
  } cases[] = {
      {"SIGINT at once after SIGCONT", 500, 0},
      {"SIGINT while stopped", 300, -200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Process tasim = Spawn({TASIM_PATH, "--image", image_, "--reply=silence:cmd=D,count=1", "--timeout", "120"});
    ASSERT_GT(tasim.pid, 0);
    const std::string pty = ReadLine(tasim.out);
    ASSERT_EQ(pty.compare(0, 9, "/dev/pts/"), 0) << pty;
    Process taburner = Spawn({TABURNER_PATH, "-TTY" + pty, image_}, true);
    ASSERT_GT(taburner.pid, 0);
    std::string err;
    ASSERT_TRUE(ReadUntil(taburner.err, "the link fell back to 300 bit/s", err)) << err;
    kill(taburner.pid, SIGTSTP);
    usleep(static_cast<useconds_t>(c.stopped_ms * 1000));
    if (c.interrupt_ms < 0) kill(taburner.pid, SIGINT);
    const auto interrupted = std::chrono::steady_clock::now();
    if (c.interrupt_ms < 0) usleep(static_cast<useconds_t>(-c.interrupt_ms * 1000));
    kill(taburner.pid, SIGCONT);
    if (c.interrupt_ms >= 0) {
      usleep(static_cast<useconds_t>(c.interrupt_ms * 1000));
      kill(taburner.pid, SIGINT);
    }
    const auto sent = c.interrupt_ms < 0 ? interrupted : std::chrono::steady_clock::now();
    ReadAll(taburner.out);
    err += ReadAll(taburner.err);
    const int status = Wait(taburner.pid);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    close(taburner.out);
    close(taburner.err);
    EXPECT_EQ(status, 128 + SIGINT);
    // At once: the way out counts through the recoveries in a fraction of a second (0.03 to 0.22 s
    // seen here, longer under emulation), where a D frame at 300 bit/s takes 35 s and the TA's
    // time-out is 120 s. While stopped, the SIGINT waits for the SIGCONT.
    EXPECT_LT(ms, (c.interrupt_ms < 0 ? -c.interrupt_ms : 0) + 10000.0);
    EXPECT_NE(err.find("taburner: stopped by SIGINT while sending the ROM image ("), std::string::npos) << err;
    kill(tasim.pid, SIGTERM);
    close(tasim.out);
    Wait(tasim.pid);
  }
}

// Two SIGINTs in quick succession while the rates are tried, on a terminal that shows both outputs:
// the first ends the run, whose way out counts through the recoveries of the rates still to try;
// the second, on that way, ends the process at once, and the screen still ends on a fresh line, not
// on the open line of the rate under test that the shell's prompt would overwrite.
TEST_F(TasimFlash, TwoQuickInterruptsLeaveTheScreenOnAFreshLine) {
  const std::string big = dir_.Path("big.bin");
  Process mk = Spawn({MKIMAGE_PATH, big, "40000"});
  ASSERT_GT(mk.pid, 0);
  close(mk.out);
  ASSERT_EQ(Wait(mk.pid), 0);
  Process tasim = Spawn({TASIM_PATH, "--image", big, "--timeout", kTasimTimeout});
  ASSERT_GT(tasim.pid, 0);
  const std::string pty = ReadLine(tasim.out);
  // The screen: a terminal of the test's own, the program's standard output and error both on it.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int screen = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(screen, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(screen, &raw), 0);
  cfmakeraw(&raw);  // the bytes as written: no line feed turned into a carriage return and a line feed
  ASSERT_EQ(tcsetattr(screen, TCSANOW, &raw), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, screen, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, screen, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, master);
  const std::string tty = "-TTY" + pty;
  char* argv[] = {const_cast<char*>(TABURNER_PATH), const_cast<char*>(tty.c_str()), const_cast<char*>(big.c_str()),
                  nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, TABURNER_PATH, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(screen);
  std::string shown;
  ASSERT_TRUE(ReadUntil(master, "Testing COM port at 115200 baud....\r", shown)) << shown;
  kill(pid, SIGINT);
  usleep(5000);  // two signals sent at once would be one
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // What the program wrote before it ended; the terminal reports EIO once nothing holds it.
  char buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) shown.append(buf, static_cast<std::size_t>(n));
  close(master);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), '\n') << shown;
  kill(tasim.pid, SIGTERM);
  close(tasim.out);
  Wait(tasim.pid);
}

// A signal that would end the program ends its run instead, whatever the signal: the trace and
// the report are written, one line on standard error says where it stopped and what the TA is
// likely doing, and the terminal is given back free (a pseudo-terminal keeps its exclusive flag for
// as long as its master is open) and set as it was found; the exit status is 128 plus the signal.
// Here nobody answers on the master: the program is trying to get the TA's attention.
TEST(TtySignal, ASignalEndsTheRunWithItsRecordAndLeavesTheTerminalAsItWas) {
  support::TempDir dir;
  ASSERT_TRUE(dir.Make("tty_signal"));
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGRTMIN}) {
    SCOPED_TRACE(strsignal(sig));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty = ptsname(master);
    // Settings of the terminal's own, unlike what the program sets: canonical, echo, 2400 bit/s.
    termios found{};
    ASSERT_EQ(tcgetattr(master, &found), 0);
    found.c_lflag |= ICANON | ECHO;
    found.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    found.c_cc[VMIN] = 1;
    cfsetispeed(&found, B2400);
    cfsetospeed(&found, B2400);
    ASSERT_EQ(tcsetattr(master, TCSANOW, &found), 0);
    ASSERT_EQ(tcgetattr(master, &found), 0);
    const int watch = open(pty.c_str(), O_RDWR | O_NOCTTY);  // sees the flag and takes no lock
    ASSERT_GE(watch, 0);
    int exclusive = 0;
    if (ioctl(watch, TIOCGEXCL, &exclusive) != 0 && errno == ENOSYS) {
      close(watch);
      close(master);
      GTEST_SKIP() << "this system cannot read a terminal's exclusive flag (qemu-user has no TIOCGEXCL)";
    }

    const std::string trace = dir.Path("trace.log");
    const std::string json = dir.Path("run.json");
    std::remove(trace.c_str());
    std::remove(json.c_str());
    Process taburner = Spawn({TABURNER_PATH, "-TTY" + pty, "-LOG" + trace, "-JSON" + json, "none.bin"}, true);
    ASSERT_GT(taburner.pid, 0);
    for (int i = 0; i < 50000 && !exclusive; ++i) {
      usleep(100);
      ASSERT_EQ(ioctl(watch, TIOCGEXCL, &exclusive), 0);
    }
    EXPECT_TRUE(exclusive) << "the program never took the terminal";
    usleep(300000);  // into the AT dialogue: the first probe has gone out
    kill(taburner.pid, sig);
    const std::string out = ReadAll(taburner.out);
    const std::string err = ReadAll(taburner.err);
    int status = 0;
    ASSERT_EQ(waitpid(taburner.pid, &status, 0), taburner.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << "status " << status;
    ASSERT_EQ(ioctl(watch, TIOCGEXCL, &exclusive), 0);
    EXPECT_FALSE(exclusive);
    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));
    EXPECT_EQ(after.c_cc[VMIN], found.c_cc[VMIN]);

    // Nothing on standard output after the stage's own line: no failure blamed on the TA.
    EXPECT_EQ(out, "Opening COM port....\nEstablishing communications with TA....\n");
    const std::string name = sig == SIGRTMIN ? "SIGRTMIN+0" : std::string("SIG") + sigabbrev_np(sig);
    const std::string stop = "taburner: stopped by " + name +
                             " while getting the TA's attention: the TA has not answered AT: it is as it was when the run "
                             "began\n";
    ASSERT_GE(err.size(), stop.size()) << err;
    EXPECT_EQ(err.substr(err.size() - stop.size()), stop) << err;
    const std::string log = support::ReadFile(trace);
    const std::size_t probe = log.find("PC>TA text \"A");
    EXPECT_NE(probe, std::string::npos) << log;
    EXPECT_NE(log.find("stopped by " + name, probe), std::string::npos) << log;
    const std::string report = support::ReadFile(json);
    EXPECT_NE(report.find("\"exit_status\": " + std::to_string(128 + sig)), std::string::npos) << report;
    EXPECT_NE(report.find("\"stopped_by\": \"" + name + "\""), std::string::npos) << report;

    close(taburner.out);
    close(taburner.err);
    close(watch);
    close(master);
  }
}

// A signal also ends the wait for an image FIFO's writer, which nothing else ends: the run stops
// there, says so, and gives the terminal back.
TEST(TtySignal, ASignalEndsTheWaitForAnImageFifosWriter) {
  support::TempDir dir;
  ASSERT_TRUE(dir.Make("tty_fifo"));
  const std::string fifo = dir.Path("image.bin");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string pty = ptsname(master);
  Process taburner = Spawn({TABURNER_PATH, "-TTY" + pty, "-R", fifo}, true);
  ASSERT_GT(taburner.pid, 0);
  usleep(500000);
  kill(taburner.pid, SIGTERM);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 300 && done == 0; ++i) {
    usleep(10000);
    done = waitpid(taburner.pid, &status, WNOHANG);
  }
  if (done == 0) {
    kill(taburner.pid, SIGKILL);
    waitpid(taburner.pid, &status, 0);
  }
  const std::string err = ReadAll(taburner.err);
  close(taburner.out);
  close(taburner.err);
  close(master);
  ASSERT_NE(done, 0) << "still waiting for the FIFO's writer 3 s after the signal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "status " << status;
  const std::string stop =
      "taburner: stopped by SIGTERM while opening the image file: no packet reached the TA: it is as it was when the "
      "run began\n";
  ASSERT_GE(err.size(), stop.size()) << err;
  EXPECT_EQ(err.substr(err.size() - stop.size()), stop) << err;
}

}  // namespace
