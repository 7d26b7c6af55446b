// The paced line on a fake port with a clock of its own: the clock moves only when the line sleeps
// on the port or when a test holds the program up, so every step of the pacing can be checked
// exactly, with each system's step sizes, on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "line/paced_line.h"
#include "line/system_port.h"
#include "uart/rates.h"
#include "uart/uart.h"
#include "uart/uart_model.h"

namespace {

using platform::LineSteps;
using platform::PortResult;
using platform::ReceivedChar;
using platform::UartModel;

// Each system's steps, as their ports give them (written out here, so that a test of Linux's
// steps runs in the Windows build too).
constexpr LineSteps kLinux{1500000, 500000, 3000000, 50000000, false};
constexpr LineSteps kWindows{4000000, 2000000, 3000000, 50000000, true};
const struct System {
  const char* name;
  LineSteps steps;
} kSystems[] = {{"Linux's steps", kLinux}, {"Windows' steps", kWindows}};

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
const std::int64_t kChar115200 = static_cast<std::int64_t>(platform::CharTimeNsAt(1));  // 86.8 us

// What the line did to the device, at the port's time.
struct Event {
  enum Kind { kWrite, kDrain, kRate, kBreak, kModem } kind;
  std::int64_t at;
  std::string bytes;  // kWrite
  int value = 0;      // kRate: the divisor; kBreak: on; kModem: DTR * 2 + RTS
};

// The device behind the fake port, which the test keeps when the line owns the port.
struct FakeDevice {
  std::int64_t now = 5000000000;  // the port's clock
  std::vector<Event> log;
  std::vector<std::pair<std::int64_t, std::int64_t>> sleeps;  // from, to
  std::deque<std::pair<std::int64_t, ReceivedChar>> arriving;  // when each character is there
  std::int64_t gone_at = kNever;
  PortResult break_result;
  PortResult modem_result;
  int modem_calls = 0;
  // The device's own wire: what was written leaves at the rate set, one character after another.
  std::int64_t char_ns = static_cast<std::int64_t>(platform::CharTimeNsAt(platform::kPowerOnDivisor));
  std::int64_t wire_end = 0;
  // Drain waits for the wire (a tcdrain), else it returns when the driver has it.
  bool drain_waits = true;
  // How far the wire was ahead of the clock after each write, and at the end of each sleep.
  std::vector<std::int64_t> ahead_after_write, ahead_at_wake;

  int calls_after_gone = 0;  // calls made of a port that said it is gone

  bool Gone() const { return now >= gone_at; }
  // How far the wire is ahead of the clock: what the device holds, in time.
  std::int64_t Ahead() const { return std::max<std::int64_t>(0, wire_end - now); }
  std::vector<Event> Of(Event::Kind kind) const {
    std::vector<Event> of;
    for (const Event& e : log) {
      if (e.kind == kind) of.push_back(e);
    }
    return of;
  }
};

class FakePort final : public platform::SystemPort {
 public:
  explicit FakePort(FakeDevice& device) : d_(device) {}

  std::int64_t Now() override {
    Called();
    return d_.now;
  }

  PortResult Write(const std::uint8_t* data, std::size_t n, std::size_t& taken) override {
    Called();
    taken = 0;
    if (d_.Gone()) return Gone();
    taken = n;
    d_.log.push_back({Event::kWrite, d_.now, std::string(data, data + n)});
    d_.wire_end = std::max(d_.wire_end, d_.now) + static_cast<std::int64_t>(n) * d_.char_ns;
    d_.ahead_after_write.push_back(d_.Ahead());
    return PortResult::Ok();
  }

  PortResult Read(std::vector<ReceivedChar>& out) override {
    // One read for what came before, after a sleep that ended with the device gone.
    if (!read_after_sleep_) Called();
    read_after_sleep_ = false;
    while (!d_.arriving.empty() && d_.arriving.front().first <= std::min(d_.now, d_.gone_at)) {
      out.push_back(d_.arriving.front().second);
      d_.arriving.pop_front();
    }
    return d_.Gone() ? Gone() : PortResult::Ok();
  }

  PortResult Sleep(std::int64_t until, bool, bool& ready) override {
    Called();
    ready = false;
    if (d_.Gone()) {
      ready = true;
      read_after_sleep_ = !said_gone_;
      return Gone();
    }
    std::int64_t to = until;
    const std::int64_t input = d_.arriving.empty() ? kNever : d_.arriving.front().first;
    if (std::min(input, d_.gone_at) <= std::max(d_.now, to)) {
      to = std::min(input, d_.gone_at);
      ready = true;
    }
    if (to > d_.now) {
      d_.sleeps.emplace_back(d_.now, to);
      d_.now = to;
      d_.ahead_at_wake.push_back(d_.Ahead());
    }
    if (until <= d_.now) ready = true;  // one look when the time has come
    if (!d_.Gone()) return PortResult::Ok();
    read_after_sleep_ = !said_gone_;
    return Gone();
  }

  PortResult Drain() override {
    Called();
    if (d_.drain_waits && d_.wire_end > d_.now) d_.now = d_.wire_end;
    d_.log.push_back({Event::kDrain, d_.now, ""});
    return PortResult::Ok();
  }

  PortResult SetRate(std::uint16_t divisor) override {
    Called();
    d_.char_ns = static_cast<std::int64_t>(platform::CharTimeNsAt(divisor));
    d_.log.push_back({Event::kRate, d_.now, "", divisor});
    return PortResult::Ok();
  }

  PortResult SetBreak(bool on) override {
    Called();
    if (!d_.break_result.ok()) return d_.break_result;
    d_.log.push_back({Event::kBreak, d_.now, "", on ? 1 : 0});
    return PortResult::Ok();
  }

  PortResult SetModemLines(bool dtr, bool rts) override {
    Called();
    ++d_.modem_calls;
    if (!d_.modem_result.ok()) return d_.modem_result;
    d_.log.push_back({Event::kModem, d_.now, "", (dtr ? 2 : 0) + (rts ? 1 : 0)});
    return PortResult::Ok();
  }

  std::string About() override { return "fake port"; }

 private:
  // After a kGone the line may make no call but About and the destructor.
  void Called() {
    if (said_gone_) ++d_.calls_after_gone;
  }
  PortResult Gone() {
    said_gone_ = true;
    return PortResult::Gone("it hung up");
  }

  FakeDevice& d_;
  bool said_gone_ = false;
  bool read_after_sleep_ = false;
};

// The program's side: the UART model over the paced line over the fake port, driven register by
// register as the program's driver drives it, every access a microsecond of the count.
class Rig {
 public:
  explicit Rig(LineSteps steps, platform::StallReport on_stall = [](std::uint64_t) {}, bool drain_waits = true)
      : line_(platform::MakePacedLine(std::make_unique<FakePort>(dev), steps, "COM9", std::move(on_stall))),
        uart(line_.get()) {
    dev.drain_waits = drain_waits;
  }
  ~Rig() { uart.SetLine(nullptr); }

  platform::DeviceLine& line() { return *line_; }
  void Destroy() {
    uart.SetLine(nullptr);
    line_.reset();
  }

  void SetDivisor(std::uint16_t divisor) {
    uart.Write(UART_LCR, UART_LCR_DLAB | UART_LCR_WLEN8);
    uart.Write(UART_DLL, static_cast<std::uint8_t>(divisor & 0xFF));
    uart.Write(UART_DLM, static_cast<std::uint8_t>(divisor >> 8));
    uart.Write(UART_LCR, UART_LCR_WLEN8);
  }
  void Put(std::uint8_t byte) {
    while (!(uart.Read(UART_LSR) & UART_LSR_THRE)) {
    }
    uart.Write(UART_TX, byte);
  }
  void PutMany(int n) {
    for (int i = 0; i < n; ++i) Put(static_cast<std::uint8_t>('a' + i % 26));
  }
  void Drained() {
    while (!(uart.Read(UART_LSR) & UART_LSR_TEMT)) {
    }
  }
  void Break(std::uint64_t us) {
    uart.Write(UART_LCR, UART_LCR_WLEN8 | UART_LCR_SBC);
    uart.Idle(us);
    uart.Write(UART_LCR, UART_LCR_WLEN8);
  }
  // The next character within `us` accesses, with its line status; -1 when none came.
  struct Got {
    int byte = -1;
    std::uint8_t lsr = 0;
  };
  Got Get(std::uint64_t us) {
    for (std::uint64_t i = 0; i < us; ++i) {
      const std::uint8_t lsr = uart.Read(UART_LSR);
      if (lsr & UART_LSR_DR) return Got{uart.Read(UART_RX), lsr};
    }
    return Got{};
  }
  // The program held up between two accesses: the port's clock goes on without the count.
  void HoldUp(std::int64_t ns) { dev.now += ns; }
  // Characters the far end sends, arriving at the port from `at` one character time apart.
  void Arrive(std::int64_t at, const std::string& text, std::uint8_t errors = 0) {
    for (char c : text) {
      dev.arriving.emplace_back(at, ReceivedChar{static_cast<std::uint8_t>(c), errors});
      at += dev.char_ns;
    }
  }

  FakeDevice dev;

 private:
  std::unique_ptr<platform::DeviceLine> line_;

 public:
  UartModel uart;
};

// While a stream goes out, the line writes a lead's worth at a time, sleeps until it is woken
// early by the wake-early step, and so the device never holds more than the lead ahead of its wire
// nor runs dry; the stream takes its time on the wire.
TEST(PacedLine, AStreamGoesOutALeadAtATimeAndTheDeviceNeverRunsDry) {
  for (const System& s : kSystems) {
    SCOPED_TRACE(s.name);
    Rig rig(s.steps);
    rig.SetDivisor(1);
    rig.uart.Idle(5000);
    rig.dev.sleeps.clear();
    rig.dev.ahead_after_write.clear();
    rig.dev.ahead_at_wake.clear();
    const std::int64_t start = rig.dev.now;
    constexpr int kChars = 2000;  // 174 ms at 115200 bit/s
    for (int i = 0; i < kChars; ++i) rig.Put(static_cast<std::uint8_t>(i));
    const std::vector<std::int64_t> at_wake(rig.dev.ahead_at_wake.begin(), rig.dev.ahead_at_wake.end() - 1);
    rig.Drained();
    rig.uart.Idle(10000);
    std::string written;
    for (const Event& e : rig.dev.Of(Event::kWrite)) written += e.bytes;
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kChars));
    ASSERT_GT(at_wake.size(), 20u);
    EXPECT_LE(*std::max_element(rig.dev.ahead_after_write.begin(), rig.dev.ahead_after_write.end()),
              s.steps.lead_ns + 2 * kChar115200);
    // A wake-up in the middle of the stream finds the device still sending.
    EXPECT_GE(*std::min_element(at_wake.begin() + 1, at_wake.end()), s.steps.wake_early_ns - 2 * kChar115200);
    // Each sleep in the stream lasts the lead less the early wake-up.
    const std::vector<std::pair<std::int64_t, std::int64_t>> sleeps(rig.dev.sleeps.begin() + 2,
                                                                      rig.dev.sleeps.begin() + 20);
    for (const auto& [from, to] : sleeps) {
      EXPECT_NEAR(static_cast<double>(to - from), static_cast<double>(s.steps.lead_ns - s.steps.wake_early_ns),
                  2.0 * static_cast<double>(kChar115200));
    }
    // The stream took its length on the wire, with no gap: it began at its time, and the device
    // never ran dry.
    const std::int64_t first = rig.dev.Of(Event::kWrite).front().at;
    EXPECT_LE(first - start, s.steps.idle_lead_ns);
    EXPECT_NEAR(static_cast<double>(rig.dev.wire_end - first), static_cast<double>(kChars * kChar115200),
                static_cast<double>(kChars));
  }
}

// While nothing goes out, the count runs up to the idle lead ahead; a character that arrives brings
// it back to the clock, so the answer to it is written the moment it can be, not an idle lead
// later.
TEST(PacedLine, InputBringsACountAheadBackSoTheAnswerLeavesAtOnce) {
  for (const System& s : kSystems) {
    SCOPED_TRACE(s.name);
    Rig rig(s.steps);
    rig.SetDivisor(1);
    rig.uart.Idle(20000);
    // The question arrives in the middle of an idle sleep.
    const std::int64_t asked = rig.dev.now + s.steps.idle_lead_ns / 3;
    rig.Arrive(asked, "?");
    const Rig::Got got = rig.Get(100000);
    ASSERT_EQ(got.byte, '?');
    EXPECT_EQ(rig.dev.now, asked);
    rig.Put('!');
    const std::vector<Event> writes = rig.dev.Of(Event::kWrite);
    ASSERT_EQ(writes.size(), 1u);
    // Written when the question's character time has passed and the program took it.
    EXPECT_LE(writes[0].at - asked, kChar115200 + 10000);
    // The idle sleeps before it lasted the idle lead.
    ASSERT_GE(rig.dev.sleeps.size(), 3u);
    const auto& [from, to] = rig.dev.sleeps[1];
    EXPECT_NEAR(static_cast<double>(to - from), static_cast<double>(s.steps.idle_lead_ns), 10000.0);
  }
}

// A count the program's being held up left behind catches up a lead at a time, so that a wait
// after it keeps its length counted from before the hold-up; a lag past the rebase bound is
// forgiven instead, and the wait after it is whole.
TEST(PacedLine, AShortLagIsCaughtUpAndOnePastTheRebaseBoundIsForgiven) {
  const struct {
    std::int64_t held_ns;
    std::int64_t wait_us;
    std::int64_t least_ns, most_ns;  // the port's time from before the hold-up to the wait's end
  } cases[] = {
      {10000000, 30000, 30000000, 33000000},   // 30 ms in all, not 40: the 10 ms lost are counted
      {80000000, 30000, 107000000, 113000000}, // too long to make up: the 30 ms follow in full
  };
  for (const System& s : kSystems) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(s.name) + ", held " + std::to_string(c.held_ns / 1000000) + " ms");
      Rig rig(s.steps);
      rig.SetDivisor(1);  // lines the count up with the clock
      const std::int64_t start = rig.dev.now;
      rig.HoldUp(c.held_ns);
      rig.uart.Idle(static_cast<std::uint64_t>(c.wait_us));
      const std::int64_t took = rig.dev.now - start;
      EXPECT_GE(took, c.least_ns - s.steps.idle_lead_ns);
      EXPECT_LE(took, c.most_ns);
    }
  }
}

// A character after a silence goes out at its time, and a count that a hold-up left behind goes on
// from there: the reply window that follows the first character of a frame, and a break after a
// hold-up, keep their whole length from when the character left or the break began.
TEST(PacedLine, TheFirstCharacterAfterASilenceRealignsTheCount) {
  for (const System& s : kSystems) {
    for (const std::int64_t held_ms : {0, 30, 45}) {
      SCOPED_TRACE(std::string(s.name) + ", held " + std::to_string(held_ms) + " ms");
      Rig rig(s.steps);
      rig.SetDivisor(1);
      rig.PutMany(100);
      rig.uart.Idle(10000);
      rig.HoldUp(held_ms * 1000000);
      rig.Break(7500);
      const std::vector<Event> breaks = rig.dev.Of(Event::kBreak);
      ASSERT_EQ(breaks.size(), 2u);
      // Both edges at their moment: the break lasts its count (and the access that ends it).
      EXPECT_NEAR(static_cast<double>(breaks[1].at - breaks[0].at), 7501000.0, 2000.0);

      rig.uart.Idle(10000);
      rig.HoldUp(held_ms * 1000000);
      const std::size_t before = rig.dev.Of(Event::kWrite).size();
      rig.Put('H');
      ASSERT_EQ(rig.dev.Of(Event::kWrite).size(), before + 1);
      const std::int64_t left = rig.dev.Of(Event::kWrite).back().at;
      EXPECT_EQ(left, rig.dev.now) << "the first character waited";
      rig.Get(200000);  // 200 ms with nothing arriving
      EXPECT_GE(rig.dev.now - left, 200000000 - s.steps.idle_lead_ns);
      EXPECT_LE(rig.dev.now - left, 200000000 + s.steps.lead_ns);
    }
  }
}

// A break, a rate change and a change of the modem lines each come at their moment on the clock,
// after what the UART sent before them was written; a break and a rate change also wait until the
// wire has sent it (for a port whose drain ends when the driver has it, the line waits that out).
TEST(PacedLine, ChangesOnTheLineComeAfterWhatWasSentBeforeThem) {
  for (const System& s : kSystems) {
    for (const bool drain_waits : {true, false}) {
      if (!drain_waits && !s.steps.drain_leaves_buffer) continue;  // a system that drains to the wire
      SCOPED_TRACE(std::string(s.name) + (drain_waits ? ", drain to the wire" : ", drain to the driver"));
      const struct {
        const char* what;
        Event::Kind kind;
        bool drains;
      } changes[] = {{"break", Event::kBreak, true}, {"rate", Event::kRate, true}, {"modem lines", Event::kModem, false}};
      for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        Rig rig(s.steps, [](std::uint64_t) {}, drain_waits);
        rig.SetDivisor(12);  // 9600 bit/s: a character is 1.04 ms
        rig.uart.Idle(5000);
        rig.dev.log.clear();
        // Held up in the middle: the wire falls behind the count, and catches up later.
        rig.PutMany(10);
        rig.HoldUp(15000000);
        rig.PutMany(10);
        // The change as soon as the UART has sent the last character, as the driver does it.
        rig.Drained();
        switch (change.kind) {
          case Event::kBreak: rig.Break(1000); break;
          case Event::kRate: rig.SetDivisor(1); break;
          default: rig.uart.Write(UART_MCR, UART_MCR_DTR); break;
        }
        std::string written;
        std::int64_t last_write = 0;
        for (const Event& e : rig.dev.log) {
          if (e.kind == Event::kWrite) {
            written += e.bytes;
            last_write = e.at;
          }
        }
        ASSERT_EQ(written.size(), 20u);
        const std::vector<Event> done = rig.dev.Of(change.kind);
        ASSERT_FALSE(done.empty());
        EXPECT_GE(done[0].at, last_write);
        const std::vector<Event> drains = rig.dev.Of(Event::kDrain);
        if (change.drains) {
          ASSERT_FALSE(drains.empty());
          EXPECT_LE(drains[0].at, done[0].at);
          // The wire had sent everything before the change.
          EXPECT_GE(done[0].at, rig.dev.wire_end) << "the change cut the last characters short";
        } else {
          EXPECT_TRUE(drains.empty());
        }
      }
    }
  }
}

// A device without modem-control lines refuses them once, and is not asked again.
TEST(PacedLine, AModemLineRefusalIsTakenOnceAndTheLinesLeftAlone) {
  Rig rig(kLinux);
  rig.dev.modem_result = PortResult::Unsupported("Inappropriate ioctl for device");
  testing::internal::CaptureStderr();
  rig.uart.Write(UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
  rig.uart.Write(UART_MCR, 0);
  rig.uart.Write(UART_MCR, UART_MCR_DTR);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rig.dev.modem_calls, 1);
}

// A device that cannot send a break is said once on standard error, with what it means for the link
// reset the break was for, and the line tells the program so; a device that sends them says
// nothing.
TEST(PacedLine, ABreakTheDeviceCannotSendIsSaidOnce) {
  {
    Rig rig(kLinux);
    rig.dev.break_result = PortResult::Unsupported("Inappropriate ioctl for device");
    testing::internal::CaptureStderr();
    rig.Break(7500);
    rig.uart.Idle(10000);
    rig.Break(7500);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "taburner: COM9: the device cannot send a break (Inappropriate ioctl for device): the TA does not see "
              "the break that resets the link, and stays at the rate it has\n");
    EXPECT_EQ(rig.line().NoBreak(), "Inappropriate ioctl for device");
    EXPECT_EQ(rig.line().Gone(), "");
  }
  {
    Rig rig(kLinux);
    testing::internal::CaptureStderr();
    rig.Break(7500);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rig.line().NoBreak(), "");
    EXPECT_EQ(rig.dev.Of(Event::kBreak).size(), 2u);
  }
}

// A silence in the middle of a stream longer than 16 character times is a stall, handed on with its
// length, once however the count then catches up; a hold-up while nothing goes out is none. With
// nobody to hand them to, the line sums them up when it is let go.
TEST(PacedLine, AStallInTheMiddleOfAStreamIsReportedOnceAndAnIdleOneIsNot) {
  for (const System& s : kSystems) {
    SCOPED_TRACE(s.name);
    std::vector<std::uint64_t> stalls;
    Rig rig(s.steps, [&](std::uint64_t ns) { stalls.push_back(ns); });
    rig.SetDivisor(1);
    rig.HoldUp(20000000);
    rig.uart.Idle(30000);
    EXPECT_TRUE(stalls.empty());
    rig.PutMany(200);
    rig.HoldUp(20000000);
    rig.PutMany(200);
    rig.Drained();
    ASSERT_EQ(stalls.size(), 1u);
    // About the hold-up, less what the device held when it came.
    EXPECT_GE(stalls[0], static_cast<std::uint64_t>(20000000 - s.steps.lead_ns - kChar115200));
    EXPECT_LE(stalls[0], 20000000u);
  }
  Rig rig(kLinux, nullptr);
  rig.SetDivisor(1);
  rig.PutMany(200);
  rig.HoldUp(20000000);
  rig.PutMany(200);
  rig.Drained();
  testing::internal::CaptureStderr();
  rig.Destroy();
  // Its length as the stall was measured: the hold-up less what the device held.
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string head = "taburner: COM9: the line stalled while sending (1 times, the longest ";
  const std::string tail = " ms): the program was held up, and the TA may have dropped a frame there\n";
  ASSERT_EQ(said.substr(0, head.size()), head) << said;
  ASSERT_GT(said.size(), head.size() + tail.size()) << said;
  EXPECT_EQ(said.substr(said.size() - tail.size()), tail) << said;
  const double ms = std::stod(said.substr(head.size(), said.size() - head.size() - tail.size()));
  EXPECT_GE(ms, 18.0);
  EXPECT_LE(ms, 20.0);
}

// A device that goes away is said once; from then on the line makes no call of the port (not even
// its clock) and its own clock runs free: every wait of the program ends at once.
TEST(PacedLine, ADeviceThatGoesAwayIsSaidOnceAndItsClockRunsFree) {
  for (const bool found_by_a_write : {false, true}) {
    SCOPED_TRACE(found_by_a_write ? "found by a write" : "found in a sleep");
    Rig rig(kLinux);
    rig.SetDivisor(1);
    rig.uart.Idle(5000);
    rig.dev.gone_at = rig.dev.now + (found_by_a_write ? 0 : 1000000);
    testing::internal::CaptureStderr();
    if (found_by_a_write) rig.Put('A');
    rig.Get(2000000);  // 2 s with a device there
    const std::int64_t then = rig.dev.now;
    const std::size_t events = rig.dev.log.size();
    rig.PutMany(100);
    rig.uart.Idle(1500000);
    rig.Break(5000);
    rig.SetDivisor(384);
    EXPECT_EQ(rig.Get(2000000).byte, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "taburner: COM9: the device went away (it hung up)\n");
    EXPECT_EQ(rig.line().Gone(), "it hung up");
    EXPECT_LE(then - rig.dev.gone_at, 1000000) << "the first wait took its length against nothing";
    EXPECT_EQ(rig.dev.now, then) << "a wait after the loss took time";
    EXPECT_EQ(rig.dev.log.size(), events) << "the line went on using a device that is gone";
    EXPECT_EQ(rig.dev.calls_after_gone, 0);
  }
}

// Received characters reach the UART one character time apart, with the port's error marks; when
// the line's queue overflows (the program reads nothing for a long while), the oldest are dropped
// and the next character carries OE, as a UART shows characters lost before it, with the errors
// of those dropped.
TEST(PacedLine, InputReachesTheUartACharacterTimeApartWithOverrunsMarked) {
  Rig rig(kLinux);
  rig.SetDivisor(1);
  rig.uart.Idle(1000);
  rig.dev.arriving.emplace_back(rig.dev.now, ReceivedChar{'x', UART_LSR_FE});
  rig.dev.arriving.emplace_back(rig.dev.now, ReceivedChar{0, UART_LSR_BI});
  rig.dev.arriving.emplace_back(rig.dev.now, ReceivedChar{'y', UART_LSR_OE});
  std::vector<std::pair<int, std::uint8_t>> got;
  std::vector<std::uint64_t> at;
  for (int i = 0; i < 3; ++i) {
    const Rig::Got g = rig.Get(10000);
    got.emplace_back(g.byte, static_cast<std::uint8_t>(g.lsr & UART_LSR_ERRORS));
    at.push_back(rig.uart.NowNs());
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, std::uint8_t>>{{'x', UART_LSR_FE}, {0, UART_LSR_BI}, {'y', UART_LSR_OE}}));
  EXPECT_NEAR(static_cast<double>(at[2] - at[1]), static_cast<double>(kChar115200), 2000.0);

  // 5000 at once, more than the 4096 the line keeps: the program then reads them all.
  // One of the dropped came with a framing error, one that is kept with a parity error.
  for (int i = 0; i < 5000; ++i) {
    const std::uint8_t errors = i == 7 ? UART_LSR_FE : i == 4000 ? UART_LSR_PE : 0;
    rig.dev.arriving.emplace_back(rig.dev.now, ReceivedChar{static_cast<std::uint8_t>(i % 200), errors});
  }
  std::vector<std::pair<int, std::uint8_t>> marked;
  int n = 0;
  for (;; ++n) {
    const Rig::Got g = rig.Get(10000);
    if (g.byte < 0) break;
    if (g.lsr & UART_LSR_ERRORS) marked.emplace_back(n, static_cast<std::uint8_t>(g.lsr & UART_LSR_ERRORS));
  }
  EXPECT_EQ(n, 4096);
  EXPECT_EQ(marked, (std::vector<std::pair<int, std::uint8_t>>{{0, UART_LSR_OE | UART_LSR_FE}, {4000 - 904, UART_LSR_PE}}));
}

}  // namespace
