// A simulated TA on the line of a freshly opened port, for tests of the link and the AT dialogue:
// the settings as the command line leaves them, a tap that records every character the PC sends
// (with the divisor it went out at), stdout captured around the call under test, and helpers that
// read the log.
#ifndef TABURNER_TESTS_SUPPORT_SIM_SESSION_H
#define TABURNER_TESTS_SUPPORT_SIM_SESSION_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "link.h"
#include "run_state.h"
#include "uart/uart_model.h"
#include "serial.h"
#include "settings.h"
#include "simulation.h"
#include "support/bytes.h"
#include "support/frame_cutter.h"

namespace support {

// What a whole run of the program printed: its exit status and both outputs.
struct Printed {
  int status = -1;
  std::string out, err;
};

// `text` without its lines that contain any of `marks` (a line keeps its line feed).
inline std::string WithoutLines(const std::string& text, std::initializer_list<const char*> marks) {
  std::string kept;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    bool marked = false;
    for (const char* mark : marks) marked = marked || line.find(mark) != std::string::npos;
    if (!marked) kept += line;
    start = end;
  }
  return kept;
}

// The lines of the closing summary after a download, which report_test looks at.
inline std::string WithoutSummary(const std::string& err) { return WithoutLines(err, {" image bytes sent in ", " frames, "}); }

// Runs the program on `s` with `args` (taburner's command line), standard output and standard
// error caught.
inline Printed RunPrinted(sim::Simulation& s, const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Printed p;
  p.status = s.Run(args);
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

// Sits between the UART and the simulated line and keeps every character the PC transmits, each
// with its time and rate, so the tests can cut the frames and probes out of the raw stream.
class Tap : public platform::LineSide {
 public:
  struct Sent {
    std::uint8_t byte;
    std::uint64_t at_ns;  // start bit
    int rate_index;       // the PC's rate when it went out
  };

  explicit Tap(platform::LineSide& line) : line_(line) {}

  void Transmit(platform::UartModel& uart, std::uint8_t byte, std::uint64_t at_ns) override {
    sent.push_back({byte, at_ns, sim::RateIndexOfDivisor(uart.Divisor())});
    line_.Transmit(uart, byte, at_ns);
  }
  void Break(platform::UartModel& uart, bool on, std::uint64_t at_ns) override { line_.Break(uart, on, at_ns); }
  void Modem(platform::UartModel& uart, bool dtr, bool rts, std::uint64_t at_ns) override {
    line_.Modem(uart, dtr, rts, at_ns);
  }
  void Divisor(platform::UartModel& uart, std::uint16_t divisor, std::uint64_t at_ns) override {
    line_.Divisor(uart, divisor, at_ns);
  }
  std::uint64_t Advance(platform::UartModel& uart, std::uint64_t now_ns) override {
    return line_.Advance(uart, now_ns);
  }

  std::vector<Sent> sent;

 private:
  platform::LineSide& line_;
};

// A command frame as the PC sent it.
struct SentFrame {
  Bytes bytes;          // code, sequence, length, data, check byte
  std::uint64_t at_ns;  // start bit of the code
  int rate_index;
  char code() const { return static_cast<char>(bytes[0]); }
};

inline double Ms(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

// Sets the program's globals as the command line leaves them (the port at 0x2F8, 19200 bit/s, rates
// up to `top`, no packet sent yet) and opens the port on the installed simulation.
inline bool OpenPort(int top = 10) {
  ResetSettings();
  ResetRun();
  comport = 0x2F8;
  comnum = 2;
  maxbaud = static_cast<short>(top);
  return OpenComP() == TRUE;
}

class SimSession : public ::testing::Test {
 protected:
  void SetUp() override { setvbuf(stdout, nullptr, _IONBF, 0); }

  // Builds the simulation, installs it, sets the globals as the command line leaves them (port at
  // 19200 bit/s, rates up to `top`) and opens the port.
  void Start(const sim::SimOptions& options, int top = 10) {
    s = std::make_unique<sim::Simulation>(options);
    tap = std::make_unique<Tap>(s->line());
    s->uart().SetLine(tap.get());
    s->Install();
    ASSERT_TRUE(OpenPort(top));
  }

  // A TA already in its recovery mode: it speaks packets at 19200 bit/s.
  void StartInRecovery(sim::SimOptions options = {}, int top = 10) {
    options.ta.start_in_recovery = true;
    Start(options, top);
  }

  void TearDown() override {
    if (s) s->Uninstall();
  }

  // Runs `f` with stdout captured; the text goes to `printed`, the duration (ns) to `took_ns`.
  template <typename F>
  int Call(F f) {
    testing::internal::CaptureStdout();
    called_at = s->uart().NowNs();
    const int result = f();
    took_ns = s->uart().NowNs() - called_at;
    fflush(stdout);
    printed = testing::internal::GetCapturedStdout();
    return result;
  }

  // The frames the PC sent from character `first` of the tap on (everything there must be frames).
  std::vector<SentFrame> SentFrames(std::size_t first = 0) const {
    std::vector<SentFrame> frames;
    const std::vector<Tap::Sent>& t = tap->sent;
    FrameCutter cutter;
    for (std::size_t i = first; i < t.size(); i++) {
      if (!cutter.Add(t[i].byte)) continue;
      const Bytes& bytes = cutter.frame();
      const Tap::Sent& start = t[i + 1 - bytes.size()];
      if (bytes.size() < 6) {
        ADD_FAILURE() << "characters after the frames from tap character " << i + 1 - bytes.size();
        return frames;
      }
      frames.push_back({bytes, start.at_ns, start.rate_index});
    }
    // A frame whose header came but not the rest; fewer than five characters at the end hold no
    // length yet and are not judged.
    if (cutter.pending() >= 5) {
      ADD_FAILURE() << "characters after the frames from tap character " << t.size() - cutter.pending();
    }
    return frames;
  }

  // The codes of those frames, in order, as a string ("BHTTTTTT").
  std::string Codes(std::size_t first = 0) const {
    std::string codes;
    for (const SentFrame& f : SentFrames(first)) codes += f.code();
    return codes;
  }

  // The breaks the PC sent from `since_ns` on.
  std::vector<sim::Entry> Breaks(std::uint64_t since_ns = 0) const {
    std::vector<sim::Entry> out;
    for (const sim::Entry& e : s->log().Of(sim::EntryKind::kBreak)) {
      if (e.start_ns >= since_ns) out.push_back(e);
    }
    return out;
  }

  // The AT text the TA heard from the PC, in order.
  std::vector<std::string> HeardAt() const {
    std::vector<std::string> out;
    for (const sim::Entry& e : s->log().Of(sim::EntryKind::kAtText)) {
      if (e.from == sim::End::kPc) out.push_back(e.text);
    }
    return out;
  }

  // Both ends' rates and the UART's divisor agree with `rate_index`.
  void ExpectBothEndsAt(int rate_index) const {
    EXPECT_EQ(baudrate, rate_index) << "baudrate";
    EXPECT_EQ(sim::RateIndexOfDivisor(s->uart().Divisor()), rate_index) << "the PC's UART";
    EXPECT_EQ(s->ta().RateIndex(), rate_index) << "the TA";
  }

  std::unique_ptr<sim::Simulation> s;
  std::unique_ptr<Tap> tap;
  std::string printed;
  std::uint64_t called_at = 0;
  std::uint64_t took_ns = 0;
};

}  // namespace support

#endif
