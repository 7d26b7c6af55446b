// Bad input through the whole program, as a user would give it: odd image files, odd serial
// devices, numbers at and past their limits. taburner-sim and taburner run as processes, each with
// a deadline, so that a hang or a crash shows as such; every case has its exact output and exit
// status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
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
#include "serial.h"
#include "settings.h"
#include "simulation.h"
#include "support/image_files.h"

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
};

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
    const int fo = how.closed_output ? pipefd[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fo, 1);
    dup2(fe, 2);
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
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
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > how.deadline_s) {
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

// Ended by itself, without a crash or a sanitizer's report.
void ExpectEndedCleanly(const Ran& r) {
  EXPECT_FALSE(r.timed_out) << "did not end";
  EXPECT_EQ(r.signal, 0) << "ended by a signal";
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
}

const char kToImage[] = "Opening COM port....\nEstablishing communications with TA....\n";

const char kToTransfer[] =
    "Opening COM port....\n"
    "Establishing communications with TA....\n"
    "Checking firmware revision level and product codes....\n"
    "Entering FLASH download mode....\n"
    "Profiling communications channel performance....\n"
    "Testing COM port at 115200 baud....\rCOM port set to 115200 baud.             \n\n"
    "Sending ROM image to TA....\n\n";

const char kEnd[] = "\n\nROM image successfully sent.\n\nRebooting TA....\nFINISHED!\n\n";

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(files_.Make("bad_input_test")); }
  void TearDown() override {
    for (auto it = extra_.rbegin(); it != extra_.rend(); ++it) remove(it->c_str());
  }

  // A path that the directory's clean-up does not reach: removed at the end, last made first.
  std::string Extra(const std::string& path) {
    extra_.push_back(path);
    return path;
  }

  Ran Sim(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TABURNER_SIM_PATH, "--report=" + files_.Path("report.json")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, files_.dir());
  }
  std::string Report() { return support::ReadFile(files_.Path("report.json")); }

  support::ImageFiles files_;
  std::vector<std::string> extra_;
};

// A FIFO for the image: `writer` runs in a thread of its own once the program opens the FIFO.
class Fifo {
 public:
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
    thread_.join();
    if (fd >= 0) close(fd);
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  std::thread thread_;
};

void WriteAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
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

  const struct {
    const char* name;
    std::string path;
    std::string out;
    int status;
    const char* verdict;  // "flash_matches_image" in the report; nullptr when there is none
    const char* also;     // something else the report must say
  } cases[] = {
      {"a path of 255 characters", path255,
       std::string(kToTransfer) + "Sending ROM image, 051 % complete....\rSending ROM image, 100 % complete....\r" +
           kEnd,
       0, "true", "\"image_file_closed\": true"},
      {"a path of 256 characters", path256, "ROM image path name too long!\n\n", 2, nullptr, nullptr},
      {"a directory", directory, std::string(kToImage) + "Invalid ROM image file!\n\n", 1, "null",
       "\"image_file_closed\": true"},
      {"/dev/null", "/dev/null", std::string(kToImage) + "Invalid ROM image file!\n\n", 1, "null", nullptr},
      {"/dev/zero", "/dev/zero", std::string(kToImage) + "Invalid ROM image file header!\n\n", 1, "null", nullptr},
      {"image data past 4 GiB", huge, std::string(kToImage) + "ROM image file too large!\n\n", 1, "false",
       "\"frames\": 0"},
      {"a size field larger than the data", larger_field,
       std::string(kToTransfer) + "Sending ROM image, 034 % complete....\rSending ROM image, 050 % complete....\r" +
           kEnd,
       0, "true", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove(files_.Path("report.json").c_str());
    const Ran r = Sim({"--", "-COM2", c.path});
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    if (c.verdict != nullptr) {
      EXPECT_NE(Report().find(std::string("\"flash_matches_image\": ") + c.verdict), std::string::npos) << Report();
    }
    if (c.also != nullptr) {
      EXPECT_NE(Report().find(c.also), std::string::npos) << Report();
    }
  }
}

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
    std::snprintf(Image_file, sizeof Image_file, "%s", path.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(OpenImageFile(), c.opened);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    CloseImageFile();
  }
}

TEST_F(BadInputTest, AnImageThatShrinksWhileItIsReadIsNotTakenForComplete) {
  const std::string path = files_.WriteImage("shrinks.bin", support::Data(20000));
  sim::Simulation s;
  s.Install();
  ResetSettings();
  comport = 0x2F8;
  sequence = 0;
  std::snprintf(Image_file, sizeof Image_file, "%s", path.c_str());
  testing::internal::CaptureStdout();
  ASSERT_EQ(OpenComP(), TRUE);
  ASSERT_EQ(AutoBaud(), TRUE);
  ASSERT_EQ(OpenImageFile(), TRUE);
  ASSERT_EQ(truncate(path.c_str(), 64 + 5000), 0);  // shrinks between the header test and the transfer
  ASSERT_EQ(FlashDownloadMode(), TRUE);
  ASSERT_EQ(FindBaudrate(), TRUE);
  const int sent = DownloadROMData();
  const std::string printed = testing::internal::GetCapturedStdout();
  CloseImageFile();
  EXPECT_EQ(sent, FALSE);
  const std::string tail = "ROM image file [" + path + "] changed while it was read!\n\n****DOWNLOAD FAILED****\n\n";
  ASSERT_GE(printed.size(), tail.size()) << printed;
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
  EXPECT_EQ(printed.find("successfully sent"), std::string::npos);
  EXPECT_FALSE(s.ta().FlashComplete());  // the TA did not get the block that would end the image
}

TEST_F(BadInputTest, AClosedOutputDoesNotAbandonTheFlash) {
  const std::string image = files_.WriteImage("image.bin", support::Data(5000));
  const Ran r = RunProgram({TABURNER_SIM_PATH, "--report=" + files_.Path("report.json"), "--", "-COM2", image},
                           files_.dir(), How{"", true, 60});
  ExpectEndedCleanly(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Report().find("\"flash_matches_image\": true"), std::string::npos) << Report();
  EXPECT_NE(Report().find("\"reboots\": 1"), std::string::npos) << Report();
}

TEST_F(BadInputTest, TheSimulatorsTakeTheImageAsTheProgramDoesAndRefuseWhatTheyCannotJudge) {
  // A path that begins with '-' is the program's image path, and the simulator's verdict is on it.
  files_.WriteImage("-X.bin", support::Data(3000));
  Ran r = RunProgram({TABURNER_SIM_PATH, "--report=report.json", "--", "-COM2", "-X.bin"}, files_.dir(),
                     How{files_.dir(), false, 60});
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
    r = RunProgram(c.argv, files_.dir(), How{files_.dir(), false, 60});
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    struct stat st;
    EXPECT_NE(stat(files_.Path("--").c_str(), &st), 0) << "a file named --";
  }
}

TEST_F(BadInputTest, ImagesFromAFifo) {
  const Bytes header = support::Header();
  const Bytes data = support::Data(2000);
  const Bytes image = support::Concat(header, data);
  const struct {
    const char* name;
    std::function<void(int)> writer;
    std::string out;
    int status;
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
       0},
      {"a writer that stops within the header",
       [&](int fd) { WriteAll(fd, Bytes(image.begin(), image.begin() + 30)); },
       std::string(kToImage) + "Invalid ROM image file!\n\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fifo fifo(files_.Path("fifo.bin"), c.writer);
    remove(files_.Path("report.json").c_str());
    const Ran r = Sim({"--", "-COM2", files_.Path("fifo.bin")});
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    // The simulator does not read a FIFO a second time for its verdict.
    EXPECT_NE(Report().find("\"flash_matches_image\": null"), std::string::npos) << Report();
  }
}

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
  ASSERT_EQ(ioctl(slave, TIOCEXCL), 0);
  // Where the system cannot say whether a terminal is held (qemu-user has no TIOCGEXCL), root opens
  // it all the same, and the program cannot see the holder: that case is left out there.
  int exclusive = 0;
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
    if (c.device == held && !flag_readable) {
      std::printf("note: \"%s\" left out: this system has no TIOCGEXCL\n", c.name);
      continue;
    }
    const Ran r = RunProgram({TABURNER_PATH, "-TTY" + c.device, image}, files_.dir());
    ExpectEndedCleanly(r);
    EXPECT_EQ(r.out, "Opening COM port....\nNo UART present at " + c.device + "!\n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("taburner: " + c.why), std::string::npos) << r.err;
  }
  close(slave);
  close(master);
}

TEST_F(BadInputTest, NumbersAtAndPastTheirLimits) {
  const std::string image = files_.WriteImage("image.bin", support::Data(100));
  const std::string finished = "FINISHED!\n\n";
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
    for (const auto& a : c.args) shown += a.substr(0, 30) + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"--"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(image);
    const Ran r = Sim(args);
    ExpectEndedCleanly(r);
    if (c.status == 0) {
      ASSERT_GE(r.out.size(), c.out.size()) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - c.out.size()), c.out);
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
