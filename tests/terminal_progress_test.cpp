// The progress line's rate and time left, as a user sees them: taburner-sim runs with its standard
// output and standard error on pseudo-terminals that the test makes, one terminal for both (the
// rate and time left appear on standard error beside each progress line) or with either output
// elsewhere (nothing is added). Standard output stays the specified text in every case. The
// simulator's virtual clock makes every figure exact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/image_files.h"
#include "support/pty.h"

#ifndef TABURNER_SIM_PATH
#error "TABURNER_SIM_PATH must name the taburner-sim program"
#endif

namespace {

// A pseudo-terminal whose slave passes bytes as they are written, so that what reaches the screen
// can be compared byte for byte.
class Terminal : public support::Pty {
 public:
  Terminal() { MakeRaw(); }
  // Everything written so far.
  void Drain() { screen += Received(0.1); }

  std::string screen;
};

// Runs taburner-sim with standard output on `out_fd` and standard error on `err_fd`, reading
// `terminals` while it runs so that it never waits for them; returns its exit status.
int RunSim(const std::vector<std::string>& args, int out_fd, int err_fd, const std::vector<Terminal*>& terminals) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<std::string> argv = {TABURNER_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(&s[0]);
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    for (Terminal* t : terminals) t->Drain();
  }
  for (Terminal* t : terminals) t->Drain();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadBack(int fd) {
  std::string all;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  return all;
}

// What a file that stands for a redirected output holds.
class File {
 public:
  explicit File(const std::string& path) { fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }
  ~File() { close(fd_); }
  int fd() const { return fd_; }
  std::string Text() const { return ReadBack(fd_); }

 private:
  int fd_ = -1;
};

const char kUpToTransfer[] =
    "Opening COM port....\n"
    "Establishing communications with TA....\n"
    "Checking firmware revision level and product codes....\n"
    "Entering FLASH download mode....\n"
    "Profiling communications channel performance....\n"
    "Testing COM port at 9600 baud....\rCOM port set to 9600 baud.             \n\n"
    "Sending ROM image to TA....\n\n";

// The progress lines of 3000 bytes of image data, as specified.
const char kProgress[] =
    "Sending ROM image, 034 % complete....\r"
    "Sending ROM image, 068 % complete....\r"
    "Sending ROM image, 100 % complete....\r";

const char kSent[] = "\n\nROM image successfully sent.\n\nRebooting TA....\nFINISHED!\n\n";

// The line continued on standard error, and what standard error added blanked before standard
// output writes again: the progress text stays on the screen, also after the last one.
std::string Continued(const std::string& line, const std::string& tail) {
  return line + "\r" + line + tail + "\r" + "\r" + line + std::string(tail.size(), ' ') + "\r";
}

class TerminalProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files.Make("terminal_progress"));
    support::Bytes file = support::Header();
    const support::Bytes data = support::Data(3000);
    file.insert(file.end(), data.begin(), data.end());
    image = files.Write("image.bin", file);
  }
  support::ImageFiles files;
  std::string image;
};

// One terminal for both outputs, at 9600 bit/s: before the first block is taken, the rate is what
// the line carries of a block (1023 bytes in 1039 characters of 10 bits: 945 B/s) and 3000 bytes
// are left (3 s); then the rate of the blocks delivered, each 1024 bytes in a frame of 1036
// characters and a reply of 4 at 9600 bit/s (945 B/s), with 1976 and 952 bytes left.
TEST_F(TerminalProgress, OneTerminalForBothOutputsShowsTheRateAndTimeLeftBesideEachProgressLine) {
  Terminal screen;
  const int status = RunSim({"--", "-COM2", "-B9600", image}, screen.slave(), screen.slave(), {&screen});
  EXPECT_EQ(status, 0);
  const std::string& s = screen.screen;
  const std::size_t from = s.find("Sending ROM image to TA....\n\n");
  const std::size_t to = s.find(kSent);
  ASSERT_NE(from, std::string::npos) << s;
  ASSERT_NE(to, std::string::npos) << s;
  const std::string transfer = s.substr(from + 29, to - from - 29);
  EXPECT_EQ(transfer, Continued("Sending ROM image, 034 % complete....", " 945 B/s, 3 s left") +
                          Continued("Sending ROM image, 068 % complete....", " 945 B/s, 2 s left") +
                          Continued("Sending ROM image, 100 % complete....", " 945 B/s, 1 s left"));
}

// On a narrow screen the line is not let wrap (each later progress line would then stand on a line
// of its own): the time left goes first, then the rate. The progress line is 37 columns, with the
// rate 45, with the time left too 55; a line stops short of the last column.
TEST_F(TerminalProgress, ANarrowTerminalGetsWhatFitsOnItsLine) {
  const std::string line = "Sending ROM image, 034 % complete....";
  const struct {
    unsigned short columns;
    std::string tail;  // what follows the first progress line
  } cases[] = {
      {80, " 945 B/s, 3 s left"},
      {56, " 945 B/s, 3 s left"},
      {55, " 945 B/s"},
      {46, " 945 B/s"},
      {45, ""},
      {20, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    Terminal screen;
    screen.SetColumns(c.columns);
    EXPECT_EQ(RunSim({"--", "-COM2", "-B9600", image}, screen.slave(), screen.slave(), {&screen}), 0);
    const std::string& s = screen.screen;
    const std::string first = "Sending ROM image to TA....\n\n" + line + "\r";
    const std::size_t at = s.find(first);
    ASSERT_NE(at, std::string::npos) << s;
    const std::string after = s.substr(at + first.size(), 100);
    if (c.tail.empty()) {
      EXPECT_EQ(after.rfind("Sending ROM image, 068 % complete....\r", 0), 0u) << after;
      EXPECT_EQ(s.find("B/s"), std::string::npos) << s;
    } else {
      EXPECT_EQ(after.rfind(line + c.tail + "\r", 0), 0u) << after;
      EXPECT_EQ(s.find(", 2 s left") != std::string::npos, c.tail.find("left") != std::string::npos) << s;
    }
  }
}

// With either output elsewhere, or the two on different terminals, nothing is added: standard
// output is the specified text, standard error has no progress of its own.
TEST_F(TerminalProgress, NothingIsAddedWhenTheOutputsAreNotOneTerminal) {
  const std::string expected_out = std::string(kUpToTransfer) + kProgress + kSent;
  for (const char* how : {"stdout on a terminal, stderr to a file", "stdout to a file, stderr on a terminal",
                          "two terminals"}) {
    SCOPED_TRACE(how);
    Terminal out_terminal, err_terminal;
    File out_file(files.Path("out")), err_file(files.Path("err"));
    const std::string h = how;
    const bool out_on_terminal = h != "stdout to a file, stderr on a terminal";
    const bool err_on_terminal = h != "stdout on a terminal, stderr to a file";
    const int out_fd = out_on_terminal ? out_terminal.slave() : out_file.fd();
    const int err_fd = err_on_terminal ? err_terminal.slave() : err_file.fd();
    EXPECT_EQ(RunSim({"--", "-COM2", "-B9600", image}, out_fd, err_fd, {&out_terminal, &err_terminal}), 0);
    EXPECT_EQ(out_on_terminal ? out_terminal.screen : out_file.Text(), expected_out);
    const std::string err = err_on_terminal ? err_terminal.screen : err_file.Text();
    EXPECT_EQ(err.find("B/s,"), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  }
}

// A failure message that overwrites the progress line stands as it would alone: the line is
// blanked first. The advice then says where the transfer stopped, in bytes.
TEST_F(TerminalProgress, AFailureAfterTheProgressLineStandsAloneAndTheAdviceSaysWhereItStopped) {
  Terminal screen;
  const int status =
      RunSim({"--stop-after=1024", "--", "-COM2", "-B9600", image}, screen.slave(), screen.slave(), {&screen});
  EXPECT_EQ(status, 1);
  const std::string& s = screen.screen;
  const std::string last = Continued("Sending ROM image, 100 % complete....", " 945 B/s, 1 s left") +
                           "Unable to establish communications while in FLASH download mode!\n\n";
  EXPECT_NE(s.find(last), std::string::npos) << s;
  EXPECT_NE(s.find("took 2048 of 3000 bytes"), std::string::npos) << s;
}

// The warning after a finished run whose image is suspect (here the data is half its size field)
// stands out in bold red where standard error is a terminal, unless NO_COLOR is set and not empty;
// in a file it is plain text. Standard output is the same in every case.
TEST_F(TerminalProgress, TheWarningOfASuspectImageStandsOutOnATerminalUnlessNoColorIsSet) {
  support::Bytes file = support::Header();
  const support::Bytes data = support::Data(3000, 6000);
  file.insert(file.end(), data.begin(), data.end());
  const std::string cut_short = files.Write("cut-short.bin", file);
  const std::string lines[] = {
      "taburner: WARNING: the image data is 3000 bytes, but its size field says 6000: the TA took an incomplete "
      "image.",
      "taburner: flash it again with a whole image file: without -R if the TA answers AT after its reboot, with -R if "
      "it does not (it is then in its FLASH recovery mode)."};
  const struct {
    const char* how;
    bool on_terminal;
    const char* no_color;  // nullptr: not set
    bool stands_out;
  } cases[] = {
      {"a terminal", true, nullptr, true},
      {"a terminal, NO_COLOR empty", true, "", true},
      {"a terminal, NO_COLOR=1", true, "1", false},
      {"a file", false, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Terminal err_terminal;
    File out_file(files.Path("out")), err_file(files.Path("err"));
    if (c.no_color != nullptr) {
      setenv("NO_COLOR", c.no_color, 1);
    } else {
      unsetenv("NO_COLOR");
    }
    const int status = RunSim({"--", "-COM2", "-B9600", cut_short}, out_file.fd(),
                              c.on_terminal ? err_terminal.slave() : err_file.fd(), {&err_terminal});
    unsetenv("NO_COLOR");
    EXPECT_EQ(status, 3);
    EXPECT_NE(out_file.Text().find("FINISHED!\n\n"), std::string::npos);
    const std::string err = c.on_terminal ? err_terminal.screen : err_file.Text();
    for (const std::string& line : lines) {
      const std::string shown = c.stands_out ? "\033[1;31m" + line + "\033[0m\n" : line + "\n";
      EXPECT_NE(err.find(shown), std::string::npos) << err;
    }
    EXPECT_EQ(err.find("\033[") != std::string::npos, c.stands_out) << err;
  }
}

}  // namespace
