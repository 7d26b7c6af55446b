// The simulated line: what the rest of the tests take on trust. Characters sent at one rate and
// received at another must not arrive as sent, and a break must bring the TA back to 300 bit/s.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "line.h"
#include "uart/uart_model.h"
#include "serial.h"
#include "settings.h"
#include "simulation.h"
#include "support/sim_cases.h"

namespace {

using support::CharNs;

// Sends `text` back to back at one rate and collects what a receiver at another rate makes of it.
std::vector<sim::Wire::Received> Carry(const std::string& text, int from_rate, int to_rate) {
  sim::Wire wire(CharNs(to_rate));
  std::uint64_t t = 1000;
  for (char c : text) {
    wire.Send(t, CharNs(from_rate), static_cast<std::uint8_t>(c));
    t += CharNs(from_rate);
  }
  std::vector<sim::Wire::Received> got;
  while (const sim::Wire::Received* r = wire.Peek()) {
    got.push_back(*r);
    wire.Take();
  }
  return got;
}

TEST(SimWire, SameRateArrivesAsSentAtTheEndOfEachCharacter) {
  for (int rate : {1, 7, 10}) {
    const std::vector<sim::Wire::Received> got = Carry("AT*SF\r", rate, rate);
    ASSERT_EQ(got.size(), 6u) << "rate " << rate;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].byte, static_cast<std::uint8_t>("AT*SF\r"[i]));
      EXPECT_FALSE(got[i].framing_error);
      EXPECT_FALSE(got[i].garbled);
      EXPECT_EQ(got[i].at_ns, 1000 + (i + 1) * CharNs(rate));
    }
  }
}

TEST(SimWire, RateMismatchGarbles) {
  struct Case {
    int from, to;
  } cases[] = {{10, 9}, {9, 10}, {7, 8}, {8, 7}, {7, 6}, {2, 1}, {1, 2}, {10, 1}, {1, 10}, {10, 7}};
  const std::string sent = "\x4B\x00\x01\x00 AT!Z?\r";
  for (const Case& c : cases) {
    const std::vector<sim::Wire::Received> got = Carry(sent, c.from, c.to);
    std::string text;
    bool any_error = false;
    for (const sim::Wire::Received& r : got) {
      text += static_cast<char>(r.byte);
      any_error = any_error || r.framing_error || r.garbled;
    }
    EXPECT_NE(text, sent) << c.from << " -> " << c.to;
    if (!got.empty()) {
      EXPECT_TRUE(any_error) << c.from << " -> " << c.to;
    }
  }
}

// A space held for a whole character at a much lower rate reads as 0x00 with a framing error.
TEST(SimWire, SlowCharacterReadsAsSpaceAtHighRate) {
  const std::vector<sim::Wire::Received> got = Carry("\x80", 1, 10);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].byte, 0x00);
  EXPECT_TRUE(got[0].framing_error);
}

// Through the program's serial driver: the PC at one rate, the TA (in recovery mode, 19200 bit/s)
// answering an 'H' frame only when both ends agree.
class SimLineThroughDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimOptions o;
    o.ta.start_in_recovery = true;
    s_ = std::make_unique<sim::Simulation>(o);
    s_->Install();
    ResetSettings();
    comport = 0x2F8;
    ASSERT_EQ(OpenComP(), TRUE);
  }
  void SendHello() {
    const unsigned char hello[] = {0x48, 0x00, 0x01, 0x00, 0x06, 0xB1};
    for (unsigned char c : hello) PutCharP(c);
  }
  std::string Collect(int poll_units) {
    unsigned char buf[65];
    GetStrP(buf, poll_units, 64);
    return std::string(reinterpret_cast<char*>(buf), 4);
  }
  std::unique_ptr<sim::Simulation> s_;
};

TEST_F(SimLineThroughDriver, HelloAnsweredOnlyAtTheTasRate) {
  for (int pc_rate : {7, 10, 6, 1}) {
    SetBaudP(bauddivide[pc_rate]);
    s_->log().Clear();
    SendHello();
    const std::string reply = Collect(3000);
    if (pc_rate == 7) {
      EXPECT_EQ(reply, std::string("K\x00\x01\x00", 4));
      ASSERT_EQ(s_->log().Frames().size(), 1u);
      EXPECT_TRUE(s_->log().Frames()[0].checksum_ok);
    } else {
      EXPECT_NE(reply, std::string("K\x00\x01\x00", 4)) << "PC at rate index " << pc_rate;
      for (const sim::Entry& f : s_->log().Frames()) EXPECT_FALSE(f.checksum_ok);
    }
    s_->RunOn(2000000);  // let any dropped frame time out at the TA
  }
}

// A break of 5 delay units returns the TA to 300 bit/s; 4 are not enough.
TEST_F(SimLineThroughDriver, BreakOfFiveDelayUnitsResetsTheRate) {
  struct Case {
    int units;
    int rate_after;
  } cases[] = {{4, 7}, {5, 1}};
  for (const Case& c : cases) {
    s_->PowerCycle();
    ASSERT_EQ(s_->ta().RateIndex(), 7);
    SendBreakP(c.units);
    EXPECT_EQ(s_->ta().RateIndex(), c.rate_after) << c.units << " delay units";
    const std::vector<sim::Entry> breaks = s_->log().Of(sim::EntryKind::kBreak);
    ASSERT_FALSE(breaks.empty());
    EXPECT_EQ(breaks.back().end_ns - breaks.back().start_ns, (c.units * 1500u + 1) * 1000u);
  }
  // And the TA now answers at 300 bit/s.
  SetBaudP(bauddivide[1]);
  SendHello();
  EXPECT_EQ(Collect(2000), std::string("K\x00\x01\x00", 4));
}

}  // namespace
