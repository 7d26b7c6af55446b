#include "platform/linux/tty_line.h"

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

#include "platform/linux/termios_speed.h"
#include "platform/linux/serial_ports.h"
#include "platform/linux/tty_device.h"
#include "platform/linux/tty_parmrk.h"
#include "platform/uart.h"
#include "platform/wall_clock.h"

namespace platform {

namespace {

// How the access count is paced against the wall clock. While characters go out, the count may run
// up to kLeadNs ahead of the wall clock; when it gets there, the line side writes what the UART has
// sent since the last look (one write), reads what has arrived, and sleeps on the device until the
// wall clock is kWakeEarlyNs short of the count (or input arrives). So a sending program wakes
// about once a millisecond, the kernel's output queue is at most kLeadNs ahead of the wire, and it
// still holds something to send when a wake-up comes a little late. While nothing goes out the
// count may run kIdleLeadNs ahead, and the sleeps last that long: what the program does next on
// the line waits for its moment (a character for its time, a change of the line for the wall
// clock), and input brings the count back to the wall clock at once.
constexpr std::int64_t kLeadNs = 1500000;
constexpr std::int64_t kWakeEarlyNs = 500000;
constexpr std::int64_t kIdleLeadNs = 3000000;
// A count that has fallen behind the wall clock (the process did not get the processor) catches up
// a step of kLeadNs at a time without sleeping, so that the program's waits keep their length in
// wall time on a busy host. One that has fallen this far behind (the process was stopped, or a
// driver call blocked) goes on from the wall clock instead, so that the waits ahead are not cut
// short by much.
constexpr std::int64_t kRebaseNs = 50000000;
// A silence on the wire of this many character times, between characters that the UART sent back
// to back, is where a receiver may give up the frame it was taking in: such a stall is reported.
constexpr std::int64_t kStallChars = 16;
// What the line side holds at most: received characters not yet handed to the UART, and output the
// device would not take. Beyond that the line behaves as a wire with nobody listening.
constexpr std::size_t kMaxPending = 4096;
constexpr std::size_t kMaxOutput = 65536;

class TtyLine final : public DeviceLine {
 public:
  TtyLine(const TakenDevice& device, std::string path, StallReport on_stall)
      : device_(device), fd_(device.fd), path_(std::move(path)), tio_(device.settings), on_stall_(std::move(on_stall)) {
    serial_icounter_struct icount{};
    if (ioctl(fd_, TIOCGICOUNT, &icount) == 0) {
      icount_ok_ = true;
      overruns_ = icount.overrun + icount.buf_overrun;
    }
  }

  ~TtyLine() override {
    FlushOutput();
    ReleaseDevice(fd_);
    // Without a trace to take them, the stalls are told once, at the end.
    if (stalls_ > 0 && !on_stall_) {
      std::fprintf(stderr,
                   "taburner: %s: the line stalled while sending (%u times, the longest %.1f ms): the program "
                   "was held up, and the TA may have dropped a frame there\n",
                   path_.c_str(), stalls_, static_cast<double>(longest_stall_ns_) / 1e6);
    }
  }

  void Transmit(UartModel& uart, std::uint8_t byte, std::uint64_t at_ns) override {
    Start(at_ns);
    const auto at = static_cast<std::int64_t>(at_ns);
    const bool after_silence = at > queued_end_;
    char_ns_ = static_cast<std::int64_t>(uart.CharTimeNs());
    queued_end_ = at + char_ns_;
    if (lost_) return;
    if (out_.empty()) out_start_ = at;
    if (out_.size() >= kMaxOutput) out_.erase(out_.begin());
    out_.push_back(byte);
    // The rest of a stream goes out a step at a time; the first character after a silence goes
    // out at its time, so an answer to input (the count is then on the wall clock) leaves at once.
    if (after_silence) {
      if (at > Wall()) Wait(at, at, false);
      FlushOutput();
      next_check_ = std::min(next_check_, at + kLeadNs);
    }
  }

  void Break(UartModel&, bool on, std::uint64_t at_ns) override {
    // Both edges at their wall-clock time, so the break lasts as long as the program holds it; what
    // was sent before it goes out first.
    Settle(at_ns, true);
    if (!lost_) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    Rebase(at_ns);
  }

  void Modem(UartModel&, bool dtr, bool rts, std::uint64_t at_ns) override {
    Settle(at_ns, false);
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
    // What was sent before the change goes out at the old rate.
    Settle(at_ns, true);
    const speed_t speed = TermiosSpeedOfDivisor(divisor);
    cfsetispeed(&tio_, speed);
    cfsetospeed(&tio_, speed);
    if (!lost_) tcsetattr(fd_, TCSANOW, &tio_);
    Rebase(at_ns);
  }

  std::string About() const override {
    const SerialPort port = DescribeSerialPort(path_, "", false);
    std::string about = path_ + (port.device != path_ ? " (" + port.device + ")" : "") + ", driver " +
                        (port.driver.empty() ? "unknown" : port.driver) + ", low latency " +
                        (!device_.low_latency_offered ? "not offered by the driver"
                         : device_.low_latency_on     ? "requested and on"
                                                      : "requested, not taken");
    if (port.latency_timer_ms >= 0) about += ", latency_timer " + std::to_string(port.latency_timer_ms) + " ms";
    return about;
  }

  std::uint64_t Advance(UartModel& uart, std::uint64_t now_ns) override {
    Start(now_ns);
    const auto now = static_cast<std::int64_t>(now_ns);
    if (now >= next_check_) Pace(now);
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

  // One step of the pacing at model time `now`: writes what the UART sent since the last step, then
  // keeps the count from running ahead of the wall clock, taking what arrives meanwhile.
  void Pace(std::int64_t now) {
    const bool sending = !out_.empty() || now < queued_end_;
    NoteStall();
    FlushOutput();
    if (Wall() - now > kRebaseNs) origin_ = MonotonicNs() - now;
    const bool input = Wait(sending ? now - kWakeEarlyNs : now, now, true);
    // Input while the count is ahead and nothing is going out: the count comes back to the wall
    // clock, so that the answer to it leaves at once, not when the wall clock has caught up.
    if (input && !sending && now > Wall()) origin_ = MonotonicNs() - now;
    // Ahead, the next step comes a lead from the wall clock; behind, a lead from the count, so that
    // it catches up a step at a time, reading and writing the device at each.
    next_check_ = std::max(now + 1000, std::min(Wall(), now) + (sending ? kLeadNs : kIdleLeadNs));
  }

  // Before a change on the line: lets the wall clock reach the moment the UART made it, and writes
  // what was sent before it; with `drain`, also waits until the device has sent that.
  void Settle(std::uint64_t at_ns, bool drain) {
    Start(at_ns);
    const auto at = static_cast<std::int64_t>(at_ns);
    Wait(at, at, false);
    FlushOutput();
    if (drain && !lost_) tcdrain(fd_);
  }

  // After a driver call that may have blocked (a USB adapter's control transfer takes a while): the
  // count goes on from when the call returned, so the waits that follow keep their full length.
  void Rebase(std::uint64_t at_ns) {
    const std::int64_t behind = Wall() - static_cast<std::int64_t>(at_ns);
    if (behind > 0) origin_ += behind;
  }

  // A stream the line could not keep going: the characters queued follow the last ones written
  // without a gap, but the wire has already run out of what was written.
  void NoteStall() {
    if (out_.empty() || out_start_ != written_end_) return;
    const std::int64_t silence = Wall() - wire_end_;
    if (silence < kStallChars * char_ns_) return;
    const auto ns = static_cast<std::uint64_t>(silence);
    ++stalls_;
    longest_stall_ns_ = std::max(longest_stall_ns_, ns);
    if (on_stall_) on_stall_(ns);
  }

  // Sleeps on the device until the wall clock reaches model time `until`, reading whatever arrives
  // (it can reach the UART from model time `now`) and writing what the device would not take
  // before. Always looks at the device once. Returns true when input arrived.
  bool Wait(std::int64_t until, std::int64_t now, bool return_on_input) {
    bool got = false;
    for (;;) {
      const std::int64_t left = until - Wall();
      timespec timeout{};
      if (left > 0) {
        timeout.tv_sec = static_cast<time_t>(left / 1000000000LL);
        timeout.tv_nsec = static_cast<long>(left % 1000000000LL);
      }
      pollfd pfd{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
      const nfds_t nfds = lost_ ? 0 : 1;
      if (nfds == 0 && left <= 0) return got;
      const int r = ppoll(&pfd, nfds, &timeout, nullptr);
      if (r == 0 || (r < 0 && errno != EINTR)) return got;  // r == 0: the time has come
      if (r > 0) {
        if (pfd.revents & (POLLIN | POLLERR | POLLHUP)) got = ReadInput(now) || got;
        if (pfd.revents & POLLOUT) FlushOutput();
        if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) && !lost_) Lose("the device hung up");
      }
      if (left <= 0 || (got && return_on_input)) return got;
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
        if (out_.empty()) written_end_ = queued_end_;
        wire_end_ = std::max(wire_end_, Wall()) + n * char_ns_;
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

  const TakenDevice device_;  // as it was taken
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
  std::vector<std::uint8_t> out_;  // sent by the UART, not yet written
  std::int64_t out_start_ = 0;     // when the first of them started
  std::int64_t queued_end_ = 0;    // when the last character sent ends
  std::int64_t written_end_ = 0;   // when the last character written ends
  std::int64_t wire_end_ = 0;      // when the wire has sent what was written, sent as it came
  std::int64_t char_ns_ = 0;       // a character's time at the rate of the last one sent

  StallReport on_stall_;
  unsigned stalls_ = 0;
  std::uint64_t longest_stall_ns_ = 0;

  bool started_ = false;
  std::int64_t origin_ = 0;
  std::int64_t next_check_ = 0;
};

}  // namespace

std::unique_ptr<DeviceLine> OpenTtyLine(const std::string& path, StallReport on_stall, Refusal& refusal) {
  const TakenDevice device = TakeDevice(path);
  if (device.fd < 0) {
    refusal = device.refusal;
    return nullptr;
  }
  // Short sleeps must end on time: the pacing sleeps about a millisecond at a time.
  prctl(PR_SET_TIMERSLACK, 1UL);
  return std::make_unique<TtyLine>(device, path, std::move(on_stall));
}

}  // namespace platform
