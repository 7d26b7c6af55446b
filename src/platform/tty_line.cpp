#include "platform/tty_line.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <utility>
#include <vector>

#include "platform/rates.h"
#include "platform/tty_device.h"
#include "platform/tty_parmrk.h"
#include "platform/uart.h"
#include "platform/wall_clock.h"

namespace platform {

namespace {

// How far the access count may run ahead of the wall clock before the line side waits for it:
// while characters go out, about one character time (100 us at the least), so the kernel's output
// queue stays within a character or two of the wire; while the transmitter is idle, 1 ms, so a
// waiting program wakes less often (input still wakes it at once).
constexpr std::int64_t kLeadNs = 100000;
constexpr std::int64_t kIdleLeadNs = 1000000;

std::int64_t TransmitLead(const UartModel& uart) {
  return std::clamp(static_cast<std::int64_t>(uart.CharTimeNs()), kLeadNs, kIdleLeadNs);
}
// A count that has fallen this far behind (the process was stopped, or a driver call blocked) is
// moved up to the wall clock instead of racing to catch up, which would shorten the waits ahead.
constexpr std::int64_t kRebaseNs = 2000000;
// What the line side holds at most: received characters not yet handed to the UART, and output the
// device would not take. Beyond that the line behaves as a wire with nobody listening.
constexpr std::size_t kMaxPending = 4096;
constexpr std::size_t kMaxOutput = 65536;

class TtyLine final : public LineSide {
 public:
  TtyLine(int fd, std::string path, const termios& tio) : fd_(fd), path_(std::move(path)), tio_(tio) {
    serial_icounter_struct icount{};
    if (ioctl(fd_, TIOCGICOUNT, &icount) == 0) {
      icount_ok_ = true;
      overruns_ = icount.overrun + icount.buf_overrun;
    }
  }

  ~TtyLine() override {
    FlushOutput();
    ReleaseDevice(fd_);
  }

  void Transmit(UartModel& uart, std::uint8_t byte, std::uint64_t at_ns) override {
    Start(at_ns);
    // Coming out of an idle wait the count may be far ahead: the character leaves at its time.
    const auto at = static_cast<std::int64_t>(at_ns);
    const std::int64_t lead = TransmitLead(uart);
    if (at - Wall() > lead) Wait(at - lead, false);
    next_check_ = std::min(next_check_, std::max(at + 1000, Wall() + lead));
    if (lost_) return;
    if (out_.size() >= kMaxOutput) out_.erase(out_.begin());
    out_.push_back(byte);
    FlushOutput();
  }

  void Break(UartModel&, bool on, std::uint64_t at_ns) override {
    // Both edges at their wall-clock time, so the break lasts as long as the program holds it.
    Settle(at_ns);
    if (!lost_) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    Rebase(at_ns);
  }

  void Modem(UartModel&, bool dtr, bool rts, std::uint64_t at_ns) override {
    Settle(at_ns);
    if (modem_lines_ && !lost_) {
      const int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
      const int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
      if ((on != 0 && ioctl(fd_, TIOCMBIS, &on) != 0) || (off != 0 && ioctl(fd_, TIOCMBIC, &off) != 0)) {
        // A device without modem-control lines (a pseudo-terminal) ignores them from now on.
        if (errno == ENOTTY || errno == EINVAL) modem_lines_ = false;
      }
    }
    Rebase(at_ns);
  }

  void Divisor(UartModel&, std::uint16_t divisor, std::uint64_t at_ns) override {
    Settle(at_ns);
    const speed_t speed = TermiosSpeedOfDivisor(divisor);
    cfsetispeed(&tio_, speed);
    cfsetospeed(&tio_, speed);
    if (!lost_) tcsetattr(fd_, TCSANOW, &tio_);
    Rebase(at_ns);
  }

  std::uint64_t Advance(UartModel& uart, std::uint64_t now_ns) override {
    Start(now_ns);
    const auto now = static_cast<std::int64_t>(now_ns);
    if (now >= next_check_) Pace(now, uart.Transmitting() || !out_.empty() ? TransmitLead(uart) : kIdleLeadNs);
    if (!pending_.empty() && now >= next_delivery_) {
      const ReceivedChar c = pending_.front();
      pending_.pop_front();
      uart.Receive(c.byte, c.errors);
      // The next one follows a character time later, as on the wire.
      next_delivery_ += static_cast<std::int64_t>(uart.CharTimeNs());
    }
    std::int64_t wake = next_check_;
    if (!pending_.empty()) wake = std::min(wake, next_delivery_);
    return static_cast<std::uint64_t>(wake);
  }

 private:
  // Model time `at` is wall time origin_ + at. The first call fixes the origin.
  void Start(std::uint64_t at_ns) {
    if (started_) return;
    started_ = true;
    origin_ = MonotonicNs() - static_cast<std::int64_t>(at_ns);
    next_check_ = static_cast<std::int64_t>(at_ns);
  }

  std::int64_t Wall() const { return MonotonicNs() - origin_; }

  // Keeps the count from running ahead of the wall clock: waits until the wall clock reaches `now`,
  // or until input arrives, and takes what arrived. The next look comes when the count may have
  // run `lead` ahead again.
  void Pace(std::int64_t now, std::int64_t lead) {
    if (Wall() > now + kRebaseNs) origin_ = MonotonicNs() - now;
    Wait(now, true);
    next_check_ = std::max(now + 1000, Wall() + lead);
  }

  // Before a change on the line: lets the wall clock reach the moment the UART made it.
  void Settle(std::uint64_t at_ns) {
    Start(at_ns);
    Wait(static_cast<std::int64_t>(at_ns), false);
    FlushOutput();
  }

  // After a driver call that may have blocked (a USB adapter's control transfer takes a while): the
  // count goes on from when the call returned, so the waits that follow keep their full length.
  void Rebase(std::uint64_t at_ns) {
    const std::int64_t behind = Wall() - static_cast<std::int64_t>(at_ns);
    if (behind > 0) origin_ += behind;
  }

  // Sleeps on the device until the wall clock reaches model time `target`, reading whatever arrives
  // and writing what the device would not take before. Always looks at the device once.
  void Wait(std::int64_t target, bool return_on_input) {
    for (;;) {
      const std::int64_t left = target - Wall();
      timespec timeout{};
      if (left > 0) {
        timeout.tv_sec = static_cast<time_t>(left / 1000000000LL);
        timeout.tv_nsec = static_cast<long>(left % 1000000000LL);
      }
      pollfd pfd{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
      const nfds_t nfds = lost_ ? 0 : 1;
      if (nfds == 0 && left <= 0) return;
      const int r = ppoll(&pfd, nfds, &timeout, nullptr);
      if (r < 0 && errno != EINTR) return;
      bool got = false;
      if (r > 0) {
        if (pfd.revents & (POLLIN | POLLERR | POLLHUP)) got = ReadInput(target);
        if (pfd.revents & POLLOUT) FlushOutput();
        if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) && !lost_) Lose("the device hung up");
      }
      if (left <= 0 || (got && return_on_input)) return;
    }
  }

  // Reads everything waiting, decodes the marks, and queues the characters; the first of them can
  // reach the UART at model time `now`. Returns true when a character was queued.
  bool ReadInput(std::int64_t now) {
    std::uint8_t buf[4096];
    decoded_.clear();
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        decoder_.Feed(buf, static_cast<std::size_t>(n), decoded_);
        if (static_cast<std::size_t>(n) < sizeof buf) break;
      } else if (n == 0) {
        Lose("the device hung up");
        break;
      } else if (errno == EINTR) {
        continue;
      } else {
        if (errno != EAGAIN) Lose(errno == EIO ? "the device hung up" : std::strerror(errno));
        break;
      }
    }
    if (decoded_.empty()) return false;
    if (icount_ok_) {
      serial_icounter_struct icount{};
      if (ioctl(fd_, TIOCGICOUNT, &icount) == 0) {
        const unsigned overruns = static_cast<unsigned>(icount.overrun + icount.buf_overrun);
        if (overruns != overruns_) overrun_ = true;
        overruns_ = overruns;
      }
    }
    if (pending_.empty()) next_delivery_ = std::max(next_delivery_, now);
    for (ReceivedChar c : decoded_) {
      if (pending_.size() >= kMaxPending) {
        pending_.pop_front();
        overrun_ = true;
      }
      if (overrun_) {
        // Characters were lost before this one: the UART shows it as an overrun.
        c.errors = static_cast<std::uint8_t>(c.errors | UART_LSR_OE);
        overrun_ = false;
      }
      pending_.push_back(c);
    }
    return true;
  }

  void FlushOutput() {
    while (!out_.empty() && !lost_) {
      const ssize_t n = write(fd_, out_.data(), out_.size());
      if (n > 0) {
        out_.erase(out_.begin(), out_.begin() + n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && errno != EAGAIN) Lose(std::strerror(errno));
        return;
      }
    }
  }

  // The device failed (unplugged, or the other end of a pseudo-terminal closed): says so once, and
  // from then on the line is silent and time goes on without it.
  void Lose(const char* why) {
    if (lost_) return;
    lost_ = true;
    out_.clear();
    std::fprintf(stderr, "taburner: %s: %s\n", path_.c_str(), why);
  }

  const int fd_;
  const std::string path_;
  termios tio_;
  bool modem_lines_ = true;
  bool lost_ = false;

  bool icount_ok_ = false;
  unsigned overruns_ = 0;
  bool overrun_ = false;

  ParmrkDecoder decoder_;
  std::vector<ReceivedChar> decoded_;
  std::deque<ReceivedChar> pending_;
  std::int64_t next_delivery_ = 0;
  std::vector<std::uint8_t> out_;

  bool started_ = false;
  std::int64_t origin_ = 0;
  std::int64_t next_check_ = 0;
};

}  // namespace

std::unique_ptr<LineSide> OpenTtyLine(const std::string& path, std::string& why) {
  const TakenDevice device = TakeDevice(path);
  if (device.fd < 0) {
    why = device.why;
    return nullptr;
  }
  // Short sleeps must end on time: the pacing sleeps about 100 microseconds at a time.
  prctl(PR_SET_TIMERSLACK, 1UL);
  return std::make_unique<TtyLine>(device.fd, path, device.settings);
}

}  // namespace platform
