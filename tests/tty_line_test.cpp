// The tty backend's register emulation on a pseudo-terminal pair: the program's side opens the
// slave through the seam, as `taburner -TTY<path>` does, and the test plays the line on the master.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/port.h"
#include "platform/tty_line.h"
#include "serial.h"
#include "settings.h"

namespace {

using Bytes = std::vector<unsigned char>;

class PtyLine : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    platform::Uninstall();
    comport = 0x2F8;
    comnum = 2;
    baudrate = 7;
    portio = FALSE;
    std::snprintf(ttydevice, sizeof ttydevice, "%s", slave_.c_str());
  }
  void TearDown() override {
    PortDetach();
    ttydevice[0] = '\0';
    if (master_ >= 0) close(master_);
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
  std::string why;
  EXPECT_EQ(platform::OpenTtyLine(slave_, why), nullptr);
  EXPECT_EQ(why, slave_ + " is in use by another program");
  PortDetach();
  auto again = platform::OpenTtyLine(slave_, why);
  EXPECT_NE(again, nullptr) << why;
}

TEST_F(PtyLine, AClosedFarEndIsReportedOnceAndTheWaitsGoOn) {
  ASSERT_EQ(OpenComP(), TRUE);
  close(master_);
  master_ = -1;
  testing::internal::CaptureStderr();
  unsigned char buf[8];
  GetStrP(buf, 20, 4);
  PutCharP('A');
  GetStrP(buf, 20, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "taburner: " + slave_ + ": the device hung up\n");
  EXPECT_EQ(buf[0], 0);
}

class NoDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tty_nodev_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::ofstream(dir_ + "/plain") << "not a tty\n";
    platform::Uninstall();
    comport = 0x3F8;
    comnum = 1;
    baudrate = 7;
    portio = FALSE;
  }
  void TearDown() override {
    PortDetach();
    ttydevice[0] = '\0';
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

TEST_F(NoDevice, APathThatIsNoSerialDeviceFailsThePresenceTestWithAReason) {
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir_ + "/missing", ": No such file or directory"},
      {dir_, " is not a serial device"},
      {dir_ + "/plain", " is not a serial device"},
      {"/dev/null", " is not a serial device"},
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
    EXPECT_EQ(err, "taburner: " + c.path + c.reason + "\n");
    PortDetach();
  }
}

}  // namespace
