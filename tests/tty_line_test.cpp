// The tty backend's register emulation on a pseudo-terminal pair: the program's side opens the
// slave through the seam, as `taburner -TTY<path>` does, and the test plays the line on the master.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/sysfs.h"
#include "platform/linux/tty_port.h"
#include "attach.h"
#include "seam/port.h"
#include "uart/uart.h"
#include "evidence.h"
#include "serial.h"
#include "settings.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace {

using support::Bytes;

class PtyLine : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    platform::Uninstall();
    ResetSettings();
    comport = 0x2F8;
    comnum = 2;
    std::snprintf(ttydevice, sizeof ttydevice, "%s", slave_.c_str());
  }
  void TearDown() override {
    PortDetach();
    ttydevice[0] = '\0';
    if (master_ >= 0) close(master_);
  }

  // 200 characters at 115200 bit/s with the program held up for 20 ms in the middle of them, the
  // far end reading all the while: the wire falls silent there.
  void SendAroundAHoldUp() {
    SetBaudP(1);
    std::thread reader([&] { ReadMaster(200, 1000); });
    for (int i = 0; i < 100; ++i) PutCharP(static_cast<unsigned char>(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 100; ++i) PutCharP(static_cast<unsigned char>(i));
    DelayP(1);
    reader.join();
  }

  // Up to `n` bytes from the master, waiting at most `ms` for each.
  Bytes ReadMaster(std::size_t n, int ms = 1000) {
    Bytes got;
    unsigned char buf[256];
    while (got.size() < n) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, ms) <= 0) break;
      const ssize_t r = read(master_, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
    }
    return got;
  }

  termios SlaveSettings() {
    termios tio{};
    EXPECT_EQ(tcgetattr(master_, &tio), 0);  // on Linux the master reports the slave's termios
    return tio;
  }

  int master_ = -1;
  std::string slave_;
};

TEST_F(PtyLine, OpensRaw8N1WithMarkedErrorsAndNoFlowControl) {
  ASSERT_EQ(OpenComP(), TRUE);
  const termios tio = SlaveSettings();
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
  EXPECT_EQ(tio.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
  EXPECT_EQ(tio.c_iflag & (IGNPAR | ISTRIP | IGNBRK | BRKINT | IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
}

// The device is given back as it was found: its settings (speed, modes, VMIN) put back when the
// program lets it go, except HUPCL, which stays off, and a speed of 0, which is not put back: either
// would drop DTR and RTS, which the run did not do.
TEST_F(PtyLine, TheDeviceIsGivenBackAsItWasFoundWithoutADtrDrop) {
  const struct {
    const char* name;
    tcflag_t lflag_on;  // local modes the device had
    speed_t speed;
    bool hupcl;
    speed_t speed_after;
  } cases[] = {
      {"canonical with echo at 2400 bit/s", ICANON | ECHO | ISIG, B2400, false, B2400},
      {"raw at 115200 bit/s", 0, B115200, false, B115200},
      {"with HUPCL", ICANON, B9600, true, B9600},
      {"at speed 0", ICANON, B0, false, B9600},  // the program's last rate stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    termios found = SlaveSettings();
    found.c_lflag = (found.c_lflag & ~static_cast<tcflag_t>(ICANON | ECHO | ISIG)) | c.lflag_on;
    found.c_cflag = c.hupcl ? found.c_cflag | HUPCL : found.c_cflag & ~static_cast<tcflag_t>(HUPCL);
    found.c_cc[VMIN] = 1;
    cfsetispeed(&found, c.speed);
    cfsetospeed(&found, c.speed);
    ASSERT_EQ(tcsetattr(master_, TCSANOW, &found), 0);
    found = SlaveSettings();
    ASSERT_EQ(OpenComP(), TRUE);
    SetBaudP(12);  // the run's last rate: 9600 bit/s
    PortDetach();
    const termios after = SlaveSettings();
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(after.c_cflag & ~static_cast<tcflag_t>(HUPCL | CBAUD), found.c_cflag & ~static_cast<tcflag_t>(HUPCL | CBAUD));
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);
    EXPECT_EQ(cfgetospeed(&after), c.speed_after);
    EXPECT_EQ(after.c_cc[VMIN], 1);
  }
}

TEST_F(PtyLine, EveryDivisorOfTheRateTableBecomesTheSpeed) {
  ASSERT_EQ(OpenComP(), TRUE);
  EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(SlaveSettings())), static_cast<speed_t>(B19200));
  const struct {
    unsigned short divisor;
    speed_t speed;
  } cases[] = {{384, B300},   {192, B600},    {96, B1200},    {48, B2400},   {24, B4800},
               {12, B9600},   {6, B19200},    {3, B38400},    {2, B57600},   {1, B115200},
               {2304, B50},   {384, B300}};
  for (const auto& c : cases) {
    SetBaudP(c.divisor);
    const termios tio = SlaveSettings();
    EXPECT_EQ(cfgetospeed(&tio), c.speed) << "divisor " << c.divisor;
    EXPECT_EQ(cfgetispeed(&tio), c.speed) << "divisor " << c.divisor;
  }
}

TEST_F(PtyLine, CarriesFFAndZeroBytesBothWays) {
  ASSERT_EQ(OpenComP(), TRUE);
  SetBaudP(1);  // 115200 bit/s
  const Bytes out = {0xFF, 0x00, 0xFF, 0xFF, 'K', 0x00, 0x00, 0xFF};
  for (unsigned char c : out) PutCharP(c);
  DelayP(1);  // time passes only with accesses: the last character leaves the holding register
  EXPECT_EQ(ReadMaster(out.size()), out);

  // From the master these are plain data; the slave's driver doubles each 0xFF, so 0xFF 0x00 0x00
  // must not come back as a break, nor 0xFF 0x00 'X' as a framing error. Written in one go, they
  // must also reach the program one at a time, not overrun its one-character receiver.
  Bytes in;
  for (int i = 0; i < 8; ++i) {
    in.insert(in.end(), {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 'X', static_cast<unsigned char>(i)});
  }
  ASSERT_EQ(write(master_, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  unsigned char buf[80] = {};
  GetStrP(buf, 200, static_cast<int>(in.size()));  // stops once all have come
  EXPECT_EQ(Bytes(buf, buf + in.size()), in);
}

TEST_F(PtyLine, WaitsBetweenCharactersTakeTheirTimeOnTheWire) {
  ASSERT_EQ(OpenComP(), TRUE);
  SetBaudP(1);
  // The master notes when each character arrives, as the adapter at the far end would see it.
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> arrived;
  std::thread reader([&] {
    while (arrived.size() < 3) {
      if (ReadMaster(1, 2000).empty()) return;
      arrived.push_back(Clock::now());
    }
  });
  unsigned char buf[8];
  PutCharP('a');
  DelayP(20);  // 30000 writes: 30 ms
  PutCharP('b');
  GetStrP(buf, 30, 4);  // 30000 reads with nothing arriving: 30 ms
  PutCharP('c');
  DelayP(1);
  reader.join();
  ASSERT_EQ(arrived.size(), 3u);
  // Unpaced, each gap would be next to nothing. The bound leaves room for the count's small lead
  // and for the reader waking late on a busy machine (several milliseconds seen here); the exact
  // figures are the timing benchmark's job.
  EXPECT_GE(arrived[1] - arrived[0], std::chrono::microseconds(20000));
  EXPECT_GE(arrived[2] - arrived[1], std::chrono::microseconds(20000));
}

TEST_F(PtyLine, ASecondOpenerIsRefusedWhileTheProgramHoldsTheDevice) {
  ASSERT_EQ(OpenComP(), TRUE);
  platform::Refusal refusal;
  EXPECT_EQ(platform::OsTakeDevice(slave_, nullptr, refusal), nullptr);
  EXPECT_EQ(refusal.reason, slave_ + " is in use by another program");
  EXPECT_EQ(refusal.error, EBUSY);
  EXPECT_EQ(refusal.path, slave_);
  PortDetach();
  refusal = {};
  auto again = platform::OsTakeDevice(slave_, nullptr, refusal);
  EXPECT_NE(again, nullptr) << refusal.reason;
}

TEST_F(PtyLine, ADeviceAnotherProcessHoldsIsRefusedWithThatProcessNamed) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Holds the device as another flasher or a terminal program would: open and locked.
    const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0 && flock(fd, LOCK_EX) == 0 && write(ready[1], "x", 1) == 1) pause();
    _exit(1);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::string comm;
  std::getline(std::ifstream("/proc/" + std::to_string(holder) + "/comm"), comm);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int opened = OpenComP();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  EXPECT_EQ(opened, FALSE);
  EXPECT_EQ(out, "No UART present at " + slave_ + "!\n\n");
  EXPECT_EQ(err, "taburner: " + slave_ + " is in use by another program\ntaburner: " + slave_ + " is held by " +
                     std::to_string(holder) + " (" + comm + ")\n");
}

// A device that goes away (the far end closed, or the terminal hung up: an adapter pulled, tasim
// killed) is said once, and from then on the line's clock runs free: every wait ends at once, so
// the run reaches its failure end at once instead of trying every recovery against nothing.
TEST_F(PtyLine, ADeviceThatGoesAwayIsSaidOnceAndEveryWaitThenEndsAtOnce) {
  const struct {
    const char* name;
    bool hang_up;      // a hang-up of the terminal (vhangup), else the far end closed
    bool write_first;  // the line finds out by a write, else by a read
  } cases[] = {{"the far end closed", false, false},
               {"the far end closed, found by a write", false, true},
               {"the terminal hung up", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpenComP(), TRUE);
    if (c.hang_up) {
      const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ASSERT_GE(fd, 0);
      const int hung = ioctl(fd, TIOCVHANGUP);
      const int error = errno;
      close(fd);
      if (hung != 0 && (error == EPERM || error == ENOSYS)) {
        std::printf("(row \"%s\" left out: a hang-up needs CAP_SYS_ADMIN, and a system that has it, not qemu-user)\n",
                    c.name);
        TearDown();
        SetUp();
        continue;
      }
      ASSERT_EQ(hung, 0) << std::strerror(error);
    } else {
      close(master_);
      master_ = -1;
    }
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    unsigned char buf[8];
    if (c.write_first) PutCharP('A');
    GetStrP(buf, 2000, 4);  // 2 s with a device there
    PutCharP('A');
    DelayP(1000);           // 1.5 s
    SendBreakP(5);
    SetBaudP(384);
    GetStrP(buf, 2000, 4);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "taburner: " + slave_ + ": the device went away (it hung up)\n");
    EXPECT_EQ(buf[0], 0);
    EXPECT_LT(ms, 500) << "the waits took their length against a device that is gone";
    EXPECT_EQ(PortGone(), "it hung up");
    EXPECT_EQ(DeviceWentAway(), TRUE);
    TearDown();
    SetUp();
  }
}

// With reads that never wait, a read that gives nothing is no data, not a hang-up: another process
// reading the same terminal (holding no lock) takes characters between the wake-up and the read.
// The line warns of such a reader, keeps listening, and what comes once it is gone arrives.
TEST_F(PtyLine, AnotherReaderOfTheTerminalIsWarnedOfAndNotTakenForAHangUp) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t thief = fork();
  ASSERT_GE(thief, 0);
  if (thief == 0) {
    const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    (void)!write(ready[1], "r", 1);
    unsigned char b[64];
    for (;;) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 5) > 0) (void)!read(fd, b, sizeof b);
    }
  }
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);
  close(ready[1]);
  testing::internal::CaptureStderr();
  ASSERT_EQ(OpenComP(), TRUE);
  std::thread writer([&] {
    for (int i = 0; i < 400; ++i) {
      (void)!write(master_, "x", 1);
      usleep(500);
    }
  });
  unsigned char buf[260];
  GetStrP(buf, 400, 256);
  writer.join();
  // Its name as the system shows it (under qemu-user, the emulator's).
  const std::string name = platform::ReadFirstLine("/proc/" + std::to_string(thief) + "/comm");
  kill(thief, SIGKILL);
  waitpid(thief, nullptr, 0);
  std::thread answer([&] {
    usleep(20000);
    (void)!write(master_, "OK", 2);
  });
  GetStrP(buf, 500, 2);
  answer.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "OK");
  EXPECT_EQ(PortGone(), "");
  EXPECT_EQ(err, "taburner: warning: " + slave_ + " is also open in " + std::to_string(thief) + " (" + name +
                     "), without a lock: it may take the TA's replies before this program sees them\n");
}

// The pacing on a real device, seen from the far end of the line: a stream leaves at the line's
// pace with the kernel's queue at most a millisecond or so ahead of the wire, an answer leaves at
// once, and what was sent goes out before the rate changes. (The pacing's every step is checked
// exactly on a fake port in paced_line_test.cpp; these are the wall clock's few checks, with bounds
// that hold on a loaded machine.)
using Clock = std::chrono::steady_clock;

double MicrosecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

constexpr double kCharUs = 1e7 / 115200;  // one character at 115200 bit/s: 86.8 us

TEST_F(PtyLine, AStreamLeavesAtTheLinesPaceWithTheQueueLittleAheadOfTheWire) {
  ASSERT_EQ(OpenComP(), TRUE);
  SetBaudP(1);  // the rate change lines the count up with the wall clock
  // The stream's time counts from here, before the reader starts (which takes a while where
  // threads start slowly, as under an emulator), not from when the first character is written.
  const Clock::time_point start = Clock::now();
  constexpr std::size_t kChars = 1036;
  std::vector<std::pair<Clock::time_point, std::size_t>> arrivals;  // when, and how many by then
  std::thread reader([&] {
    std::size_t total = 0;
    while (total < kChars) {
      const Bytes got = ReadMaster(kChars - total, 2000);
      if (got.empty()) return;
      total += got.size();
      arrivals.emplace_back(Clock::now(), total);
    }
  });
  for (std::size_t i = 0; i < kChars; ++i) PutCharP(static_cast<unsigned char>(i));
  DelayP(1);
  reader.join();
  ASSERT_FALSE(arrivals.empty());
  ASSERT_EQ(arrivals.back().second, kChars);
  // By any moment, no more can have come than the wire has carried since the start, the first
  // character, and what the queue may hold ahead of the wire (1.5 ms, and 0.3 ms for the count's
  // own lead when the stream began). The reader notes arrivals late, never early.
  const double ahead_chars = 1 + (1500 + 300) / kCharUs;
  for (const auto& [when, total] : arrivals) {
    EXPECT_LE(static_cast<double>(total), MicrosecondsBetween(start, when) / kCharUs + ahead_chars)
        << "after " << MicrosecondsBetween(start, when) << " us";
  }
  // And the last one no sooner than the stream's own length less that lead.
  EXPECT_GE(MicrosecondsBetween(start, arrivals.back().first), (kChars - ahead_chars) * kCharUs);
}

TEST_F(PtyLine, AnAnswerLeavesAtOnceAndKeepsTheLinesPaceFromThere) {
  // The program waits for a character and answers it at once with a stream, as it answers a reply
  // with the next frame. While it waits its count runs up to a millisecond ahead of the wall clock;
  // the answer must neither wait for the wall clock to catch up nor fall behind a wire that starts
  // with its first character.
  ASSERT_EQ(OpenComP(), TRUE);
  SetBaudP(1);
  constexpr int kRounds = 21;
  constexpr std::size_t kAnswer = 24;
  std::vector<double> first_us, late_us;  // per round: first character back; the most one came late
  std::thread far_end([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Each question at another moment of the program's sleep.
      std::this_thread::sleep_for(std::chrono::microseconds(3000 + 97 * i));
      const unsigned char c = static_cast<unsigned char>('a' + i);
      const Clock::time_point asked = Clock::now();
      if (write(master_, &c, 1) != 1) return;
      Clock::time_point first{};
      double late = 0;
      for (std::size_t k = 0; k < kAnswer; ++k) {
        if (ReadMaster(1, 2000) != Bytes{c}) return;
        const Clock::time_point now = Clock::now();
        if (k == 0) first = now;
        late = std::max(late, MicrosecondsBetween(first, now) - static_cast<double>(k) * kCharUs);
      }
      first_us.push_back(MicrosecondsBetween(asked, first));
      late_us.push_back(late);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const unsigned char c = GetCharP(3000);
    for (std::size_t k = 0; k < kAnswer; ++k) PutCharP(c);
  }
  DelayP(2);
  far_end.join();
  ASSERT_EQ(first_us.size(), static_cast<std::size_t>(kRounds));
  std::sort(first_us.begin(), first_us.end());
  std::sort(late_us.begin(), late_us.end());
  // Through two pseudo-terminal hops and two wake-ups: tens of microseconds on a quiet machine, up
  // to about 400 seen on a shared virtual one. Sent when the wall clock caught up with the count,
  // the median would be about half a millisecond more than that; paced from a count left ahead,
  // the stream would fall up to that far behind.
  EXPECT_LT(first_us[kRounds / 2], 500.0);
  EXPECT_LT(late_us[kRounds / 2], 150.0);
}

// The program hears of every stall, and the line says nothing of its own: whether a stall is worth
// a word depends on what the line lost near it, which only the program knows.
TEST_F(PtyLine, WithoutATraceTheStallsGoToTheProgramAndTheLineSaysNothing) {
  ResetEvidence();
  ASSERT_EQ(OpenComP(), TRUE);
  testing::internal::CaptureStderr();
  SendAroundAHoldUp();
  PortDetach();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_GE(Stalls(), 1);
  EXPECT_GE(LongestStallMs(), 10.0);
  EXPECT_EQ(StallsNearLoss(), 0);  // no packet exchange was lost
}

TEST_F(PtyLine, WithATraceTheStallsGoIntoItWhereTheyHappened) {
  support::TempDir dir;
  ASSERT_TRUE(dir.Make("tty_trace"));
  const std::string trace = dir.Path("trace.log");
  tracing = TRUE;
  std::snprintf(tracefile, sizeof tracefile, "%s", trace.c_str());
  testing::internal::CaptureStderr();
  ASSERT_EQ(OpenComP(), TRUE);
  SendAroundAHoldUp();
  PortDetach();
  EndTrace();
  tracing = FALSE;
  tracefile[0] = '\0';
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no summary: the trace has them

  std::ifstream in(trace);
  std::string line, text;
  int stalls = 0;
  while (std::getline(in, line)) {
    text += line + "\n";
    if (line.find(" PC    stall: ") != std::string::npos) {
      stalls++;
      EXPECT_THAT(line, testing::MatchesRegex(" +[0-9]+\\.[0-9]{6} PC    stall: [0-9]+\\.[0-9]{3} ms of silence "
                                              "between characters sent back to back"));
    }
  }
  EXPECT_GE(stalls, 1) << text;
  EXPECT_EQ(text.rfind("    0.", 0), 0u) << text;
  EXPECT_NE(text.find(" PC    port " + slave_ + ", driver "), std::string::npos) << text;
}

TEST_F(PtyLine, WhatWasSentGoesOutBeforeTheRateChanges) {
  ASSERT_EQ(OpenComP(), TRUE);
  SetBaudP(1);
  // Short frames, each followed by a new rate as soon as the UART has sent it, as after the TA
  // accepted 'B'. By the time the far end sees a new speed, every character sent before it must
  // be there for it to read.
  constexpr int kRounds = 12;
  std::atomic<int> changes_seen{0};
  std::vector<std::size_t> sent_before(kRounds), read_before(kRounds);
  std::thread far_end([&] {
    std::size_t total = 0;
    speed_t last = B115200;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
    while (changes_seen < kRounds && Clock::now() < give_up) {
      termios tio{};
      const bool changed = tcgetattr(master_, &tio) == 0 && cfgetospeed(&tio) != last;
      pollfd pfd{master_, POLLIN, 0};
      while (poll(&pfd, 1, 0) > 0) {
        unsigned char buf[64];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
      }
      if (changed) {
        last = cfgetospeed(&tio);
        read_before[static_cast<std::size_t>(changes_seen.load())] = total;
        ++changes_seen;
      }
    }
  });
  std::size_t sent = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k <= round; ++k) PutCharP(static_cast<unsigned char>(k));
    sent += static_cast<std::size_t>(round + 1);
    while (!(PortIn(comport + UART_LSR) & UART_LSR_TEMT)) {
    }
    sent_before[static_cast<std::size_t>(round)] = sent;
    SetBaudP(round % 2 == 0 ? 2 : 1);  // 57600 and 115200 bit/s in turn
    // The next round once the far end has seen this change, so that it sees every one.
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(2);
    while (changes_seen <= round && Clock::now() < give_up) std::this_thread::yield();
  }
  far_end.join();
  EXPECT_EQ(read_before, sent_before);
}

class NoDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Make("tty_nodev"));
    std::ofstream(dir_.Path("plain")) << "not a tty\n";
    platform::Uninstall();
    ResetSettings();
    comport = 0x3F8;
    comnum = 1;
  }
  void TearDown() override {
    PortDetach();
    ttydevice[0] = '\0';
  }
  support::TempDir dir_;
};

TEST_F(NoDevice, AComPortWithNoDeviceAtItsAddressIsFollowedByThePortsThereAre) {
  comport = 0x2E8;  // COM4: no ttyS has it here, unless this machine has one
  comnum = 4;
  std::string why;
  if (!platform::FindSerialDevice(comport, why).empty()) GTEST_SKIP() << "this machine has a ttyS at COM4";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(OpenComP(), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No UART present at COM4!\n\n");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string reason = "taburner: no serial device (/dev/ttyS*) at I/O address 0x2E8\n";
  ASSERT_EQ(err.substr(0, reason.size()), reason);
  const std::string advice = err.substr(reason.size());
  EXPECT_TRUE(advice.rfind("taburner: the serial ports of this machine (taburner -LIST):\n", 0) == 0 ||
              advice == "taburner: this machine shows no serial ports: is the adapter plugged in?\n")
      << advice;
}

TEST_F(NoDevice, APathThatIsNoSerialDeviceFailsThePresenceTestWithAReason) {
  const struct {
    std::string path;
    std::string reason;
    bool lists_ports;  // a path that names nothing is followed by the ports there are
  } cases[] = {
      {dir_.Path("missing"), ": No such file or directory", true},
      {dir_.dir(), " is not a serial device", false},
      {dir_.Path("plain"), " is not a serial device", false},
      {"/dev/null", " is not a serial device", false},
  };
  for (const auto& c : cases) {
    std::snprintf(ttydevice, sizeof ttydevice, "%s", c.path.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int opened = OpenComP();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, FALSE) << c.path;
    EXPECT_EQ(out, "No UART present at " + c.path + "!\n\n");
    const std::string reason = "taburner: " + c.path + c.reason + "\n";
    ASSERT_EQ(err.substr(0, reason.size()), reason);
    const std::string advice = err.substr(reason.size());
    if (c.lists_ports) {
      // This machine's own ports, whatever they are: the heading, or that there are none.
      EXPECT_TRUE(advice.rfind("taburner: the serial ports of this machine (taburner -LIST):\n", 0) == 0 ||
                  advice == "taburner: this machine shows no serial ports: is the adapter plugged in?\n")
          << advice;
    } else {
      EXPECT_EQ(advice, "");
    }
    PortDetach();
  }
}

}  // namespace
