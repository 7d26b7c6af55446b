#include "line/line_parts.h"

#include <algorithm>
#include <cstdio>

#include "uart/uart.h"
#include "text/diagnostic.h"

namespace platform {

namespace {

// A silence on the wire of this many character times, between characters that the UART sent back
// to back, is where a receiver may give up the frame it was taking in: such a stall is reported.
constexpr std::int64_t kStallChars = 16;
// What the line holds at most: received characters not yet handed to the UART, and output the
// port would not take. Beyond that the line behaves as a wire with nobody listening.
constexpr std::size_t kMaxPending = 4096;
constexpr std::size_t kMaxOutput = 65536;

}  // namespace

void WallPacer::Start(std::int64_t at) {
  if (started_) return;
  started_ = true;
  origin_ = clock_.Now() - at;
  next_check = at;
}

std::int64_t WallPacer::Wall() const { return clock_.Now() - origin_; }

void WallPacer::SetNow(std::int64_t now) { origin_ = clock_.Now() - now; }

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

PortResult OutputBatch::Flush(SystemPort& port, const WallPacer& wall) {
  while (!out_.empty()) {
    std::size_t n = 0;
    PortResult result = port.Write(out_.data(), out_.size(), n);
    if (!result.ok()) return result;
    if (n == 0) break;  // the port takes the rest later
    n = std::min(n, out_.size());
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    if (out_.empty()) written_end_ = queued_end_;
    wire_end_ = std::max(wire_end_, wall.Wall()) + static_cast<std::int64_t>(n) * char_ns_;
  }
  return PortResult::Ok();
}

bool InputQueue::Read(SystemPort& port, std::int64_t now, PortResult& result) {
  read_.clear();
  result = port.Read(read_);
  if (read_.empty()) return false;
  if (pending_.empty()) next_delivery_ = std::max(next_delivery_, now);
  for (const ReceivedChar& c : read_) {
    if (pending_.size() >= kMaxPending) {
      // The oldest is dropped: the one after it carries OE, as a UART shows characters lost
      // before the one it holds, and the dropped one's own errors, which are told no other way.
      const std::uint8_t dropped = pending_.front().errors;
      pending_.pop_front();
      pending_.front().errors = static_cast<std::uint8_t>(pending_.front().errors | dropped | UART_LSR_OE);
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

std::string StallWatch::Summary(const std::string& name) const {
  if (stalls_ == 0 || report_) return "";
  char text[256];
  std::snprintf(text, sizeof text,
                "the line stalled while sending (%u times, the longest %.1f ms): the program was held up, and the TA "
                "may have dropped a frame there",
                stalls_, static_cast<double>(longest_ns_) / 1e6);
  return name + ": " + text;
}

bool DeviceLoss::Lose(const std::string& why) {
  if (lost_) return false;
  lost_ = true;
  why_ = why;
  text::Diagnostic(name_ + ": the device went away (" + why + ")");
  return true;
}

}  // namespace platform
