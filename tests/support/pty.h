// A pseudo-terminal of the test's own (Linux only): a program gets the slave (its path or its
// descriptor), the test reads from the master what the program wrote there. The slave stays open
// here, so the master never reads as hung up.
#ifndef TABURNER_TESTS_SUPPORT_PTY_H
#define TABURNER_TESTS_SUPPORT_PTY_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace support {

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
  }
  ~Pty() {
    close(slave_);
    close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  int slave() const { return slave_; }

  // Bytes pass as they are written: no line feed becomes a carriage return and a line feed.
  void MakeRaw() {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    cfmakeraw(&t);
    EXPECT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
  }

  // The screen's width, as a terminal window that the user resized tells it.
  void SetColumns(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    EXPECT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }

  // What the program wrote, waiting up to `seconds` for more after the last byte.
  std::string Received(double seconds = 0.2) {
    std::string got;
    pollfd pfd{master_, POLLIN, 0};
    while (poll(&pfd, 1, static_cast<int>(seconds * 1000)) > 0) {
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

}  // namespace support

#endif
