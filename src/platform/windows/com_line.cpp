#include "platform/windows/com_line.h"

#include <windows.h>
#include <timeapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "uart/rates.h"
#include "uart/uart.h"
#include "uart/wall_clock.h"
#include "platform/windows/com_port.h"
#include "platform/windows/com_ports.h"

namespace platform {

namespace {

// How the access count is paced against the wall clock: as on Linux (tty_line.cpp), with the
// steps sized for Windows, whose waits end on a millisecond tick and may end a tick late. While
// characters go out, the count may run up to kLeadNs ahead of the wall clock; when it gets there,
// the line side writes what the UART has sent since the last look (one overlapped write), reads
// what has arrived, and sleeps on the port until the wall clock is kWakeEarlyNs short of the count
// (or input arrives). So the driver's queue is at most kLeadNs ahead of the wire, and it still holds
// two milliseconds of characters when a wake-up comes a tick late. While nothing goes out the
// count may run kIdleLeadNs ahead, and input brings it back to the wall clock at once.
constexpr std::int64_t kLeadNs = 4000000;
constexpr std::int64_t kWakeEarlyNs = 2000000;
constexpr std::int64_t kIdleLeadNs = 3000000;
// A count that has fallen this far behind the wall clock goes on from the wall clock (see Linux).
constexpr std::int64_t kRebaseNs = 50000000;
// A silence of this many character times between characters sent back to back is a stall.
constexpr std::int64_t kStallChars = 16;
// What the line side holds at most: received characters not yet handed to the UART, and output not
// yet written. Beyond that the line behaves as a wire with nobody listening.
constexpr std::size_t kMaxPending = 4096;
constexpr std::size_t kMaxOutput = 65536;
// Overlapped writes in flight at most; more output waits in the line side until one completes.
constexpr std::size_t kMaxWrites = 8;


struct ReceivedChar {
  std::uint8_t byte;
  std::uint8_t errors;  // UART_LSR_OE, PE, FE, BI
};

// One overlapped write and the characters it writes; both must stay put until it completes.
struct Write {
  OVERLAPPED ov{};
  std::vector<std::uint8_t> data;
};

class ComLine final : public DeviceLine {
 public:
  ComLine(const TakenPort& port, std::string name, StallReport on_stall)
      : handle_(port.handle), name_(std::move(name)), dcb_(port.settings), on_stall_(std::move(on_stall)) {
    read_ov_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    event_ov_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    events_ = read_ov_.hEvent != nullptr && event_ov_.hEvent != nullptr &&
              SetCommMask(handle_, EV_RXCHAR | EV_ERR | EV_BREAK) != FALSE;
    // Sleeps of a millisecond must end on time: ask for the finest tick while the port is held.
    timer_period_ = timeBeginPeriod(1) == TIMERR_NOERROR;
  }

  ~ComLine() override {
    FlushOutput();
    // The writes in flight are waited for (a few milliseconds at most), the event wait is ended,
    // and only then are their buffers and events given up.
    while (!writes_.empty()) {
      DWORD n = 0;
      GetOverlappedResult(handle_, &writes_.front()->ov, &n, TRUE);
      Retire();
    }
    SetCommMask(handle_, 0);  // ends a pending WaitCommEvent
    if (event_pending_) {
      DWORD n = 0;
      GetOverlappedResult(handle_, &event_ov_, &n, TRUE);
    }
    ReleaseComPort(handle_);
    for (auto& spare : spares_) CloseHandle(spare->ov.hEvent);
    if (read_ov_.hEvent != nullptr) CloseHandle(read_ov_.hEvent);
    if (event_ov_.hEvent != nullptr) CloseHandle(event_ov_.hEvent);
    if (timer_period_) timeEndPeriod(1);
    if (stalls_ > 0 && !on_stall_) {
      std::fprintf(stderr,
                   "taburner: %s: the line stalled while sending (%u times, the longest %.1f ms): the program "
                   "was held up, and the TA may have dropped a frame there\n",
                   name_.c_str(), stalls_, static_cast<double>(longest_stall_ns_) / 1e6);
    }
  }

  std::string About() const override { return ComPortAbout(name_); }

  std::string Gone() const override { return lost_why_; }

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
    // The first character after a silence goes out at its time, the rest of a stream a step at a
    // time, as on Linux.
    if (after_silence) {
      if (at > Wall()) Wait(at, at, false);
      FlushOutput();
      next_check_ = std::min(next_check_, at + kLeadNs);
    }
  }

  void Break(UartModel&, bool on, std::uint64_t at_ns) override {
    // Both edges at their wall-clock time; what was sent before the break goes out first.
    Settle(at_ns, true);
    if (!lost_) {
      if (on) {
        SetCommBreak(handle_);
      } else {
        ClearCommBreak(handle_);
      }
    }
    Rebase(at_ns);
  }

  void Modem(UartModel&, bool dtr, bool rts, std::uint64_t at_ns) override {
    Settle(at_ns, false);
    if (modem_lines_ && !lost_) {
      // A port without modem-control lines (a virtual port) refuses them: from then on they are
      // left alone, as on a pseudo-terminal on Linux.
      if (!EscapeCommFunction(handle_, dtr ? SETDTR : CLRDTR) || !EscapeCommFunction(handle_, rts ? SETRTS : CLRRTS)) {
        modem_lines_ = false;
      }
    }
    Rebase(at_ns);
  }

  void Divisor(UartModel&, std::uint16_t divisor, std::uint64_t at_ns) override {
    // What was sent before the change goes out at the old rate.
    Settle(at_ns, true);
    dcb_.BaudRate = ComRateOfDivisor(divisor);
    if (!lost_) SetCommState(handle_, &dcb_);
    Rebase(at_ns);
  }

  std::uint64_t Advance(UartModel& uart, std::uint64_t now_ns) override {
    Start(now_ns);
    const auto now = static_cast<std::int64_t>(now_ns);
    if (now >= next_check_) Pace(now);
    if (!pending_.empty() && now >= next_delivery_) {
      const ReceivedChar c = pending_.front();
      pending_.pop_front();
      uart.Receive(c.byte, c.errors);
      next_delivery_ += static_cast<std::int64_t>(uart.CharTimeNs());
    }
    std::int64_t wake = next_check_;
    if (!pending_.empty()) wake = std::min(wake, next_delivery_);
    return static_cast<std::uint64_t>(wake);
  }

 private:
  void Start(std::uint64_t at_ns) {
    if (started_) return;
    started_ = true;
    origin_ = MonotonicNs() - static_cast<std::int64_t>(at_ns);
    next_check_ = static_cast<std::int64_t>(at_ns);
  }

  std::int64_t Wall() const { return MonotonicNs() - origin_; }

  void Pace(std::int64_t now) {
    const bool sending = !out_.empty() || now < queued_end_;
    NoteStall();
    FlushOutput();
    if (Wall() - now > kRebaseNs) origin_ = MonotonicNs() - now;
    const bool input = Wait(sending ? now - kWakeEarlyNs : now, now, true);
    if (input && !sending && now > Wall()) origin_ = MonotonicNs() - now;
    next_check_ = std::max(now + 1000, std::min(Wall(), now) + (sending ? kLeadNs : kIdleLeadNs));
  }

  // Before a change on the line: lets the wall clock reach the moment the UART made it, and writes
  // what was sent before it; with `drain`, also waits until the wire has sent that.
  void Settle(std::uint64_t at_ns, bool drain) {
    Start(at_ns);
    const auto at = static_cast<std::int64_t>(at_ns);
    Wait(at, at, false);
    FlushOutput();
    if (!drain || lost_) return;
    while (!writes_.empty() && !lost_) {
      DWORD n = 0;
      if (!GetOverlappedResult(handle_, &writes_.front()->ov, &n, TRUE)) Lose(GetLastError());
      Retire();
    }
    // A completed write may still sit in the UART's FIFO or a USB adapter's buffer: the wire ends
    // when its characters have had their time.
    if (wire_end_ > Wall()) Wait(wire_end_, at, false);
  }

  void Rebase(std::uint64_t at_ns) {
    const std::int64_t behind = Wall() - static_cast<std::int64_t>(at_ns);
    if (behind > 0) origin_ += behind;
  }

  void NoteStall() {
    if (out_.empty() || out_start_ != written_end_) return;
    const std::int64_t silence = Wall() - wire_end_;
    if (silence < kStallChars * char_ns_) return;
    const auto ns = static_cast<std::uint64_t>(silence);
    ++stalls_;
    longest_stall_ns_ = std::max(longest_stall_ns_, ns);
    if (on_stall_) on_stall_(ns);
  }

  // Sleeps on the port until the wall clock reaches model time `until`, reading whatever arrives
  // (it can reach the UART from model time `now`). Always looks at the port once. Returns true when
  // input arrived.
  bool Wait(std::int64_t until, std::int64_t now, bool return_on_input) {
    bool got = false;
    bool look = true;
    for (;;) {
      if (look && !lost_) {
        got = ReadInput(now) || got;
        FlushOutput();
      }
      if (got && return_on_input) return got;
      const std::int64_t left = until - Wall();
      if (left <= 0) return got;
      look = Sleep(left);
    }
  }

  // Sleeps for `left` ns at most, rounded up to the millisecond tick; true when the port told of
  // input, an error or a break meanwhile.
  bool Sleep(std::int64_t left) {
    const auto ms = static_cast<DWORD>((left + 999999) / 1000000);
    if (lost_ || !events_) {
      // Without the port's events, a look every millisecond.
      ::Sleep(lost_ ? ms : 1);
      return !lost_;
    }
    if (!event_pending_) {
      mask_ = 0;
      ResetEvent(event_ov_.hEvent);
      if (WaitCommEvent(handle_, &mask_, &event_ov_)) return true;
      if (GetLastError() != ERROR_IO_PENDING) {
        events_ = false;
        return true;
      }
      event_pending_ = true;
    }
    if (WaitForSingleObject(event_ov_.hEvent, ms) != WAIT_OBJECT_0) return false;
    DWORD n = 0;
    GetOverlappedResult(handle_, &event_ov_, &n, FALSE);
    event_pending_ = false;
    return true;
  }

  // Reads everything waiting and queues it with the errors the driver reports; the first of them
  // can reach the UART at model time `now`. Returns true when a character was queued. Only what
  // ClearCommError says is waiting is read, so that a read never waits (wine lets an overlapped
  // read with no character wait for one, whatever the time-outs say).
  //
  // Windows reports receive errors for the port, not for a character: the errors found before a
  // read mark the last character of it (an overrun, the first, as characters were lost before it),
  // and a break with no character becomes the NUL that a 16550 receives with BI.
  bool ReadInput(std::int64_t now) {
    std::uint8_t buf[4096];
    const std::size_t before = pending_.size();
    for (;;) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(handle_, &errors, &status)) {
        Lose(GetLastError());
        break;
      }
      std::uint8_t marks = 0;
      if (errors & CE_FRAME) marks |= UART_LSR_FE;
      if (errors & CE_RXPARITY) marks |= UART_LSR_PE;
      if (errors & CE_BREAK) marks |= UART_LSR_BI;
      const bool overrun = (errors & (CE_OVERRUN | CE_RXOVER)) != 0;
      DWORD n = 0;
      if (status.cbInQue > 0) {
        ResetEvent(read_ov_.hEvent);
        const DWORD want = std::min<DWORD>(status.cbInQue, sizeof buf);
        if (!ReadFile(handle_, buf, want, &n, &read_ov_) &&
            (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(handle_, &read_ov_, &n, TRUE))) {
          Lose(GetLastError());
          break;
        }
      }
      if (n == 0) {
        if (errors & CE_BREAK) Queue(ReceivedChar{0, marks}, overrun);
        break;
      }
      for (DWORD i = 0; i < n; i++) {
        Queue(ReceivedChar{buf[i], static_cast<std::uint8_t>(i + 1 == n ? marks : 0)}, overrun && i == 0);
      }
    }
    if (pending_.size() == before) return false;
    if (before == 0) next_delivery_ = std::max(next_delivery_, now);
    return true;
  }

  // Queues a received character; with `lost_before` (or when the queue overflowed) it carries OE.
  void Queue(ReceivedChar c, bool lost_before) {
    if (pending_.size() >= kMaxPending) {
      pending_.pop_front();
      lost_before = true;
    }
    if (lost_before) c.errors = static_cast<std::uint8_t>(c.errors | UART_LSR_OE);
    pending_.push_back(c);
  }

  // Hands what the UART has sent to the driver in one overlapped write, when one is free.
  void FlushOutput() {
    while (!writes_.empty() && !lost_) {
      DWORD n = 0;
      if (!GetOverlappedResult(handle_, &writes_.front()->ov, &n, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE) break;
        Lose(GetLastError());
      }
      Retire();
    }
    if (out_.empty() || lost_ || writes_.size() >= kMaxWrites) return;
    std::unique_ptr<Write> write;
    if (!spares_.empty()) {
      write = std::move(spares_.back());
      spares_.pop_back();
    } else {
      write = std::make_unique<Write>();
      write->ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    const HANDLE event = write->ov.hEvent;
    write->ov = OVERLAPPED{};
    write->ov.hEvent = event;
    ResetEvent(event);
    write->data.swap(out_);
    out_.clear();
    const auto n = static_cast<std::int64_t>(write->data.size());
    if (!WriteFile(handle_, write->data.data(), static_cast<DWORD>(write->data.size()), nullptr, &write->ov) &&
        GetLastError() != ERROR_IO_PENDING) {
      const DWORD error = GetLastError();
      spares_.push_back(std::move(write));
      Lose(error);
      return;
    }
    writes_.push_back(std::move(write));
    written_end_ = queued_end_;
    wire_end_ = std::max(wire_end_, Wall()) + n * char_ns_;
  }

  // The oldest write has completed: its buffer and event wait for the next one.
  void Retire() {
    spares_.push_back(std::move(writes_.front()));
    writes_.pop_front();
  }

  // The port failed (an adapter unplugged): says so once, and from then on the line is silent and
  // time goes on without it.
  void Lose(DWORD error) {
    if (lost_) return;
    lost_ = true;
    out_.clear();
    const bool gone = error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND || error == ERROR_ACCESS_DENIED ||
                      error == ERROR_OPERATION_ABORTED || error == ERROR_GEN_FAILURE ||
                      error == ERROR_BROKEN_PIPE;
    lost_why_ = gone ? "it hung up" : WindowsErrorText(error);
    std::fprintf(stderr, "taburner: %s: the device went away (%s)\n", name_.c_str(), lost_why_.c_str());
  }

  const HANDLE handle_;
  const std::string name_;
  DCB dcb_;
  bool modem_lines_ = true;
  bool lost_ = false;
  std::string lost_why_;  // why it was lost, as Gone tells it
  bool timer_period_ = false;

  OVERLAPPED read_ov_{};
  OVERLAPPED event_ov_{};
  DWORD mask_ = 0;
  bool events_ = false;         // WaitCommEvent works on this port
  bool event_pending_ = false;  // a WaitCommEvent is in flight on event_ov_

  std::deque<ReceivedChar> pending_;
  std::int64_t next_delivery_ = 0;

  std::vector<std::uint8_t> out_;  // sent by the UART, not yet written
  std::deque<std::unique_ptr<Write>> writes_;  // in flight, oldest first
  std::vector<std::unique_ptr<Write>> spares_;
  std::int64_t out_start_ = 0;
  std::int64_t queued_end_ = 0;
  std::int64_t written_end_ = 0;
  std::int64_t wire_end_ = 0;
  std::int64_t char_ns_ = 0;

  StallReport on_stall_;
  unsigned stalls_ = 0;
  std::uint64_t longest_stall_ns_ = 0;

  bool started_ = false;
  std::int64_t origin_ = 0;
  std::int64_t next_check_ = 0;
};

}  // namespace

// A DCB rate is its number of bits per second (CBR_9600 is 9600).
unsigned long ComRateOfDivisor(std::uint16_t divisor) { return NearestStandardRate(divisor, &StandardRate::win32); }

std::unique_ptr<DeviceLine> OpenComLine(const std::string& name, StallReport on_stall, Refusal& refusal) {
  const TakenPort port = TakeComPort(name);
  refusal = Refusal{};
  if (port.handle == INVALID_HANDLE_VALUE) {
    refusal.reason = port.why;
    refusal.error = static_cast<int>(port.error);
    refusal.path = name;
    return nullptr;
  }
  return std::make_unique<ComLine>(port, name, std::move(on_stall));
}

}  // namespace platform
