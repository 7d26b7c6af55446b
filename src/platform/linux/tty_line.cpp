#include "platform/linux/tty_line.h"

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
#include <utility>

#include "platform/linux/termios_speed.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/tty_device.h"
#include "platform/linux/tty_line_parts.h"
#include "text/printable.h"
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

// The line: what the UART does, moved onto the device, with the parts of tty_line_parts.h doing
// one job each.
class TtyLine final : public DeviceLine {
 public:
  TtyLine(const TakenDevice& device, std::string path, StallReport on_stall)
      : device_(device), fd_(device.fd), path_(std::move(path)), tio_(device.settings), input_(device.fd),
        stalls_(std::move(on_stall)), loss_(path_) {}

  ~TtyLine() override {
    FlushOutput();
    ReleaseDevice(device_);
    // Without a trace to take them, the stalls are told once, at the end.
    const std::string stalls = stalls_.Summary(path_);
    if (!stalls.empty()) std::fprintf(stderr, "taburner: %s\n", text::Printable(stalls).c_str());
  }

  void Transmit(UartModel& uart, std::uint8_t byte, std::uint64_t at_ns) override {
    const auto at = static_cast<std::int64_t>(at_ns);
    pacer_.Start(at);
    const bool after_silence = out_.Sent(at, static_cast<std::int64_t>(uart.CharTimeNs()));
    if (loss_.Lost()) return;
    out_.Hold(byte, at);
    // The rest of a stream goes out a step at a time; the first character after a silence goes
    // out at its time, so an answer to input (the count is then on the wall clock) leaves at once.
    // A count that the process's being held up left behind goes on from here, as after a break or
    // a rate change: the wait for the reply then keeps its whole length.
    if (after_silence) {
      if (at > pacer_.Wall()) Wait(at, at, false);
      pacer_.Rebase(at);
      FlushOutput();
      pacer_.next_check = std::min(pacer_.next_check, at + kLeadNs);
    }
  }

  void Break(UartModel&, bool on, std::uint64_t at_ns) override {
    // Both edges at their wall-clock time, so the break lasts as long as the program holds it; what
    // was sent before it goes out first.
    Settle(at_ns, true);
    if (!loss_.Lost()) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    pacer_.Rebase(static_cast<std::int64_t>(at_ns));
  }

  void Modem(UartModel&, bool dtr, bool rts, std::uint64_t at_ns) override {
    Settle(at_ns, false);
    if (modem_lines_ && !loss_.Lost()) {
      const int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
      const int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
      if ((on != 0 && ioctl(fd_, TIOCMBIS, &on) != 0) || (off != 0 && ioctl(fd_, TIOCMBIC, &off) != 0)) {
        // A device without modem-control lines (a pseudo-terminal) ignores them from now on.
        if (errno == ENOTTY || errno == EINVAL) modem_lines_ = false;
      }
    }
    pacer_.Rebase(static_cast<std::int64_t>(at_ns));
  }

  void Divisor(UartModel&, std::uint16_t divisor, std::uint64_t at_ns) override {
    // What was sent before the change goes out at the old rate.
    Settle(at_ns, true);
    const speed_t speed = TermiosSpeedOfDivisor(divisor);
    cfsetispeed(&tio_, speed);
    cfsetospeed(&tio_, speed);
    if (!loss_.Lost()) tcsetattr(fd_, TCSANOW, &tio_);
    pacer_.Rebase(static_cast<std::int64_t>(at_ns));
  }

  std::uint64_t Advance(UartModel& uart, std::uint64_t now_ns) override {
    // Without the device the count runs free: every wait of the program ends at once.
    if (loss_.Lost()) return kNever;
    const auto now = static_cast<std::int64_t>(now_ns);
    pacer_.Start(now);
    if (now >= pacer_.next_check) Pace(now);
    input_.Deliver(uart, now);
    std::int64_t wake = pacer_.next_check;
    if (!input_.Empty()) wake = std::min(wake, input_.NextDelivery());
    return static_cast<std::uint64_t>(wake);
  }

  std::string Gone() const override { return loss_.Why(); }

  // The port, its driver, low latency and a USB adapter's latency timer, from sysfs.
  std::string About() const override {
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
  // One step of the pacing at model time `now`: writes what the UART sent since the last step, then
  // keeps the count from running ahead of the wall clock, taking what arrives meanwhile.
  void Pace(std::int64_t now) {
    const bool sending = out_.Sending(now);
    stalls_.Check(out_, pacer_.Wall());
    FlushOutput();
    if (pacer_.Wall() - now > kRebaseNs) pacer_.SetNow(now);
    const bool input = Wait(sending ? now - kWakeEarlyNs : now, now, true);
    // Input while the count is ahead and nothing is going out: the count comes back to the wall
    // clock, so that the answer to it leaves at once, not when the wall clock has caught up.
    if (input && !sending && now > pacer_.Wall()) pacer_.SetNow(now);
    // Ahead, the next step comes a lead from the wall clock; behind, a lead from the count, so that
    // it catches up a step at a time, reading and writing the device at each.
    pacer_.next_check = std::max(now + 1000, std::min(pacer_.Wall(), now) + (sending ? kLeadNs : kIdleLeadNs));
  }

  // Before a change on the line: lets the wall clock reach the moment the UART made it, and writes
  // what was sent before it; with `drain`, also waits until the device has sent that.
  void Settle(std::uint64_t at_ns, bool drain) {
    const auto at = static_cast<std::int64_t>(at_ns);
    pacer_.Start(at);
    Wait(at, at, false);
    FlushOutput();
    if (drain && !loss_.Lost()) tcdrain(fd_);
  }

  // Sleeps on the device until the wall clock reaches model time `until`, reading whatever arrives
  // (it can reach the UART from model time `now`) and writing what the device would not take
  // before. Always looks at the device once. Returns true when input arrived.
  bool Wait(std::int64_t until, std::int64_t now, bool return_on_input) {
    bool got = false;
    for (;;) {
      if (loss_.Lost()) return got;  // nothing to wait for: the count runs free
      const std::int64_t left = until - pacer_.Wall();
      timespec timeout{};
      if (left > 0) {
        timeout.tv_sec = static_cast<time_t>(left / 1000000000LL);
        timeout.tv_nsec = static_cast<long>(left % 1000000000LL);
      }
      pollfd pfd{fd_, static_cast<short>(POLLIN | (out_.Empty() ? 0 : POLLOUT)), 0};
      const int r = ppoll(&pfd, 1, &timeout, nullptr);
      if (r == 0 || (r < 0 && errno != EINTR)) return got;  // r == 0: the time has come
      if (r > 0) {
        if (pfd.revents & (POLLIN | POLLERR | POLLHUP)) {
          const char* lost = nullptr;
          got = input_.Read(fd_, now, lost) || got;
          if (lost != nullptr) Lose(lost);
        }
        if (pfd.revents & POLLOUT) FlushOutput();
        // A hang-up is the device gone; a read of nothing is not (another reader took it first).
        if ((pfd.revents & (POLLHUP | POLLNVAL)) && !loss_.Lost()) Lose("it hung up");
      }
      if (left <= 0 || (got && return_on_input)) return got;
    }
  }

  void FlushOutput() {
    if (loss_.Lost()) return;
    const int error = out_.Flush(fd_, pacer_);
    if (error != 0) Lose(error == EIO ? "it hung up" : std::strerror(error));
  }

  // The device failed (unplugged, hung up, or the other end of a pseudo-terminal closed): from then
  // on the line is silent and its clock runs free, so the run reaches its end at once.
  void Lose(const char* why) {
    if (loss_.Lose(why)) out_.Drop();
  }

  const TakenDevice device_;  // as it was taken: its settings and what it said of low latency
  const int fd_;
  const std::string path_;
  termios tio_;               // the settings in force, at the speed of the divisor in force
  bool modem_lines_ = true;   // false once the device turned out to have no DTR and RTS

  WallPacer pacer_;
  OutputBatch out_;
  InputQueue input_;
  StallWatch stalls_;
  DeviceLoss loss_;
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
