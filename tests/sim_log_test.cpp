// The log of what crossed the simulated line, which every whole-run test reads: what the PC sends
// must show even when the TA does not listen, a frame must carry the rate it went out at and its
// bytes, and the entries must read in time order even when one is logged late.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log.h"
#include "uart/uart_model.h"
#include "serial.h"
#include "settings.h"
#include "simulation.h"
#include "support/bytes.h"
#include "support/sim_cases.h"

namespace {

using support::Bytes;

constexpr std::uint64_t kUs = 1000;
constexpr std::uint64_t kMs = 1000000;

using support::CharNs;

const Bytes kHello = {0x48, 0x00, 0x01, 0x00, 0x06, 0xB1};

class SimLog : public ::testing::Test {
 protected:
  void Start(const sim::SimOptions& o) {
    s_ = std::make_unique<sim::Simulation>(o);
    s_->Install();
    ResetSettings();
    comport = 0x2F8;
    ASSERT_EQ(OpenComP(), TRUE);
    s_->log().Clear();
  }
  void TearDown() override {
    if (s_) s_->Uninstall();
  }

  // Puts `bytes` out through the driver, back to back; returns the time the first was written.
  std::uint64_t Send(const Bytes& bytes) {
    const std::uint64_t at = s_->uart().NowNs();
    for (std::uint8_t b : bytes) PutCharP(b);
    return at;
  }

  std::vector<sim::Entry> TextFrom(sim::End from) const {
    std::vector<sim::Entry> out;
    for (const sim::Entry& e : s_->log().Of(sim::EntryKind::kAtText)) {
      if (e.from == from) out.push_back(e);
    }
    return out;
  }

  std::unique_ptr<sim::Simulation> s_;
};

// The PC's text is logged by the line, one entry per line, listened to or not.
TEST_F(SimLog, PcTextShowsWhetherOrNotTheTaListens) {
  struct Step {
    std::string text;
    std::uint64_t pause_ns;  // quiet after it
  };
  struct Line {
    std::string shown;       // as Describe renders it
    std::uint64_t took_ns;   // first bit to last
    std::size_t step;        // the step whose first character starts it
  };
  const std::uint64_t c = CharNs(7);
  struct Case {
    const char* name;
    sim::AtAnswer answer;
    std::vector<Step> steps;
    std::vector<Line> lines;
    std::string ta_sent;
  } cases[] = {
      {"a listening TA: one entry for the line, none from the TA's side",
       sim::AtAnswer::kAlways,
       {{"AT\r", 100 * kMs}},
       {{"text \"AT\\r\" at 19200 bit/s", 3 * c, 0}},
       "\r\nOK\r\n"},
      {"a TA that never answers, probed as the program does, with a pause inside the probe",
       sim::AtAnswer::kNever,
       {{"A", 150 * kMs}, {"T\r", 100 * kMs}},
       {{"text \"AT\\r\" at 19200 bit/s", 150 * kMs + 2 * c, 0}},
       ""},
      {"a TA restarting after AT!Z=5 hears nothing: a pause ends the line without a CR",
       sim::AtAnswer::kAlways,
       {{"AT!Z=5", 600 * kMs}, {"AT\r", 100 * kMs}},
       {{"text \"AT!Z=5\" at 19200 bit/s", 6 * c, 0}, {"text \"AT\\r\" at 19200 bit/s", 3 * c, 1}},
       ""},
      {"AT!Z=5 with nothing after it is logged once the pause has passed",
       sim::AtAnswer::kAlways,
       {{"AT!Z=5", 600 * kMs}},
       {{"text \"AT!Z=5\" at 19200 bit/s", 6 * c, 0}},
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sim::SimOptions o;
    o.ta.at_answer = k.answer;
    Start(o);
    std::vector<std::uint64_t> sent_at;
    for (const Step& step : k.steps) {
      sent_at.push_back(Send(Bytes(step.text.begin(), step.text.end())));
      s_->RunOn(step.pause_ns / kUs);
    }
    const std::vector<sim::Entry> pc = TextFrom(sim::End::kPc);
    ASSERT_EQ(pc.size(), k.lines.size());
    for (std::size_t i = 0; i < pc.size(); ++i) {
      EXPECT_EQ(sim::Log::Describe(pc[i]), k.lines[i].shown);
      EXPECT_EQ(pc[i].rate_index, 7);
      // The driver looks at LSR before it writes THR: the start bit goes out a few us later.
      const std::uint64_t at = sent_at[k.lines[i].step];
      EXPECT_GE(pc[i].start_ns, at);
      EXPECT_LE(pc[i].start_ns, at + 10 * kUs);
      EXPECT_NEAR(static_cast<double>(pc[i].end_ns - pc[i].start_ns), static_cast<double>(k.lines[i].took_ns),
                  10.0 * kUs);
    }
    std::string ta_sent;
    for (const sim::Entry& e : TextFrom(sim::End::kTa)) ta_sent += e.text;
    EXPECT_EQ(ta_sent, k.ta_sent);
  }
}

// A TA in recovery mode at 19200 bit/s takes an 'H' sent at its rate, and receives garbage from
// one sent at 115200 bit/s: either way the frame entry says what rate the PC used and what arrived.
TEST_F(SimLog, FrameCarriesTheRateItWasSentAtAndItsBytes) {
  sim::SimOptions o;
  o.ta.start_in_recovery = true;
  for (int pc_rate : {7, 10}) {
    SCOPED_TRACE(pc_rate);
    Start(o);
    SetBaudP(bauddivide[pc_rate]);
    Send(kHello);
    s_->RunOn(100000);  // the reply, or the silence that drops a partial frame
    const std::vector<sim::Entry> frames = s_->log().Frames();
    ASSERT_FALSE(frames.empty());
    if (pc_rate == 7) {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(sim::Log::Describe(frames[0]), "frame 'H' seq 1 len 6 ok at 19200 bit/s, bytes 48 00 01 00 06 B1");
    }
    for (const sim::Entry& f : frames) {
      EXPECT_EQ(f.rate_index, pc_rate);
      EXPECT_EQ(f.data.size(), f.bytes);
      EXPECT_EQ(f.data == kHello, pc_rate == 7) << "arrived as sent only at the TA's rate";
    }
    // In packet mode the PC's characters are frames, never text.
    EXPECT_TRUE(TextFrom(sim::End::kPc).empty());
  }
}

// A frame is logged when it ends, or at the silence after a partial one: after the characters of
// it that arrived garbled, though it started before them. The log keeps start-time order.
TEST_F(SimLog, EntriesStayInTimeOrderAroundADroppedFrame) {
  sim::SimOptions o;
  o.ta.start_in_recovery = true;
  Start(o);
  SetBaudP(bauddivide[10]);
  Bytes burst;
  for (int i = 0; i < 8; ++i) burst.insert(burst.end(), kHello.begin(), kHello.end());
  Send(burst);
  s_->RunOn(100000);

  const std::vector<sim::Entry>& entries = s_->log().entries();
  const auto dropped = std::find_if(entries.begin(), entries.end(), [](const sim::Entry& e) {
    return e.kind == sim::EntryKind::kFrame && !e.complete;
  });
  ASSERT_NE(dropped, entries.end()) << s_->log().Text();
  std::size_t garbled_later = 0;
  for (const sim::Entry& e : entries) {
    garbled_later += e.kind == sim::EntryKind::kGarbled && e.start_ns > dropped->start_ns;
  }
  ASSERT_GE(garbled_later, 2u) << "characters of the dropped frame that started after it";
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const sim::Entry& a, const sim::Entry& b) { return a.start_ns < b.start_ns; }))
      << s_->log().Text();
}

}  // namespace
