#include "platform/windows/com_line.h"

#include <windows.h>
#include <timeapi.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

#include "uart/rates.h"
#include "uart/uart.h"
#include "uart/wall_clock.h"
#include "platform/windows/com_port.h"
#include "platform/windows/com_ports.h"

namespace platform {

namespace {

// ReadFile and WriteFile reset their OVERLAPPED's event as the operation begins, so the port resets
// none itself: under wine each ResetEvent is a call to its server, about 35 us, and two of them lay
// between a reply and the next frame.
//
// Overlapped writes in flight at most; more output waits in the line until one completes.
constexpr std::size_t kMaxWrites = 8;
// The finest tick a wait ends on (timeBeginPeriod(1)).
constexpr std::int64_t kTickNs = 1000000;


// A setting the port refused (a break, the modem lines, a rate): it is still there. (Under wine a
// pseudo-terminal refuses the modem lines with ERROR_GEN_FAILURE, which a read or write that
// failed would mean the port gone.)
PortResult Refused(DWORD error) { return PortResult::Unsupported(WindowsErrorText(error)); }
// A read or write that failed: the port is of no more use. The errors of a port that went away
// (an adapter unplugged) are said as a hang-up, any other in Windows' words.
PortResult Lost(DWORD error) {
  const bool gone = error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND || error == ERROR_ACCESS_DENIED ||
                    error == ERROR_OPERATION_ABORTED || error == ERROR_GEN_FAILURE || error == ERROR_BROKEN_PIPE;
  return PortResult::Gone(gone ? "it hung up" : WindowsErrorText(error));
}

// One overlapped write and the characters it writes; both must stay put until it completes.
struct PendingWrite {
  OVERLAPPED ov{};
  std::vector<std::uint8_t> data;
};

class CommPort final : public SystemPort {
 public:
  CommPort(const TakenPort& port, std::string name) : handle_(port.handle), name_(std::move(name)), dcb_(port.settings) {
    read_ov_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wake_ov_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    event_ov_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    events_ = read_ov_.hEvent != nullptr && event_ov_.hEvent != nullptr &&
              SetCommMask(handle_, EV_RXCHAR | EV_ERR | EV_BREAK) != FALSE;
    // Sleeps of a millisecond must end on time: ask for the finest tick while the port is held.
    timer_period_ = timeBeginPeriod(1) == TIMERR_NOERROR;
  }

  ~CommPort() override {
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
    if (wake_pending_) {
      DWORD n = 0;
      CancelIo(handle_);
      GetOverlappedResult(handle_, &wake_ov_, &n, TRUE);
    }
    ReleaseComPort(handle_);
    for (auto& spare : spares_) CloseHandle(spare->ov.hEvent);
    if (read_ov_.hEvent != nullptr) CloseHandle(read_ov_.hEvent);
    if (wake_ov_.hEvent != nullptr) CloseHandle(wake_ov_.hEvent);
    if (event_ov_.hEvent != nullptr) CloseHandle(event_ov_.hEvent);
    if (timer_period_) timeEndPeriod(1);
  }

  std::int64_t Now() override { return MonotonicNs(); }

  // One overlapped write of all of it, when one is free.
  PortResult Write(const std::uint8_t* data, std::size_t n, std::size_t& taken) override {
    taken = 0;
    const PortResult done = RetireCompleted();
    if (!done.ok()) return done;
    if (n == 0 || writes_.size() >= kMaxWrites) return done;
    std::unique_ptr<PendingWrite> write;
    if (!spares_.empty()) {
      write = std::move(spares_.back());
      spares_.pop_back();
    } else {
      write = std::make_unique<PendingWrite>();
      write->ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    const HANDLE event = write->ov.hEvent;
    write->ov = OVERLAPPED{};
    write->ov.hEvent = event;
    write->data.assign(data, data + n);
    if (!WriteFile(handle_, write->data.data(), static_cast<DWORD>(n), nullptr, &write->ov) &&
        GetLastError() != ERROR_IO_PENDING) {
      const DWORD error = GetLastError();
      spares_.push_back(std::move(write));
      return Lost(error);
    }
    writes_.push_back(std::move(write));
    taken = n;
    return PortResult::Ok();
  }

  // Reads what ClearCommError says is waiting, so that a read never waits (wine lets an overlapped
  // read with no character wait for one, whatever the time-outs say).
  //
  // Windows reports receive errors for the port, not for a character: the errors found before a
  // read mark the last character of it (an overrun, the first, as characters were lost before it),
  // and a break with no character becomes the NUL that a 16550 receives with BI.
  PortResult Read(std::vector<ReceivedChar>& out) override {
    std::uint8_t buf[4096];
    if (!TakeWakeByte(out, false)) return Lost(GetLastError());
    for (;;) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(handle_, &errors, &status)) return Lost(GetLastError());
      // What came after the wake-up read began goes after its byte.
      if (status.cbInQue > 0 && wake_pending_) {
        if (!TakeWakeByte(out, true)) return Lost(GetLastError());
        continue;
      }
      std::uint8_t marks = 0;
      if (errors & CE_FRAME) marks |= UART_LSR_FE;
      if (errors & CE_RXPARITY) marks |= UART_LSR_PE;
      if (errors & CE_BREAK) marks |= UART_LSR_BI;
      const bool overrun = (errors & (CE_OVERRUN | CE_RXOVER)) != 0;
      DWORD n = 0;
      const DWORD want = std::min<DWORD>(status.cbInQue, sizeof buf);
      if (want > 0) {
        if (!ReadFile(handle_, buf, want, &n, &read_ov_) &&
            (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(handle_, &read_ov_, &n, TRUE))) {
          return Lost(GetLastError());
        }
      }
      if (n == 0) {
        if (errors & CE_BREAK) out.push_back(ReceivedChar{0, static_cast<std::uint8_t>(marks | (overrun ? UART_LSR_OE : 0))});
        return PortResult::Ok();
      }
      for (DWORD i = 0; i < n; i++) {
        std::uint8_t e = i + 1 == n ? marks : 0;
        if (overrun && i == 0) e = static_cast<std::uint8_t>(e | UART_LSR_OE);
        out.push_back(ReceivedChar{buf[i], e});
      }
      // All that was waiting has been read; only a full buffer leaves more behind.
      if (status.cbInQue <= sizeof buf) return PortResult::Ok();
    }
  }

  // Waits for the port's event (input, an error, a break) and, with `want_room` while every write
  // is in flight, for the oldest write; the wait is rounded up to the millisecond tick.
  PortResult Sleep(std::int64_t until, bool want_room, bool& ready) override {
    ready = false;
    const std::int64_t left = until - MonotonicNs();
    if (left <= 0) {
      ready = true;  // the time has come: one look at the port
      return PortResult::Ok();
    }
    // Output waits for a moment nearer than the tick (the first character of a frame after a reply,
    // a few tens of microseconds off): a wait on the tick would end at the next but one, up to
    // 1.5 ms later, on Windows as under wine, with the wire idle all that time. The moment is
    // waited for on the clock instead, giving the processor up meanwhile.
    if (want_room && left < kTickNs) {
      while (MonotonicNs() < until) SwitchToThread();
      ready = true;
      return PortResult::Ok();
    }
    const auto ms = static_cast<DWORD>((left + kTickNs - 1) / kTickNs);
    if (!events_) return SleepWithoutEvents(ms, want_room, ready);
    if (!event_pending_) {
      mask_ = 0;
      ResetEvent(event_ov_.hEvent);
      if (WaitCommEvent(handle_, &mask_, &event_ov_)) {
        ready = true;
        return PortResult::Ok();
      }
      if (GetLastError() != ERROR_IO_PENDING) {
        events_ = false;
        ready = true;
        return PortResult::Ok();
      }
      event_pending_ = true;
    }
    HANDLE wait[2] = {event_ov_.hEvent, nullptr};
    DWORD count = 1;
    if (want_room && writes_.size() >= kMaxWrites) wait[count++] = writes_.front()->ov.hEvent;
    const DWORD woke = WaitForMultipleObjects(count, wait, FALSE, ms);
    if (woke == WAIT_OBJECT_0) {
      DWORD n = 0;
      // A wait that ended with no event: Windows ends one so only when the mask changes, which
      // the port does not do while it waits. Wine on a pseudo-terminal ends each after a
      // millisecond (its waiting thread cannot read the modem lines there), with a thread of its
      // own for every wait: the port is looked at once a millisecond instead, as without events.
      if (!GetOverlappedResult(handle_, &event_ov_, &n, FALSE) || mask_ == 0) events_ = false;
      event_pending_ = false;
      ready = true;
    } else if (woke == WAIT_OBJECT_0 + 1) {
      ready = true;
    }
    return PortResult::Ok();
  }

  PortResult Drain() override {
    while (!writes_.empty()) {
      DWORD n = 0;
      const bool done = GetOverlappedResult(handle_, &writes_.front()->ov, &n, TRUE) != FALSE;
      const DWORD error = GetLastError();
      Retire();
      if (!done) return Lost(error);
    }
    return PortResult::Ok();
  }

  PortResult SetRate(std::uint16_t divisor) override {
    DCB dcb = dcb_;
    dcb.BaudRate = ComRateOfDivisor(divisor);
    if (!SetCommState(handle_, &dcb)) return Refused(GetLastError());
    dcb_ = dcb;
    return PortResult::Ok();
  }

  PortResult SetBreak(bool on) override {
    if (!(on ? SetCommBreak(handle_) : ClearCommBreak(handle_))) return Refused(GetLastError());
    return PortResult::Ok();
  }

  PortResult SetModemLines(bool dtr, bool rts) override {
    // A port without modem-control lines (a virtual port, a pseudo-terminal under wine) refuses
    // them.
    if (!EscapeCommFunction(handle_, dtr ? SETDTR : CLRDTR)) return Refused(GetLastError());
    if (!EscapeCommFunction(handle_, rts ? SETRTS : CLRRTS)) return Refused(GetLastError());
    return PortResult::Ok();
  }

  std::string About() override { return ComPortAbout(name_); }

 private:
  // Without the port's events. Wine serves an overlapped read of one byte when the byte comes
  // (whatever COMMTIMEOUTS say), so there such a read is what the sleep waits on; a port whose read
  // returns at once with nothing (Windows' own, as the time-outs ask) is looked at every
  // millisecond.
  PortResult SleepWithoutEvents(DWORD ms, bool want_room, bool& ready) {
    ready = true;
    if (reads_wait_ && !wake_pending_ && wake_ov_.hEvent != nullptr) {
      const HANDLE event = wake_ov_.hEvent;
      wake_ov_ = OVERLAPPED{};
      wake_ov_.hEvent = event;
      DWORD n = 0;
      if (ReadFile(handle_, &wake_byte_, 1, &n, &wake_ov_)) {
        wake_pending_ = true;  // done at once: Read takes the byte, if one came
        if (n == 0) reads_wait_ = false;
        return PortResult::Ok();
      }
      if (GetLastError() != ERROR_IO_PENDING) return Lost(GetLastError());
      wake_pending_ = true;
    }
    if (!wake_pending_) {
      ::Sleep(1);
      return PortResult::Ok();
    }
    HANDLE wait[2] = {wake_ov_.hEvent, nullptr};
    DWORD count = 1;
    if (want_room && writes_.size() >= kMaxWrites) wait[count++] = writes_.front()->ov.hEvent;
    ready = WaitForMultipleObjects(count, wait, FALSE, ms) != WAIT_TIMEOUT;
    return PortResult::Ok();
  }

  // The byte of a wake-up read that has completed, into `out`; with `wait`, once it completes.
  // False when the read failed.
  bool TakeWakeByte(std::vector<ReceivedChar>& out, bool wait) {
    if (!wake_pending_) return true;
    DWORD n = 0;
    if (!GetOverlappedResult(handle_, &wake_ov_, &n, wait ? TRUE : FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) return true;
      wake_pending_ = false;
      return false;
    }
    wake_pending_ = false;
    if (n == 1) out.push_back(ReceivedChar{wake_byte_, 0});
    return true;
  }

  // The writes that have completed give their buffers and events back for the next ones.
  PortResult RetireCompleted() {
    while (!writes_.empty()) {
      DWORD n = 0;
      if (!GetOverlappedResult(handle_, &writes_.front()->ov, &n, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE) break;
        Retire();
        return Lost(error);
      }
      Retire();
    }
    return PortResult::Ok();
  }

  void Retire() {
    spares_.push_back(std::move(writes_.front()));
    writes_.pop_front();
  }

  const HANDLE handle_;
  const std::string name_;
  DCB dcb_;  // the settings in force
  bool timer_period_ = false;

  OVERLAPPED read_ov_{};
  OVERLAPPED wake_ov_{};        // the wake-up read, without the port's events
  std::uint8_t wake_byte_ = 0;
  bool wake_pending_ = false;   // it has not been taken yet
  bool reads_wait_ = true;      // an overlapped read waits for a byte on this port
  OVERLAPPED event_ov_{};
  DWORD mask_ = 0;
  bool events_ = false;         // WaitCommEvent works on this port
  bool event_pending_ = false;  // a WaitCommEvent is in flight on event_ov_

  std::deque<std::unique_ptr<PendingWrite>> writes_;  // in flight, oldest first
  std::vector<std::unique_ptr<PendingWrite>> spares_;
};

}  // namespace

// A DCB rate is its number of bits per second (CBR_9600 is 9600).
unsigned long ComRateOfDivisor(std::uint16_t divisor) { return NearestStandardRate(divisor, &StandardRate::win32); }

// OsTakeDevice on Windows (os/device.h): the port taken (com_port.h) behind the paced line.
std::unique_ptr<DeviceLine> OsTakeDevice(const std::string& name, StallReport on_stall, Refusal& refusal) {
  const TakenPort port = TakeComPort(name);
  refusal = Refusal{};
  if (port.handle == INVALID_HANDLE_VALUE) {
    refusal.reason = port.why;
    refusal.error = static_cast<int>(port.error);
    refusal.path = name;
    return nullptr;
  }
  return MakePacedLine(std::make_unique<CommPort>(port, name), kComSteps, name, std::move(on_stall));
}

}  // namespace platform
