#include "platform/linux/tty_line_parts.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/uart.h"
#include "platform/wall_clock.h"
#include "text/printable.h"

namespace platform {

namespace {

// A silence on the wire of this many character times, between characters that the UART sent back
// to back, is where a receiver may give up the frame it was taking in: such a stall is reported.
constexpr std::int64_t kStallChars = 16;
// What the line side holds at most: received characters not yet handed to the UART, and output the
// device would not take. Beyond that the line behaves as a wire with nobody listening.
constexpr std::size_t kMaxPending = 4096;
constexpr std::size_t kMaxOutput = 65536;

}  // namespace

void WallPacer::Start(std::int64_t at) {
  if (started_) return;
  started_ = true;
  origin_ = MonotonicNs() - at;
  next_check = at;
}

std::int64_t WallPacer::Wall() const { return MonotonicNs() - origin_; }

void WallPacer::SetNow(std::int64_t now) { origin_ = MonotonicNs() - now; }

void WallPacer::Rebase(std::int64_t at) {
  const std::int64_t behind = Wall() - at;
  if (behind > 0) origin_ += behind;
}

bool OutputBatch::Sent(std::int64_t at, std::int64_t char_ns) {
  const bool after_silence = at > queued_end_;
  char_ns_ = char_ns;
  queued_end_ = at + char_ns;
  return after_silence;
}

void OutputBatch::Hold(std::uint8_t byte, std::int64_t at) {
  if (out_.empty()) out_start_ = at;
  if (out_.size() >= kMaxOutput) out_.erase(out_.begin());
  out_.push_back(byte);
}

int OutputBatch::Flush(int fd, const WallPacer& wall) {
  while (!out_.empty()) {
    const ssize_t n = write(fd, out_.data(), out_.size());
    if (n > 0) {
      out_.erase(out_.begin(), out_.begin() + n);
      if (out_.empty()) written_end_ = queued_end_;
      wire_end_ = std::max(wire_end_, wall.Wall()) + n * char_ns_;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && errno != EAGAIN ? errno : 0;
    }
  }
  return 0;
}

InputQueue::InputQueue(int fd) {
  serial_icounter_struct icount{};
  if (ioctl(fd, TIOCGICOUNT, &icount) == 0) {
    icount_ok_ = true;
    overruns_ = icount.overrun + icount.buf_overrun;
  }
}

bool InputQueue::Read(int fd, std::int64_t now, const char*& lost) {
  std::uint8_t buf[4096];
  decoded_.clear();
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      decoder_.Feed(buf, static_cast<std::size_t>(n), decoded_);
      if (static_cast<std::size_t>(n) < sizeof buf) break;
    } else if (n == 0) {
      break;  // nothing there: with VMIN 0 that is no data, not a hang-up
    } else if (errno == EINTR) {
      continue;
    } else {
      if (errno != EAGAIN) lost = errno == EIO ? "it hung up" : std::strerror(errno);
      break;
    }
  }
  if (decoded_.empty()) return false;
  if (icount_ok_) {
    serial_icounter_struct icount{};
    if (ioctl(fd, TIOCGICOUNT, &icount) == 0) {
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

void InputQueue::Deliver(UartModel& uart, std::int64_t now) {
  if (pending_.empty() || now < next_delivery_) return;
  const ReceivedChar c = pending_.front();
  pending_.pop_front();
  uart.Receive(c.byte, c.errors);
  next_delivery_ += static_cast<std::int64_t>(uart.CharTimeNs());
}

void StallWatch::Check(const OutputBatch& out, std::int64_t wall) {
  if (!out.Continues()) return;
  const std::int64_t silence = wall - out.WireEnd();
  if (silence < kStallChars * out.CharNs()) return;
  const auto ns = static_cast<std::uint64_t>(silence);
  ++stalls_;
  longest_ns_ = std::max(longest_ns_, ns);
  if (report_) report_(ns);
}

std::string StallWatch::Summary(const std::string& path) const {
  if (stalls_ == 0 || report_) return "";
  char text[256];
  std::snprintf(text, sizeof text,
                "the line stalled while sending (%u times, the longest %.1f ms): the program was held up, and the TA "
                "may have dropped a frame there",
                stalls_, static_cast<double>(longest_ns_) / 1e6);
  return path + ": " + text;
}

bool DeviceLoss::Lose(const char* why) {
  if (lost_) return false;
  lost_ = true;
  why_ = why;
  std::fprintf(stderr, "taburner: %s: the device went away (%s)\n", text::Printable(path_).c_str(), why);
  return true;
}

}  // namespace platform
