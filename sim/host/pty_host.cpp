#include "pty_host.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/linux/termios_speed.h"
#include "uart/rates.h"
#include "uart/uart.h"
#include "uart/wall_clock.h"
#include "rate_index.h"

namespace sim {

PtyHost::PtyHost(int master, const SimOptions& options)
    : master_(master), ta_(options.ta, &log_), line_(ta_, &log_, options.line), start_(platform::MonotonicNs()) {}

PtyHost::Ended PtyHost::Serve(double timeout_s, const volatile std::sig_atomic_t& interrupted) {
  const auto deadline = static_cast<std::uint64_t>(timeout_s * 1e9);
  std::uint64_t reboot_at = 0;
  for (;;) {
    const std::uint64_t now = Now();
    FollowSpeed(now);
    ReadProgram(now);
    Pump(now);
    WriteProgram();
    if (reboot_at == 0 && ta_.Reboots() > 0) reboot_at = now;
    // After the reboot, the program has had its reply: wait for it to let go of the terminal.
    if (reboot_at != 0 && (closed_ || now >= reboot_at + 2000000000ULL)) return Ended::kReboot;
    if (now >= deadline) return Ended::kTimeout;
    if (interrupted) return Ended::kInterrupted;
    Sleep(now);
  }
}

std::uint64_t PtyHost::Now() const { return static_cast<std::uint64_t>(platform::MonotonicNs() - start_); }

// The program's speed, as its termios shows through the master. The program's link reset (300
// bit/s, then a break) shows only as the change of speed: the TA gets the break then.
void PtyHost::FollowSpeed(std::uint64_t now) {
  termios tio{};
  if (tcgetattr(master_, &tio) != 0) return;
  const std::uint16_t divisor = platform::DivisorOfTermiosSpeed(cfgetospeed(&tio));
  if (divisor == 0 || divisor == pc_.Divisor()) return;
  Pump(now);
  pc_.SetDivisor(divisor);
  line_.Divisor(pc_, divisor, now);
  if (divisor == DivisorOfRateIndex(1) && ta_.RateIndex() != 1 && break_end_ == 0) {
    line_.Break(pc_, true, now);
    break_end_ = now + ta_.options().reset_break_ns;
  }
}

// What the program wrote: characters at its speed, back to back at the most.
void PtyHost::ReadProgram(std::uint64_t now) {
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) {
      // EIO: the program's side is closed (before it opened, reads just find nothing).
      if (n < 0 && errno == EIO) closed_ = true;
      return;
    }
    closed_ = false;
    // Characters go out from when they arrived, back to back after those before them: the
    // program's side writes ahead of the line, as a kernel's output queue holds characters for
    // a UART, and none can be on the wire before it was written.
    const std::uint64_t char_ns = pc_.CharTimeNs();
    std::uint64_t start = std::max(now, pc_free_);
    for (ssize_t i = 0; i < n; ++i) {
      line_.Transmit(pc_, buf[i], start);
      start += char_ns;
    }
    pc_free_ = start;
  }
}

// Runs the line and the TA up to `now`, one event at a time, so that each character for the
// program is taken from the UART stand-in before the next one arrives.
void PtyHost::Pump(std::uint64_t now) {
  if (break_end_ != 0 && break_end_ <= now) {
    Step(break_end_);
    line_.Break(pc_, false, break_end_);
    break_end_ = 0;
  }
  Step(now);
}

void PtyHost::Step(std::uint64_t until) {
  for (;;) {
    const std::uint64_t next = line_.Advance(pc_, cursor_);
    TakeForProgram();
    if (next > until) {
      next_event_ = next;
      break;
    }
    cursor_ = next;
  }
  cursor_ = std::max(cursor_, until);
}

void PtyHost::TakeForProgram() {
  const std::uint8_t lsr = pc_.Read(UART_LSR);
  if (!(lsr & UART_LSR_DR)) return;
  const std::uint8_t byte = pc_.Read(UART_RX);
  // A pseudo-terminal cannot mark an error: such a character is left out.
  if (lsr & (UART_LSR_FE | UART_LSR_PE | UART_LSR_BI)) return;
  to_program_.push_back(byte);
}

void PtyHost::WriteProgram() {
  while (!to_program_.empty()) {
    const std::uint8_t byte = to_program_.front();
    const ssize_t n = write(master_, &byte, 1);
    if (n == 1) {
      to_program_.pop_front();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// Until the next event of the line, a look at the speed, or input from the program.
void PtyHost::Sleep(std::uint64_t now) {
  std::uint64_t wake = std::min(next_event_, now + kSpeedLookNs);
  if (break_end_ != 0) wake = std::min(wake, break_end_);
  const std::uint64_t left = wake > now ? wake - now : 0;
  timespec timeout{static_cast<time_t>(left / 1000000000ULL), static_cast<long>(left % 1000000000ULL)};
  // While the program's side is closed the master reports a hang-up at once: just sleep then.
  pollfd pfd{master_, static_cast<short>(POLLIN | (to_program_.empty() ? 0 : POLLOUT)), 0};
  ppoll(&pfd, closed_ ? 0 : 1, &timeout, nullptr);
}

}  // namespace sim
