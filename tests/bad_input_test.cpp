// Bad input through the whole program, as a user would give it: odd image files, odd serial
// devices, numbers at and past their limits. taburner-sim and taburner run as processes, each with
// a deadline, so that a hang or a crash shows as such; every case has its exact output and exit
// status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "atcmd.h"
#include "image.h"
#include "link.h"
#include "seam/port.h"
#include "serial.h"
#include "settings.h"
#include "simulation.h"
#include "support/image_files.h"
#include "support/pty.h"

#ifndef TABURNER_SIM_PATH
#error "TABURNER_SIM_PATH must name the taburner-sim program"
#endif
#ifndef TABURNER_PATH
#error "TABURNER_PATH must name the taburner program"
#endif
#ifndef TASIM_PATH
#error "TASIM_PATH must name the tasim program"
#endif

namespace {

using support::Bytes;

// What a program left behind. After a deadline kill `status` stays -1 and `signal` stays 0, so the
// SIGKILL from RunProgram is not mistaken for a crash of the program's own.
struct Ran {
  std::string out, err;
  int status = -1;     // exit status; -1 when it did not exit
  int signal = 0;      // the signal that ended it
  bool timed_out = false;
};

struct How {
  std::string cwd;             // the directory it runs in; the test's own when empty
  bool closed_output = false;  // standard output is a pipe that nobody reads
  double deadline_s = 60;      // killed after this long
  int out_fd = -1;             // standard output goes here instead (Ran::out is then empty)
  int err_fd = -1;             // standard error goes here instead (Ran::err is then empty)
  bool merged = false;         // standard error goes into Ran::out with standard output, in order
  std::vector<int> closed;     // descriptors it starts without
  int terminal_fd = -1;        // made its controlling terminal, in a session of its own, and its
                               // standard input, as a shell's terminal is
  long file_size_limit = 0;    // the most it may write into a regular file (0: no limit)
  int uid = -1;                // runs as this user and group, with no other groups (-1: as the test)
  int send = 0;                // a signal sent to it `send_after_s` after it started, `send_count` times
  double send_after_s = 0;
  int send_count = 1;
};

// This helper and the three after it set one field each, so that a table row or a call can name
// the condition in place. A run that needs several fields fills in a How itself.
How InDir(const std::string& cwd) {
  How how;
  how.cwd = cwd;
  return how;
}
How ClosedOutput() {
  How how;
  how.closed_output = true;
  return how;
}
How StdoutTo(int fd) {
  How how;
  how.out_fd = fd;
  return how;
}
How StderrTo(int fd) {
  How how;
  how.err_fd = fd;
  return how;
}

// Runs argv[0] with its standard output and error in files of `dir`.
Ran RunProgram(const std::vector<std::string>& argv, const std::string& dir, const How& how = {}) {
  const std::string out = dir + "/run.out", err = dir + "/run.err";
  int pipefd[2];
  if (how.closed_output) {
    if (pipe(pipefd) != 0) return {};
    close(pipefd[0]);  // nobody will ever read it: the first write meets a closed pipe
  }
  const pid_t pid = fork();
  if (pid == 0) {
    int fo = how.closed_output ? pipefd[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = how.merged ? fo : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (how.out_fd >= 0) fo = how.out_fd;
    if (how.err_fd >= 0) fe = how.err_fd;
    dup2(fo, 1);
    dup2(fe, 2);
    if (how.terminal_fd >= 0 && (setsid() < 0 || ioctl(how.terminal_fd, TIOCSCTTY, 0) != 0)) _exit(125);
    if (how.terminal_fd >= 0) dup2(how.terminal_fd, 0);
    for (const int fd : how.closed) close(fd);
    if (how.file_size_limit > 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const rlimit limit{static_cast<rlim_t>(how.file_size_limit), static_cast<rlim_t>(how.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
    if (how.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(how.uid)) != 0 ||
                         setuid(static_cast<uid_t>(how.uid)) != 0)) {
      _exit(125);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (how.closed_output) close(pipefd[1]);
  Ran r;
  const auto start = std::chrono::steady_clock::now();
  int st = 0;
  bool sent = how.send == 0;
  while (waitpid(pid, &st, WNOHANG) == 0) {
    const double ran_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!sent && ran_s >= how.send_after_s) {
      for (int i = 0; i < how.send_count; i++) kill(pid, how.send);
      sent = true;
    }
    if (ran_s > how.deadline_s) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!r.timed_out && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (!r.timed_out && WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  if (!how.closed_output) r.out = support::ReadFile(out);
  r.err = support::ReadFile(err);
  return r;
}

// Writes `text` as the file at `path`, replacing what was there.
bool WriteText(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

// Ended by itself, without a crash or a sanitizer's report.
void ExpectEndedCleanly(const Ran& r) {
  EXPECT_FALSE(r.timed_out) << "did not end";
  EXPECT_EQ(r.signal, 0) << "ended by a signal";
  // A sanitizer may let the program go on to a normal exit status, so its report has to be looked
  // for in the text. "terminate called" is what the C++ runtime prints for an uncaught exception.
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
}

// Standard output up to the opening of the image file. A refused image adds its message right
// after these two lines, before the TA is asked for its firmware revision.
const char kToImage[] = "Opening COM port....\nEstablishing communications with TA....\n";

// Standard output up to the first progress line, for an image that was accepted, at the default
// top rate. The carriage return puts the second baud message over the first, and its trailing
// blanks wipe out the rest of the longer one.
const char kToTransfer[] =
    "Opening COM port....\n"
    "Establishing communications with TA....\n"
    "Checking firmware revision level and product codes....\n"
    "Entering FLASH download mode....\n"
    "Profiling communications channel performance....\n"
    "Testing COM port at 115200 baud....\rCOM port set to 115200 baud.             \n\n"
    "Sending ROM image to TA....\n\n";

// Follows the last progress line, which ends in a carriage return; the leading line feeds move off
// it.
const char kEnd[] = "\n\nROM image successfully sent.\n\nRebooting TA....\nFINISHED!\n\n";

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(files_.Make("bad_input_test")); }
  void TearDown() override {
    // Backwards, because remove fails on a directory that still holds something: a file made
    // inside a directory has to go before it.
    for (auto it = extra_.rbegin(); it != extra_.rend(); ++it) remove(it->c_str());
  }

  // A path that the directory's clean-up does not reach: removed at the end, last made first.
  std::string Extra(const std::string& path) {
    // Hands the path back so that a call can register and use it in one expression, as in
    // mkdir(Extra(path).c_str(), 0700).
    extra_.push_back(path);
    return path;
  }

  // Runs the simulator with its report in a known file, where Report() finds it. The report option
  // is put in front, so `args` brings its own "--" before the program's arguments.
  Ran Sim(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TABURNER_SIM_PATH, "--report=" + files_.Path("report.json")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, files_.dir());
  }
  // Reads whatever report is there. A test with several runs removes the file before each one, or
  // a run that wrote none would be judged by the one before.
  std::string Report() { return support::ReadFile(files_.Path("report.json")); }

  // No temporary file of the output `name` (".NAME.XXXXXX") is left in the directory.
  void ExpectNoTemporaryFileOf(const std::string& name) {
    std::vector<std::string> names;
    if (DIR* d = opendir(files_.dir().c_str())) {
      while (const dirent* e = readdir(d)) names.push_back(e->d_name);
      closedir(d);
    }
    for (const std::string& n : names) EXPECT_EQ(n.find("." + name + "."), std::string::npos) << n;
  }

  support::ImageFiles files_;
  std::vector<std::string> extra_;
};

// A FIFO for the image: `writer` runs in a thread of its own once the program opens the FIFO.
class Fifo {
 public:
  // The FIFO is made before the thread starts, so both the thread and the program find it. Once
  // `writer` returns, the close gives the reader its end of file, which is how a writer that stops
  // early is played.
  Fifo(const std::string& path, std::function<void(int fd)> writer) : path_(path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    thread_ = std::thread([this, writer] {
      const int fd = open(path_.c_str(), O_WRONLY);  // waits for the program to open it
      if (fd < 0) return;
      writer(fd);
      close(fd);
    });
  }
  ~Fifo() {
    // A reader that never came: open it ourselves so that the writer gets through.
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    // Our own reading end is closed after the join: if it were the last one, a write still going
    // on in the thread would raise SIGPIPE and end the whole test program.
    thread_.join();
    if (fd >= 0) close(fd);
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  std::thread thread_;
};

// A write to a FIFO may take fewer bytes than offered, so it goes on from where the last one
// ended. It gives up without a word on an error, as the tests judge the program's output and not
// the writer.
void WriteAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// A pseudo-terminal stands for the TA's serial device: the program gets the slave's path, the
// test reads from the master what reached the TA.
using support::Pty;

// The simulated TA behind a bus that passes every access on to its UART and runs `action` once,
// as soon as the TA has seen `count` frames with the code `code`.
class HookedBus : public platform::Bus {
 public:
  // `base` must be the address of the port that the run is told to use, 0x2F8 with -COM2;
  // otherwise the UART is never reached.
  HookedBus(sim::Simulation& s, unsigned short base, char code, std::size_t count, std::function<void()> action)
      : s_(s), base_(base), code_(code), count_(count), action_(std::move(action)) {}
  unsigned char In(unsigned short address) override {
    // Looked at before a read, so that a change that is due is made before the program gets its
    // next byte from the TA.
    Look();
    // Taken in 16 bits, so an address below the base wraps to a large offset: 0x2F0 - 0x2F8 gives
    // 0xFFF8, which fails the test against the 8 registers just as an address above them does.
    const unsigned offset = static_cast<unsigned short>(address - base_);
    return offset < 8 ? s_.uart().Read(offset) : 0xFF;
  }
  void Out(unsigned short address, unsigned char value) override {
    const unsigned offset = static_cast<unsigned short>(address - base_);
    if (offset < 8) s_.uart().Write(offset, value);
    // Looked at after the write, as this write may have been the one that completed a frame.
    Look();
  }
  bool done() const { return done_; }

 private:
  void Look() {
    // Runs on every port access, so it counts frames only when the log has grown since the last
    // look.
    if (done_ || s_.log().entries().size() == seen_) return;
    seen_ = s_.log().entries().size();
    if (s_.log().Frames(code_).size() < count_) return;
    // Set before the call, so that the action runs once even if it leads to another bus access.
    done_ = true;
    action_();
  }
  sim::Simulation& s_;
  const unsigned short base_;
  const char code_;
  const std::size_t count_;
  const std::function<void()> action_;
  std::size_t seen_ = 0;
  bool done_ = false;
};

// Line feeds and carriage returns are allowed, since the programs' own messages use them. Bytes
// from 0x80 up are not looked at: a stray C1 control shows in the exact comparisons of standard
// output.
bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r') || c == 0x7F) return true;
  }
  return false;
}

TEST_F(BadInputTest, ImageFilesThatAreNotWhatTheyShouldBe) {
  const Bytes image = support::Concat(support::Header(), support::Data(2000));

  // Paths of 255 and 256 characters: the first is a path like any other, the second too long.
  const std::string dir200_name(200 - files_.dir().size() - 1, 'd');
  ASSERT_EQ(mkdir(Extra(files_.Path(dir200_name)).c_str(), 0700), 0);
  const std::string path255 = Extra(files_.Write(dir200_name + "/" + std::string(255 - 201, 'p'), image));
  const std::string path256 = path255 + "q";
  ASSERT_EQ(path255.size(), 255u);
  const std::string directory = Extra(files_.Path("a-directory.bin"));
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const std::string larger_field =
      files_.WriteImage("larger-field.bin", support::Data(1500, 3000));
  // Image data past 4 GiB, in a sparse file: its blocks' locations would wrap round to 0.
  const std::string huge = files_.WriteImage("huge.bin", support::Data(100));
  ASSERT_EQ(truncate(huge.c_str(), 64 + (1LL << 32)), 0);
  // A terminal: reading it would wait for someone to type, for ever.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  auto device = [](const std::string& path) {
    return std::string(kToImage) + "Could not open ROM image file [" + path + "]!\n\n";
  };
  auto not_image = [](const std::string& path) { return "taburner: " + path + " is a character device, not a ROM image file\n"; };

  const struct {
    const char* name;
    std::string path;
    std::string out;
    int status;
    const char* verdict;  // "flash_matches_image" in the report; nullptr when there is none
    const char* also;     // something else the report must say
    std::string err = "";  // standard error
  } cases[] = {
      {"a path of 255 characters", path255,
       std::string(kToTransfer) + "Sending ROM image, 051 % complete....\rSending ROM image, 100 % complete....\r" +
           kEnd,
       0, "true", "\"image_file_closed\": true"},
      {"a path of 256 characters", path256, "ROM image path name too long!\n\n", 2, nullptr, nullptr},
      {"a directory", directory, std::string(kToImage) + "Invalid ROM image file!\n\n", 1, "null",
       "\"image_file_closed\": true"},
      {"/dev/null", "/dev/null", device("/dev/null"), 1, "null", nullptr, not_image("/dev/null")},
      {"/dev/zero", "/dev/zero", device("/dev/zero"), 1, "null", nullptr, not_image("/dev/zero")},
      {"/dev/ptmx", "/dev/ptmx", device("/dev/ptmx"), 1, "null", nullptr, not_image("/dev/ptmx")},
      {"a terminal", terminal, device(terminal), 1, "null", nullptr, not_image(terminal)},
      {"image data past 4 GiB", huge, std::string(kToImage) + "ROM image file too large!\n\n", 1, "false",
       "\"frames\": 0"},
      // The flash holds what the file holds, but the image it describes is longer: suspect.
      {"a size field larger than the data", larger_field,
       std::string(kToTransfer) + "Sending ROM image, 034 % complete....\rSending ROM image, 050 % complete....\r" +
           kEnd,
       3, "true", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove(files_.Path("report.json").c_str());
    const Ran r = Sim({"--", "-COM2", c.path});
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
    if (c.verdict != nullptr) {
      EXPECT_NE(Report().find(std::string("\"flash_matches_image\": ") + c.verdict), std::string::npos) << Report();
    }
    if (c.also != nullptr) {
      EXPECT_NE(Report().find(c.also), std::string::npos) << Report();
    }
  }
  close(master);
}

// The exact border: 2^32 - 1 bytes of data open and 2^32 are refused. It calls OpenImageFile in
// this process, where the file only has to be opened and not sent.
TEST_F(BadInputTest, ImageDataUpTo4GiBOpensAndPastItIsRefused) {
  const std::string path = files_.WriteImage("sparse.bin", support::Data(100));
  const struct {
    long long data;
    int opened;
    std::string out;
  } cases[] = {
      {(1LL << 32) - 1, TRUE, ""},
      {1LL << 32, FALSE, "ROM image file too large!\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    ASSERT_EQ(truncate(path.c_str(), 64 + c.data), 0);
    // OpenImageFile takes no argument; the path reaches it through the global Image_file.
    std::snprintf(Image_file, sizeof Image_file, "%s", path.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(OpenImageFile(), c.opened);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    // Called after the refused open as well, so that each case starts with no image open.
    CloseImageFile();
  }
}

// The image file is changed at a chosen moment of the run by a HookedBus. The run must then fail,
// send no block read after the change, and leave the TA without a reboot.
TEST_F(BadInputTest, AnImageChangedWhileItIsSentIsNeverReportedAsSent) {
  const Bytes original = support::Data(5000);  // four full blocks and one of 904 bytes
  Bytes other = original;  // another image of the same length
  // The first 12 bytes stay the same and every byte after them differs, so the copy has the same
  // length but not the same content.
  for (std::size_t i = 12; i < other.size(); i++) other[i] ^= 0x55;
  const std::string path = files_.Path("changing.bin");
  auto append = [&] {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("appended bytes", f);
    std::fclose(f);
  };
  const struct {
    const char* name;
    char code;          // the change is made once the TA has seen `count` frames with this code
    std::size_t count;
    std::function<void()> change;
  } cases[] = {
      {"bytes appended during the transfer", 'D', 1, append},
      {"another image of the same size copied over it", 'D', 2,
       [&] { files_.WriteImage("changing.bin", other); }},
      {"new bytes in place, its modification time put back", 'D', 1,
       [&] {
         // Only four bytes at data offset 3000, in the third block, are new; the size stays and
         // the modification time is put back. The inode's change time still moves, as futimens
         // cannot set it.
         struct stat before {};
         ASSERT_EQ(stat(path.c_str(), &before), 0);
         const int fd = open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "XXXX", 4, 64 + 3000), 4);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
       }},
      {"shrunk between the header test and the transfer", 'T', 1,
       [&] { ASSERT_EQ(truncate(path.c_str(), 64 + 2000), 0); }},
      {"bytes appended after the last block was read", 'D', 5, append},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files_.WriteImage("changing.bin", original);
    // Past the file system's clock tick, so that a change made now shows in the file's times.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sim::Simulation s;
    // Installed in place of the simulation's own bus, so the simulated TA sees every access
    // through it. The address is that of COM2, the port named in the run below.
    HookedBus bus(s, 0x2F8, c.code, c.count, c.change);
    platform::InstallBus(&bus);
    testing::internal::CaptureStdout();
    const int status = s.Run({"-COM2", path});
    const std::string printed = testing::internal::GetCapturedStdout();
    // The bus is a local object, so it has to be uninstalled before this turn of the loop ends.
    platform::Uninstall();
    // If the moment never came the file was never changed, and the checks below would say nothing
    // about a change.
    EXPECT_TRUE(bus.done());
    EXPECT_EQ(status, EXIT_FAILED);
    const std::string tail = "ROM image file [" + path + "] changed while it was read!\n\n****DOWNLOAD FAILED****\n\n";
    ASSERT_GE(printed.size(), tail.size()) << printed;
    EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
    EXPECT_EQ(printed.find("successfully sent"), std::string::npos);
    // No block read after the change went to the TA.
    EXPECT_EQ(s.log().Frames('D').size(), c.code == 'D' ? c.count : 0u);
    EXPECT_TRUE(s.log().Frames('R').empty());
  }
}

// An output that is the image would destroy it, and one that is the serial device would send text
// to the TA. Each row must be refused with status 2, with the image and the line untouched.
TEST_F(BadInputTest, NoOutputIsTheImageFileOrTheSerialDevice) {
  const Bytes bytes = support::Concat(support::Header(), support::Data(3000));
  const std::string image = files_.Write("image.bin", bytes);
  // The same file under two other names, one sharing the inode and one pointing at the path. A
  // comparison of names alone would miss both.
  const std::string hard = files_.Path("hard.bin"), soft = files_.Path("soft.bin");
  ASSERT_EQ(link(image.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(image.c_str(), soft.c_str()), 0);
  // Stands for a shell's >> onto the image: text written there would make the file longer without
  // emptying it first.
  const int into_image = open(image.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(into_image, 0);
  Pty pty;
  const std::string tty_link = files_.Path("tty-link");
  ASSERT_EQ(symlink(pty.path().c_str(), tty_link.c_str()), 0);
  const std::string onto_line = ": it would write onto the TA's line\n";

  const struct {
    const char* name;
    std::vector<std::string> argv;
    How how;
    std::string err, out;  // the refusal, on standard error or (when that is refused) standard output
  } cases[] = {
      {"a trace file that is a hard link to the image",
       {TABURNER_SIM_PATH, "--", "-COM2", "-LOG" + hard, image}, {},
       "taburner: the trace file " + hard + " is the ROM image file " + image + "\n", ""},
      {"a JSON file that is a symbolic link to the image",
       {TABURNER_SIM_PATH, "--", "-COM2", "-JSON" + soft, image}, {},
       "taburner: the JSON file " + soft + " is the ROM image file " + image + "\n", ""},
      {"the simulator's report over the image",
       {TABURNER_SIM_PATH, "--report=" + image, "--", "-COM2", image}, {},
       "taburner: the report file " + image + " is the ROM image file " + image + "\n", ""},
      {"the simulator's log over the image",
       {TABURNER_SIM_PATH, "--log-file=" + hard, "--", "-COM2", image}, {},
       "taburner: the log file " + hard + " is the ROM image file " + image + "\n", ""},
      {"standard error appended to the image",
       {TABURNER_SIM_PATH, "--", "-COM2", image}, StderrTo(into_image),
       "", "taburner: standard error is the ROM image file " + image + "\n"},
      {"tasim's report over the image", {TASIM_PATH, "--image=" + image, "--report=" + hard}, {},
       "tasim: the report file " + hard + " is the image file " + image + " (see --help)\n", ""},
      {"tasim's log over the image", {TASIM_PATH, "--image=" + image, "--log-file=" + soft}, {},
       "tasim: the log file " + soft + " is the image file " + image + " (see --help)\n", ""},
      {"tasim's standard output appended to the image", {TASIM_PATH, "--image=" + image},
       StdoutTo(into_image), "tasim: standard output is the image file " + image + " (see --help)\n", ""},
      {"standard output into the device", {TABURNER_PATH, "-TTY" + pty.path(), image},
       StdoutTo(pty.slave()),
       "taburner: standard output is the serial device " + pty.path() + onto_line, ""},
      {"standard error into the device", {TABURNER_PATH, "-TTY" + pty.path(), image},
       StderrTo(pty.slave()), "",
       "taburner: standard error is the serial device " + pty.path() + onto_line},
      {"the trace into the device", {TABURNER_PATH, "-TTY" + pty.path(), "-LOG" + pty.path(), image}, {},
       "taburner: the trace file " + pty.path() + " is the serial device " + pty.path() + onto_line, ""},
      {"the JSON file on the device, named by a link", {TABURNER_PATH, "-TTY" + tty_link, "-JSON" + pty.path(), image},
       {}, "taburner: the JSON file " + pty.path() + " is the serial device " + tty_link + onto_line, ""},
  };
  // The image and the terminal are shared by all rows, so damage done by one would show in its own
  // checks before the next row runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = RunProgram(c.argv, files_.dir(), c.how);
    ExpectEndedCleanly(r);
    // The refusal goes to standard error, except where that is itself the stream refused; then
    // standard output carries it.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    // Compared byte for byte with what was written at the start, so an image emptied and one added
    // to are both found.
    EXPECT_EQ(support::ReadFile(image), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(pty.Received(), "");
  }
  close(into_image);
}

// An open takes the lowest free descriptor number. A program started without descriptor 1 or 2
// could get the serial device under that number, and its messages would then go to the TA.
TEST_F(BadInputTest, ClosedStandardDescriptorsCarryNoTextOntoTheLine) {
  const std::string image = files_.WriteImage("image.bin", support::Data(100));
  const struct {
    const char* name;
    std::vector<int> closed;
    std::vector<std::string> options;
  } cases[] = {
      {"standard output closed", {1}, {}},
      {"standard error closed, the trace on it", {2}, {"-LOG"}},
      {"all three closed", {0, 1, 2}, {"-LOG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal for each case, so bytes from one cannot be counted against the next.
    Pty pty;
    std::vector<std::string> argv = {TABURNER_PATH, "-TTY" + pty.path()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(image);
    How how;
    how.closed = c.closed;
    how.deadline_s = 1.3;  // two AT probes, then it is stopped: nothing answers
    // The result is not used: the run is meant to be killed at its deadline and has no exit status
    // to check.
    RunProgram(argv, files_.dir(), how);
    std::string got = pty.Received();
    EXPECT_EQ(got.rfind("AT\r", 0), 0u) << got;
    // Takes out every probe, three characters each. What is left would be message or trace text
    // that went down the line.
    for (std::size_t at; (at = got.find("AT\r")) != std::string::npos;) got.erase(at, 3);
    EXPECT_EQ(got, "") << "more than the AT probes reached the TA";
  }
}

// Opening one's own terminal as the line would take the user's keystrokes and leave the screen in
// raw mode. The program must refuse it and leave its settings alone.
TEST_F(BadInputTest, TheUsersOwnTerminalIsNeverTakenForTheLine) {
  const std::string image = files_.WriteImage("image.bin", support::Data(100));
  Pty pty;  // the terminal the user types in: the program's controlling terminal
  // /dev/tty and the terminal's own name lead to the same device, so a check of the name alone
  // would catch just one of them.
  for (const std::string& device : {std::string("/dev/tty"), pty.path()}) {
    SCOPED_TRACE(device);
    How how;
    how.terminal_fd = pty.slave();
    const Ran r = RunProgram({TABURNER_PATH, "-TTY" + device, image}, files_.dir(), how);
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Opening COM port....\nNo UART present at " + device + "!\n\n");
    EXPECT_EQ(r.err, "taburner: " + device + " is the controlling terminal of this program, not the TA's serial line\n");
    EXPECT_EQ(pty.Received(), "");
    termios tio{};
    // Line editing and echo are both on in a new terminal and off in raw mode, so finding both
    // still set shows that the settings were not changed.
    ASSERT_EQ(tcgetattr(pty.slave(), &tio), 0);
    EXPECT_TRUE((tio.c_lflag & ICANON) && (tio.c_lflag & ECHO)) << "the terminal was left raw";
  }
}

// An output that fails to open must be found while the TA is still untouched, and not when the
// flash is half done or over.
TEST_F(BadInputTest, OutputsThatCannotBeWrittenAreRefusedBeforeTheTaIsTouched) {
  const std::string image = files_.WriteImage("image.bin", support::Data(100));
  const std::string missing = files_.Path("no/such/dir/out");
  const std::string folder = Extra(files_.Path("a-folder"));
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // A missing folder and a folder in place of a file fail for root as well, which a permission bit
  // would not, so the rows hold for any user.
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string err;
  } cases[] = {
      {"a trace file in a folder that is not there", {TABURNER_SIM_PATH, "--", "-COM2", "-LOG" + missing, image},
       "taburner: cannot write the trace file " + missing + ": No such file or directory\n"},
      {"a JSON file in a folder that is not there", {TABURNER_SIM_PATH, "--", "-COM2", "-JSON" + missing, image},
       "taburner: cannot write the JSON file " + missing + ": No such file or directory\n"},
      {"a JSON file that is a folder", {TABURNER_SIM_PATH, "--", "-COM2", "-JSON" + folder, image},
       "taburner: cannot write the JSON file " + folder + ": Is a directory\n"},
      {"the simulator's report in a folder that is not there",
       {TABURNER_SIM_PATH, "--report=" + missing, "--", "-COM2", image},
       "taburner: cannot write the report file " + missing + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = RunProgram(c.argv, files_.dir());
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // not even the port was opened
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(BadInputTest, AJsonFileIsReplacedWholeOrNotAtAll) {
  const std::string image = files_.WriteImage("image.bin", support::Data(3000));
  const std::string json = files_.Write("run.json", Bytes{'o', 'l', 'd', '\n'});
  // A file size limit that the messages on standard error stay under and the JSON object does not.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  How how = StdoutTo(null);
  how.file_size_limit = 800;
  const Ran r = RunProgram({TABURNER_SIM_PATH, "--", "-COM2", "-JSON" + json, image}, files_.dir(), how);
  ExpectEndedCleanly(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("taburner: cannot write the JSON file " + json + ": File too large\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(support::ReadFile(json), "old\n");
  close(null);
  // And without the limit, the object takes its place, with no temporary file left beside it.
  const Ran again = RunProgram({TABURNER_SIM_PATH, "--", "-COM2", "-JSON" + json, image}, files_.dir());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(support::ReadFile(json).rfind("{\"exit_status\": 0, ", 0), 0u) << support::ReadFile(json);
  ExpectNoTemporaryFileOf("run.json");
}

// Each output as a user may name it, carelessly or not: it is written as asked, with nothing lost
// and nothing hung, or refused with exit status 2 before the TA is touched. The rows about
// permissions run as another user (nobody), since root may write anything.
TEST_F(BadInputTest, EveryOutputIsWrittenAsAskedOrRefusedBeforeTheTaIsTouched) {
  constexpr int kNobody = 65534;
  const bool root = geteuid() == 0;
  const std::string image = files_.WriteImage("image.bin", support::Data(3000));
  // Another user may pass through the test's folder and read the image; `shared` is open to all,
  // and only a name's owner may replace it there, as in /tmp.
  ASSERT_EQ(chmod(files_.dir().c_str(), 0711), 0);
  ASSERT_EQ(chmod(image.c_str(), 0644), 0);
  const std::string shared = files_.Path("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const auto file_in = [&](const std::string& path, const std::string& text, mode_t mode, int owner) {
    EXPECT_TRUE(WriteText(path, text));
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    if (root && owner >= 0) {
      EXPECT_EQ(chown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(owner)), 0);
    }
    return path;
  };
  // The test's own file, writable by all, in the shared folder: nobody may write it but not replace it.
  const std::string theirs = file_in(shared + "/theirs.json", "theirs\n", 0666, -1);
  // Read-only files of nobody's own.
  const std::string read_only_json = file_in(shared + "/read-only.json", "kept\n", 0444, kNobody);
  const std::string read_only_log = file_in(shared + "/read-only.log", "kept\n", 0444, kNobody);
  const std::string one = files_.Path("one.out");
  const std::string hard = file_in(files_.Path("hard.out"), "kept\n", 0644, -1);
  const std::string hard_too = files_.Path("hard-too.out");
  ASSERT_EQ(link(hard.c_str(), hard_too.c_str()), 0);
  const std::string fresh = files_.Path("fresh.out"), to_fresh = files_.Path("to-fresh.out");
  ASSERT_EQ(symlink(fresh.c_str(), to_fresh.c_str()), 0);
  const std::string fifo = files_.Path("no-reader.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO that the test holds open for reading, and reads after the run (the object fits the pipe).
  const std::string read_fifo = files_.Path("read.fifo");
  ASSERT_EQ(mkfifo(read_fifo.c_str(), 0600), 0);
  int reader = -1;
  const std::string keep = files_.Path("keep.txt");
  // A name of 250 characters, given from its folder (a path is held to 255 characters).
  const std::string long_name = std::string(245, 'j') + ".json";
  const std::string cannot = "taburner: cannot write ";
  const std::string own_file = ": each output needs a file of its own\n";
  const auto run = [&](const std::vector<std::string>& argv) {
    std::vector<std::string> full = {TABURNER_SIM_PATH};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  };
  const auto unchanged = [](const std::string& path, const std::string& text) {
    return [path, text] { EXPECT_EQ(support::ReadFile(path), text) << path; };
  };
  const auto absent = [](const std::string& path) {
    return [path] {
      struct stat st {};
      EXPECT_NE(lstat(path.c_str(), &st), 0) << path << " was made";
    };
  };
  const struct {
    const char* name;
    std::vector<std::string> argv;
    bool as_nobody;         // runs as nobody when the test is root (else as the test's user)
    bool stdout_to_keep;    // standard output appends to keep.txt, which holds "earlier\n"
    int status;
    std::string err;        // the whole of standard error when refused
    std::function<void()> check;
    bool another_users_file = false;  // needs a file of another user: skipped when the test is not root
    std::function<void()> before = [] {};
  } cases[] = {
      {"-JSON on another user's file in a sticky folder", run({"--", "-COM2", "-JSON" + theirs, image}), true, false,
       2, cannot + "the JSON file " + theirs + ": Operation not permitted: another user's file, in a folder where only its owner may replace it\n",
       unchanged(theirs, "theirs\n"), true},
      {"--report on another user's file in a sticky folder", run({"--report=" + theirs, "--", "-COM2", image}), true,
       false, 2, cannot + "the report file " + theirs + ": Operation not permitted: another user's file, in a folder where only its owner may replace it\n",
       unchanged(theirs, "theirs\n"), true},
      {"-JSON on a read-only file", run({"--", "-COM2", "-JSON" + read_only_json, image}), true, false, 2,
       cannot + "the JSON file " + read_only_json + ": Permission denied\n", unchanged(read_only_json, "kept\n")},
      {"-LOG on a read-only file", run({"--", "-COM2", "-LOG" + read_only_log, image}), true, false, 2,
       cannot + "the trace file " + read_only_log + ": Permission denied\n", unchanged(read_only_log, "kept\n")},
      {"-LOG and -JSON on one file", run({"--", "-COM2", "-LOG" + one, "-JSON" + one, image}), false, false, 2,
       "taburner: the JSON file " + one + " is the trace file " + one + own_file, absent(one)},
      {"--log-file and -LOG on one file", run({"--log-file=" + one, "--", "-COM2", "-LOG" + one, image}), false,
       false, 2, "taburner: the log file " + one + " is the trace file " + one + own_file, absent(one)},
      {"--report and -JSON on one file", run({"--report=" + one, "--", "-COM2", "-JSON" + one, image}), false, false,
       2, "taburner: the report file " + one + " is the JSON file " + one + own_file, absent(one)},
      {"two names of one file by a hard link", run({"--", "-COM2", "-LOG" + hard, "-JSON" + hard_too, image}), false,
       false, 2, "taburner: the JSON file " + hard_too + " is the trace file " + hard + own_file,
       unchanged(hard, "kept\n")},
      {"a new file and a link to it", run({"--report=" + fresh, "--", "-COM2", "-JSON" + to_fresh, image}), false,
       false, 2, "taburner: the report file " + fresh + " is the JSON file " + to_fresh + own_file, absent(fresh)},
      {"-JSON on a FIFO that nobody reads", run({"--", "-COM2", "-JSON" + fifo, image}), false, false, 2,
       cannot + "the JSON file " + fifo + ": a FIFO that no process is reading\n", [] {}},
      {"-LOG on a FIFO that nobody reads", run({"--", "-COM2", "-LOG" + fifo, image}), false, false, 2,
       cannot + "the trace file " + fifo + ": a FIFO that no process is reading\n", [] {}},
      {"tasim's report and log on one file",
       {TASIM_PATH, "--image=" + image, "--timeout=1", "--report=" + one, "--log-file=" + one}, false, false, 2,
       "tasim: the log file " + one + " is the report file " + one + ": each needs a file of its own (see --help)\n",
       absent(one)},
      {"tasim's report on a read-only file", {TASIM_PATH, "--image=" + image, "--timeout=1", "--report=" + read_only_json},
       true, false, 2, "tasim: cannot write the report file " + read_only_json + ": Permission denied (see --help)\n",
       unchanged(read_only_json, "kept\n")},
      {"-JSON on a FIFO that a reader has open", run({"--", "-COM2", "-JSON" + read_fifo, image}), false, false, 0,
       "",
       [&] {
         std::string got;
         char buf[4096];
         ssize_t n = 0;
         while ((n = read(reader, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
         close(reader);
         EXPECT_EQ(got.rfind("{\"exit_status\": 0, ", 0), 0u) << got;
       },
       false, [&] { reader = open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }},
      {"-JSON/dev/stdout appended to a file", run({"--", "-COM2", "-JSON/dev/stdout", image}), false, true, 0, "",
       [&] {
         const std::string text = support::ReadFile(keep);
         EXPECT_EQ(text.rfind("earlier\nOpening COM port....\n", 0), 0u) << text;
         const std::size_t end = text.find("FINISHED!\n\n");
         ASSERT_NE(end, std::string::npos) << text;
         EXPECT_EQ(text.find("{\"exit_status\": 0, "), end + 11) << text;
       }},
      {"-LOG/dev/stdout appended to a file", run({"--", "-COM2", "-LOG/dev/stdout", image}), false, true, 0, "",
       [&] {
         const std::string text = support::ReadFile(keep);
         EXPECT_EQ(text.rfind("earlier\n", 0), 0u) << text;
         EXPECT_NE(text.find("FINISHED!\n\n"), std::string::npos) << text;
         EXPECT_NE(text.find("AT\\r"), std::string::npos) << "no trace in " << text;
       }},
      {"a JSON file with a name of 250 characters", run({"--", "-COM2", "-JSON" + long_name, image}), false, false, 0,
       "", [&] { EXPECT_EQ(support::ReadFile(files_.Path(long_name)).rfind("{\"exit_status\": 0, ", 0), 0u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.another_users_file && !root) {
      std::printf("[  SKIPPED ] %s: making another user's file needs root\n", c.name);
      continue;
    }
    How how = InDir(files_.dir());
    how.deadline_s = 20;
    if (c.as_nobody && root) how.uid = kNobody;
    c.before();
    int keep_fd = -1;
    if (c.stdout_to_keep) {
      ASSERT_TRUE(WriteText(keep, "earlier\n"));
      keep_fd = open(keep.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(keep_fd, 0);
      how.out_fd = keep_fd;
    }
    const Ran r = RunProgram(c.argv, files_.dir(), how);
    if (keep_fd >= 0) close(keep_fd);
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");  // not even the port was opened
      EXPECT_EQ(r.err, c.err);
    }
    c.check();
  }
}

// A process that ends at once, by a fault or a second Ctrl-C, leaves no temporary file beside its
// JSON file: the file has no name until it takes the JSON file's place.
TEST_F(BadInputTest, NoTemporaryFileOutlivesTheProcess) {
  const std::string json = files_.Path("run.json");
  // The fault is SIGILL: a sanitizer that takes SIGSEGV for its own report keeps the program's
  // handler from it, where SIGILL reaches the program as it does without one.
  const struct {
    const char* name;
    int sig, count;
  } cases[] = {{"a fault", SIGILL, 1}, {"a second Ctrl-C", SIGINT, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The program waits for the FIFO's writer, its JSON file begun, until the signal comes.
    const std::string fifo = files_.Path("image.fifo");
    remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    How how;
    how.send = c.sig;
    how.send_count = c.count;
    how.send_after_s = 0.5;
    how.deadline_s = 20;
    const Ran r = RunProgram({TABURNER_SIM_PATH, "--", "-COM2", "-JSON" + json, fifo}, files_.dir(), how);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.signal == c.sig || r.status == 128 + c.sig) << r.status << " " << r.signal;
    ExpectNoTemporaryFileOf("run.json");
  }
}

// A Ctrl-C while the program waits for the FIFO's writer ends the wait: the stop's line says where,
// with no line of the system's error for the open that it broke off.
TEST_F(BadInputTest, ACtrlCWhileWaitingForAFifosWriterIsToldAsAStop) {
  const std::string fifo = files_.Path("image.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  How how;
  how.send = SIGINT;
  how.send_after_s = 0.5;
  how.deadline_s = 20;
  const Ran r = RunProgram({TABURNER_SIM_PATH, "--", "-COM2", fifo}, files_.dir(), how);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("taburner: stopped by SIGINT while opening the image file"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Interrupted system call"), std::string::npos) << r.err;
}

// /dev/full accepts the open and fails each write with ENOSPC. That makes it a trace file that
// fills up in the middle of the run.
TEST_F(BadInputTest, ATraceFileThatFillsUpIsToldAtOnceAndTheFlashGoesOn) {
  // Long enough for the trace to write while the image is sent.
  const std::string image = files_.WriteImage("image.bin", support::Data(100000));
  How how;
  // Both streams go into one file, since the test compares where the complaint stands among the
  // progress lines.
  how.merged = true;
  const Ran r = RunProgram({TABURNER_SIM_PATH, "--", "-COM2", "-LOG/dev/full", image}, files_.dir(), how);
  ExpectEndedCleanly(r);
  EXPECT_EQ(r.status, 0);
  const std::string told = "taburner: cannot write the trace to /dev/full: No space left on device; the run goes on without it\n";
  // The position is kept for two checks: a search from just past it must find no second complaint,
  // and it must lie before the 50 % line.
  const std::size_t at = r.out.find(told);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(told, at + 1), std::string::npos) << "told more than once";
  const std::size_t half = r.out.find("Sending ROM image, 050 % complete");
  ASSERT_NE(half, std::string::npos) << r.out;
  EXPECT_LT(at, half) << "not told when it happened";
  EXPECT_NE(r.out.find("FINISHED!\n\n"), std::string::npos);
}

// Names reach the output from three sides: the image path, the device path and the name of another
// process. In each, control characters must come out as \xNN while letters beyond ASCII stay.
TEST_F(BadInputTest, ControlCharactersInNamesAreShownAsText) {
  // Holds line feeds, a sequence that clears the screen and one that sets the window title.
  // Printed raw, it would look like a finished run.
  const std::string fake_end = files_.Path("x\nROM image successfully sent.\n\nFINISHED!\n\x1b[2J\x1b]0;t\x07.bin");
  const std::string fake_end_shown =
      files_.Path("x\\x0AROM image successfully sent.\\x0A\\x0AFINISHED!\\x0A\\x1B[2J\\x1B]0;t\\x07.bin");
  // The literal is split because a hex escape takes in all hex digits that follow: "\x9b" joined
  // to "31m" would be read as one number. The name has U+009B once as C2 9B and once as the lone
  // byte 9B.
  const std::string c1 = files_.Path("c1-\xc2\x9b" "31m-\x9b" "0m.bin");
  const std::string c1_shown = files_.Path("c1-\\xC2\\x9B31m-\\x9B0m.bin");
  const std::string utf8 = files_.Path("bilde-\xc3\xa6\xc3\xb8\xc3\xa5-\xe2\x82\xac.bin");  // shown as it is
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string out, err_start;
  } cases[] = {
      {"an image path that fakes the end of a run", {TABURNER_SIM_PATH, "--", "-COM2", fake_end},
       std::string(kToImage) + "Could not open ROM image file [" + fake_end_shown + "]!\n\n", ""},
      {"C1 controls, in UTF-8 and as bytes", {TABURNER_SIM_PATH, "--", "-COM2", c1},
       std::string(kToImage) + "Could not open ROM image file [" + c1_shown + "]!\n\n", ""},
      {"an ordinary path with letters beyond ASCII", {TABURNER_SIM_PATH, "--", "-COM2", utf8},
       std::string(kToImage) + "Could not open ROM image file [" + utf8 + "]!\n\n", ""},
      {"a serial device path with escapes", {TABURNER_PATH, "-TTY" + fake_end, files_.Path("image.bin")},
       "Opening COM port....\nNo UART present at " + fake_end_shown + "!\n\n",
       "taburner: " + fake_end_shown + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = RunProgram(c.argv, files_.dir());
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.out, c.out);
    // An empty `err_start` matches anything, so those rows rest on the comparison of standard
    // output and the search for control characters.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_FALSE(HasControlCharacter(r.err)) << r.err;
  }

  // A process name from /proc in the advice: another program holds the device under a name that
  // sets the terminal's title.
  Pty pty;
  // The holder writes one byte once it has the lock and its new name. Without that wait the
  // program could start first and find the device free.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    flock(fd, LOCK_EX);
    // Ten bytes, within the 15 that the kernel keeps of a process name, so the closing BEL is not
    // cut off.
    prctl(PR_SET_NAME, "\x1b]0;owned\x07", 0, 0, 0);
    write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char x = 0;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  close(ready[0]);
  close(ready[1]);
  const Ran r = RunProgram({TABURNER_PATH, "-TTY" + pty.path(), files_.WriteImage("image.bin", support::Data(100))},
                           files_.dir());
  // Killed after the run, because the lock lasts only as long as the holder has the device open.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // The process number, then the name in brackets with its ESC and BEL written out.
  EXPECT_NE(r.err.find(std::to_string(holder) + " (\\x1B]0;owned\\x07)"), std::string::npos) << r.err;
  EXPECT_FALSE(HasControlCharacter(r.err)) << r.err;
}

// tasim may put its link over one that it left behind, but a file or a link of the user's at that
// path must survive.
TEST_F(BadInputTest, TasimReplacesOnlyALinkItMade) {
  const std::string image = files_.WriteImage("image.bin", support::Data(3000));
  const std::string regular = files_.Write("regular", Bytes{'k', 'e', 'e', 'p'});
  const std::string to_image = files_.Path("to-image");
  ASSERT_EQ(symlink(image.c_str(), to_image.c_str()), 0);
  const std::string left = files_.Path("left-by-an-earlier-run");
  // A link into /dev/pts whose terminal is gone, such as an earlier run leaves; the 999999 stands
  // for a terminal that does not exist.
  ASSERT_EQ(symlink("/dev/pts/999999", left.c_str()), 0);
  const struct {
    const char* name;
    std::string link;
    int status;
    std::string err;
    bool still_there;  // the path is as it was after the run
  } cases[] = {
      {"a regular file", regular, 2,
       "tasim: --link " + regular + " is there already and is not a link that tasim made (see --help)\n", true},
      {"a link to another file", to_image, 2,
       "tasim: --link " + to_image + " is there already and is not a link that tasim made (see --help)\n", true},
      {"a link that an earlier run left", left, 1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No program connects, so a run that gets past its start ends after 0.2 s with status 1. The
    // two refused links end with status 2 instead.
    const Ran r = RunProgram({TASIM_PATH, "--image=" + image, "--link=" + c.link, "--timeout=0.2"}, files_.dir());
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.status, c.status);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and call a dangling link missing,
    // whether or not it had been removed.
    EXPECT_EQ(lstat(c.link.c_str(), &st) == 0, c.still_there);
  }
  EXPECT_EQ(support::ReadFile(regular), "keep");
  // readlink adds no terminating zero. The array is zeroed and one byte is held back, so the text
  // always ends inside it.
  char target[256] = {};
  EXPECT_GT(readlink(to_image.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), image);
}

TEST_F(BadInputTest, TasimKeepsItsHandsOffTheLinkOfAnotherThatRuns) {
  const std::string image = files_.WriteImage("image.bin", support::Data(3000));
  const std::string link = files_.Path("ta");
  const std::string first_out = files_.Path("first.out");
  const pid_t first = fork();
  if (first == 0) {
    const int out = open(first_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    execl(TASIM_PATH, TASIM_PATH, ("--image=" + image).c_str(), ("--link=" + link).c_str(), "--timeout=30",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(first, 0);
  // Its link is there once it has printed its terminal's path.
  std::string terminal;
  for (int i = 0; i < 500 && terminal.empty(); i++) {
    const std::string out = support::ReadFile(first_out);
    if (out.find('\n') != std::string::npos) terminal = out.substr(0, out.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(terminal.empty());
  // The same name by another path to its folder.
  const std::string other_name = files_.Path("./ta");
  const Ran r = RunProgram({TASIM_PATH, "--image=" + image, "--link=" + other_name, "--timeout=0.2"}, files_.dir());
  ExpectEndedCleanly(r);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tasim: --link " + other_name + " is the link of another tasim, which is running (see --help)\n");
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), terminal) << "the link was taken over";
  kill(first, SIGTERM);
  int st = 0;
  waitpid(first, &st, 0);
  // Once it has ended, its link is gone; one that it left behind (a kill) is replaced.
  struct stat at {};
  EXPECT_NE(lstat(link.c_str(), &at), 0);
  ASSERT_EQ(symlink(terminal.c_str(), link.c_str()), 0);
  const Ran again = RunProgram({TASIM_PATH, "--image=" + image, "--link=" + link, "--timeout=0.2"}, files_.dir());
  ExpectEndedCleanly(again);
  EXPECT_EQ(again.status, 1) << again.err;  // the time-out, with the TA not flashed
  EXPECT_NE(lstat(link.c_str(), &at), 0) << "the link it made was not removed";
}

// The first write to a pipe without a reader raises SIGPIPE or fails with EPIPE. Stopping there
// would leave the TA half flashed, so the run must go on to the reboot with no output.
TEST_F(BadInputTest, AClosedOutputDoesNotAbandonTheFlash) {
  const std::string image = files_.WriteImage("image.bin", support::Data(5000));
  const Ran r = RunProgram({TABURNER_SIM_PATH, "--report=" + files_.Path("report.json"), "--", "-COM2", image},
                           files_.dir(), ClosedOutput());
  ExpectEndedCleanly(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Report().find("\"flash_matches_image\": true"), std::string::npos) << Report();
  EXPECT_NE(Report().find("\"reboots\": 1"), std::string::npos) << Report();
}

// First a path that looks like an option but is the image, then command lines on which the
// simulators must stop with status 2.
TEST_F(BadInputTest, TheSimulatorsTakeTheImageAsTheProgramDoesAndRefuseWhatTheyCannotJudge) {
  // A path that begins with '-' is the program's image path, and the simulator's verdict is on it.
  files_.WriteImage("-X.bin", support::Data(3000));
  // The path has to begin with '-' and so cannot carry a directory in front; the run starts in the
  // files' directory instead. The relative report name lands there too, where Report() reads it.
  Ran r = RunProgram({TABURNER_SIM_PATH, "--report=report.json", "--", "-COM2", "-X.bin"}, files_.dir(),
                     InDir(files_.dir()));
  ExpectEndedCleanly(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Report().find("\"flash_matches_image\": true, \"image_bytes\": 3000"), std::string::npos) << Report();

  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string err;
  } refused[] = {
      {"a report option without its value", {TABURNER_SIM_PATH, "--report", "--", "-COM2", "x.bin"},
       "taburner-sim: --report needs a value (see --help)\n"},
      {"a log file option followed by another option", {TABURNER_SIM_PATH, "--log-file", "--echo", "-COM2", "x.bin"},
       "taburner-sim: --log-file needs a value (see --help)\n"},
      {"tasim on a directory", {TASIM_PATH, "--image=" + files_.dir()},
       "tasim: cannot judge --image " + files_.dir() + ": not a regular file (see --help)\n"},
      {"tasim on /dev/zero", {TASIM_PATH, "--image=/dev/zero"},
       "tasim: cannot judge --image /dev/zero: not a regular file (see --help)\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    r = RunProgram(c.argv, files_.dir(), InDir(files_.dir()));
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // An option without its value must not take the next word for it: "--report --" would
    // otherwise leave a file with that name.
    struct stat st;
    EXPECT_NE(stat(files_.Path("--").c_str(), &st), 0) << "a file named --";
  }
}

TEST_F(BadInputTest, ImagesFromAFifo) {
  const Bytes header = support::Header();
  const Bytes data = support::Data(2000);
  const Bytes image = support::Concat(header, data);
  const std::string told = "taburner: waiting for a program to write into the FIFO " + files_.Path("fifo.bin") + "\n";
  const struct {
    const char* name;
    std::function<void(int)> writer;
    std::string out;
    int status;
    bool waiting_told = false;  // standard error said that the program waits for the writer
  } cases[] = {
      {"a slow writer",
       [&](int fd) {
         for (std::size_t at = 0; at < image.size(); at += 700) {
           WriteAll(fd, Bytes(image.begin() + static_cast<long>(at),
                              image.begin() + static_cast<long>(std::min(image.size(), at + 700))));
           std::this_thread::sleep_for(std::chrono::milliseconds(30));
         }
       },
       std::string(kToTransfer) + "Sending ROM image, 051 % complete....\rSending ROM image, 100 % complete....\r" +
           kEnd,
       0},
      {"a writer that stops within the data",
       [&](int fd) { WriteAll(fd, Bytes(image.begin(), image.begin() + 64 + 1500)); },
       std::string(kToTransfer) + "Sending ROM image, 051 % complete....\rSending ROM image, 075 % complete....\r" +
           kEnd,
       3},  // shorter than its size field
      {"a writer that stops within the header",
       [&](int fd) { WriteAll(fd, Bytes(image.begin(), image.begin() + 30)); },
       std::string(kToImage) + "Invalid ROM image file!\n\n", 1},
      {"a writer that keeps the program waiting",
       [&](int fd) {
         std::this_thread::sleep_for(std::chrono::milliseconds(4000));
         WriteAll(fd, image);
       },
       std::string(kToTransfer) + "Sending ROM image, 051 % complete....\rSending ROM image, 100 % complete....\r" +
           kEnd,
       0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fifo fifo(files_.Path("fifo.bin"), c.writer);
    remove(files_.Path("report.json").c_str());
    const Ran r = Sim({"--", "-COM2", files_.Path("fifo.bin")});
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.find(told) != std::string::npos, c.waiting_told) << r.err;
    // The simulator does not read a FIFO a second time for its verdict.
    EXPECT_NE(Report().find("\"flash_matches_image\": null"), std::string::npos) << Report();
  }
}

// Each device is refused when it is opened. Standard output has the same message for all of them,
// and the reason is on standard error.
TEST_F(BadInputTest, SerialDevicesThatCannotBeUsed) {
  const std::string image = files_.WriteImage("image.bin", support::Data(100));
  const std::string directory = Extra(files_.Path("a-directory"));
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const std::string regular = files_.Write("a-file", Bytes(10, 'x'));

  // A pseudo-terminal that another program holds with the exclusive flag.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string held = ptsname(master);
  const int slave = open(held.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Makes later opens of this terminal fail with EBUSY, except for a process with root's rights.
  ASSERT_EQ(ioctl(slave, TIOCEXCL), 0);
  // Where the system cannot say whether a terminal is held (qemu-user has no TIOCGEXCL), root opens
  // it all the same, and the program cannot see the holder: that case is left out there.
  int exclusive = 0;
  // ENOSYS alone counts as a system without the request; any other result leaves the case in.
  const bool flag_readable = ioctl(slave, TIOCGEXCL, &exclusive) == 0 || errno != ENOSYS;

  const struct {
    const char* name;
    std::string device;
    std::string why;  // the reason on standard error
  } cases[] = {
      {"a directory", directory, directory + " is not a serial device"},
      {"a regular file", regular, regular + " is not a serial device"},
      {"/dev/null", "/dev/null", "/dev/null is not a serial device"},
      {"a missing path", files_.Path("missing"), files_.Path("missing") + ": No such file or directory"},
      {"a device in use", held, held + " is in use by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Skips this one row with a printed note, so that the other rows still count.
    if (c.device == held && !flag_readable) {
      std::printf("note: \"%s\" left out: this system has no TIOCGEXCL\n", c.name);
      continue;
    }
    const Ran r = RunProgram({TABURNER_PATH, "-TTY" + c.device, image}, files_.dir());
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.out, "Opening COM port....\nNo UART present at " + c.device + "!\n\n");
    EXPECT_EQ(r.status, 1);
    // A search and not a comparison, because the advice for a port without a UART may come around
    // the reason.
    EXPECT_NE(r.err.find("taburner: " + c.why), std::string::npos) << r.err;
  }
  // The slave has been held open since TIOCEXCL was set, as the exclusive state must last through
  // the runs above.
  close(slave);
  close(master);
}

// Each number is tried at its limits and just past them, and some far past. A refusal must come
// with the option's own message and status 2, not as a wrapped value that happens to be valid.
TEST_F(BadInputTest, NumbersAtAndPastTheirLimits) {
  const std::string image = files_.WriteImage("image.bin", support::Data(100));
  const std::string finished = "FINISHED!\n\n";
  // Some values would pass if cut to fewer bits: 65538 is 2^16 + 2, which becomes COM2 in 16 bits,
  // and 10000000F is 2^32 + 15, which becomes IRQ F in 32. The numbers after -IO and -IRQ are
  // hexadecimal, so -IRQ10 means 16.
  const struct {
    std::vector<std::string> args;
    std::string out;  // the whole output of a refusal; the end of it for a run
    int status;
  } cases[] = {
      {{"-COM1"}, finished, 0},
      {{"-COM4"}, finished, 0},
      {{"-COM0"}, "\nInvalid -COMx arg !!!\n\n", 2},
      {{"-COM5"}, "\nInvalid -COMx arg !!!\n\n", 2},
      {{"-COM-1"}, "\nInvalid -COMx arg !!!\n\n", 2},
      {{"-COM65538"}, "\nInvalid -COMx arg !!!\n\n", 2},
      {{"-COM99999999999999999999"}, "\nInvalid -COMx arg !!!\n\n", 2},
      {{"-IO1"}, finished, 0},
      {{"-IOFFFF"}, finished, 0},
      {{"-IO0"}, "Must specify -COMx or -IOxxx !\n\n", 2},
      {{"-IO10000"}, "\nInvalid -IOxxxx arg !\n\n", 2},
      {{"-IO-1"}, "\nInvalid -IOxxxx arg !\n\n", 2},
      {{"-IOFFFFFFFFFFFFFFFFFFFF"}, "\nInvalid -IOxxxx arg !\n\n", 2},
      {{"-COM2", "-IRQ1"}, finished, 0},
      {{"-COM2", "-IRQF"}, finished, 0},
      {{"-COM2", "-IRQ0"}, "\nInvalid -IRQxx arg !\n\n", 2},
      {{"-COM2", "-IRQ10"}, "\nInvalid -IRQxx arg !\n\n", 2},
      {{"-COM2", "-IRQ10000000F"}, "\nInvalid -IRQxx arg !\n\n", 2},
      {{"-COM2", "-B300"}, finished, 0},
      {{"-COM2", "-B115200"}, finished, 0},
      {{"-COM2", "-B230400"}, "\nInvalid -Bxxxxxx arg !\n\n", 2},
      {{"-COM2", "-B0"}, "\nInvalid -Bxxxxxx arg !\n\n", 2},
      {{"-COM2", "-B" + std::string(100, '1')}, "\nInvalid -Bxxxxxx arg !\n\n", 2},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Cut to 30 characters, so that the rate of 100 digits does not fill the failure message.
    for (const auto& a : c.args) shown += a.substr(0, 30) + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"--"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(image);
    const Ran r = Sim(args);
    ExpectEndedCleanly(r);
    if (c.status == 0) {
      // Guards the substr below: with less output than expected, the subtraction would wrap round
      // and substr would throw.
      ASSERT_GE(r.out.size(), c.out.size()) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - c.out.size()), c.out);
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
