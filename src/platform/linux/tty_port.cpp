#include "platform/linux/tty_port.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/linux/sysfs.h"
#include "platform/linux/termios_speed.h"
#include "platform/linux/tty_device.h"
#include "platform/linux/tty_parmrk.h"
#include "uart/uart.h"
#include "uart/wall_clock.h"

namespace platform {

namespace {

// Why the device failed, as the user reads it: EIO is a tty hung up.
PortResult Failed(int error) { return PortResult::Gone(error == EIO ? "it hung up" : std::strerror(error)); }

class TtyPort final : public SystemPort {
 public:
  TtyPort(const TakenDevice& device, std::string path)
      : device_(device), fd_(device.fd), path_(std::move(path)), tio_(device.settings) {
    serial_icounter_struct icount{};
    if (ioctl(fd_, TIOCGICOUNT, &icount) == 0) {
      icount_ok_ = true;
      overruns_ = static_cast<unsigned>(icount.overrun + icount.buf_overrun);
    }
  }
  ~TtyPort() override { ReleaseDevice(device_); }

  std::int64_t Now() override { return MonotonicNs(); }

  PortResult Write(const std::uint8_t* data, std::size_t n, std::size_t& taken) override {
    taken = 0;
    for (;;) {
      const ssize_t w = write(fd_, data, n);
      if (w >= 0) {
        taken = static_cast<std::size_t>(w);
        return PortResult::Ok();
      }
      if (errno == EINTR) continue;
      return errno == EAGAIN ? PortResult::Ok() : Failed(errno);
    }
  }

  PortResult Read(std::vector<ReceivedChar>& out) override {
    std::uint8_t buf[4096];
    const std::size_t before = out.size();
    PortResult result;
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        decoder_.Feed(buf, static_cast<std::size_t>(n), out);
        if (static_cast<std::size_t>(n) < sizeof buf) break;
      } else if (n == 0) {
        break;  // nothing there: with VMIN 0 that is no data, not a hang-up
      } else if (errno == EINTR) {
        continue;
      } else {
        if (errno != EAGAIN) result = Failed(errno);
        break;
      }
    }
    // Characters the driver lost since the last read were lost before the first of these.
    if (out.size() > before && icount_ok_) {
      serial_icounter_struct icount{};
      if (ioctl(fd_, TIOCGICOUNT, &icount) == 0) {
        const auto overruns = static_cast<unsigned>(icount.overrun + icount.buf_overrun);
        if (overruns != overruns_) out[before].errors = static_cast<std::uint8_t>(out[before].errors | UART_LSR_OE);
        overruns_ = overruns;
      }
    }
    return result;
  }

  PortResult Sleep(std::int64_t until, bool want_room, bool& ready) override {
    ready = false;
    const std::int64_t left = until - MonotonicNs();
    timespec timeout{};
    if (left > 0) {
      timeout.tv_sec = static_cast<time_t>(left / 1000000000LL);
      timeout.tv_nsec = static_cast<long>(left % 1000000000LL);
    }
    pollfd pfd{fd_, static_cast<short>(POLLIN | (want_room ? POLLOUT : 0)), 0};
    const int r = ppoll(&pfd, 1, &timeout, nullptr);
    if (r <= 0) return PortResult::Ok();  // the time has come, or a signal ended the wait
    ready = true;
    // A hang-up is the device gone (what came before it is still read first).
    if (pfd.revents & (POLLHUP | POLLNVAL)) return PortResult::Gone("it hung up");
    return PortResult::Ok();
  }

  PortResult Drain() override {
    // A drain the device cannot do (a pseudo-terminal's other side gone) is found by the next
    // read or write.
    tcdrain(fd_);
    return PortResult::Ok();
  }

  PortResult SetRate(std::uint16_t divisor) override {
    const speed_t speed = TermiosSpeedOfDivisor(divisor);
    termios tio = tio_;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) return PortResult::Unsupported(std::strerror(errno));
    tio_ = tio;
    return PortResult::Ok();
  }

  PortResult SetBreak(bool on) override {
    if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) {
      // A tty that hung up fails every call with EIO; any other error is the driver's refusal.
      return errno == EIO ? Failed(errno) : PortResult::Unsupported(std::strerror(errno));
    }
    return PortResult::Ok();
  }

  PortResult SetModemLines(bool dtr, bool rts) override {
    const int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    const int clear = (TIOCM_DTR | TIOCM_RTS) & ~set;
    if ((set != 0 && ioctl(fd_, TIOCMBIS, &set) != 0) || (clear != 0 && ioctl(fd_, TIOCMBIC, &clear) != 0)) {
      // ENOTTY or EINVAL: a device without modem-control lines (a pseudo-terminal).
      if (errno == ENOTTY || errno == EINVAL) return PortResult::Unsupported(std::strerror(errno));
    }
    return PortResult::Ok();
  }

  // The port, its driver, low latency and a USB adapter's latency timer, from sysfs.
  std::string About() override {
    const std::string node = DeviceNode(path_);
    const TtySysfs tty = DescribeTty(Basename(node), node);
    std::string about = path_ + (node != path_ ? " (" + node + ")" : "") + ", driver " +
                        (tty.driver.empty() ? "unknown" : tty.driver) + ", low latency " +
                        (!device_.low_latency_offered ? "not offered by the driver"
                         : device_.low_latency_on     ? "requested and on"
                                                      : "requested, not taken");
    if (tty.latency_timer_ms >= 0) about += ", latency_timer " + std::to_string(tty.latency_timer_ms) + " ms";
    return about;
  }

 private:
  const TakenDevice device_;  // as it was taken: its settings and what it said of low latency
  const int fd_;
  const std::string path_;
  termios tio_;  // the settings in force, at the speed of the divisor in force
  ParmrkDecoder decoder_;
  bool icount_ok_ = false;  // the driver counts overruns
  unsigned overruns_ = 0;   // its count when last read
};

}  // namespace

// OsTakeDevice on Linux (os/device.h): the device taken (tty_device.h) behind the paced line.
std::unique_ptr<DeviceLine> OsTakeDevice(const std::string& path, StallReport on_stall, Refusal& refusal) {
  const TakenDevice device = TakeDevice(path);
  if (device.fd < 0) {
    refusal = device.refusal;
    return nullptr;
  }
  // Short sleeps must end on time: the pacing sleeps about a millisecond at a time.
  prctl(PR_SET_TIMERSLACK, 1UL);
  return MakePacedLine(std::make_unique<TtyPort>(device, path), kTtySteps, path, std::move(on_stall));
}

}  // namespace platform
