// The emulated UART that every simulated and tty-backed run goes through: its clock, the transmit
// pace that THRE and TEMT show, the one-character receiver with its error bits, and what reaches
// the line side (divisor, break, modem lines) and when.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "uart/uart.h"
#include "uart/uart_model.h"

namespace {

using platform::UartModel;

// Records what the UART does to the line; delivers nothing unless a test hands it characters.
class FakeLine : public platform::LineSide {
 public:
  struct Sent {
    std::uint8_t byte;
    std::uint64_t at_ns;
  };
  void Transmit(UartModel&, std::uint8_t byte, std::uint64_t at_ns) override { sent.push_back({byte, at_ns}); }
  void Break(UartModel&, bool on, std::uint64_t at_ns) override { breaks.push_back({on, at_ns}); }
  void Modem(UartModel&, bool dtr, bool rts, std::uint64_t) override { modem.push_back({dtr, rts}); }
  void Divisor(UartModel&, std::uint16_t divisor, std::uint64_t) override { divisors.push_back(divisor); }
  std::uint64_t Advance(UartModel&, std::uint64_t) override { return std::numeric_limits<std::uint64_t>::max(); }

  std::vector<Sent> sent;
  std::vector<std::pair<bool, std::uint64_t>> breaks;
  std::vector<std::pair<bool, bool>> modem;
  std::vector<std::uint16_t> divisors;
};

class UartModelTest : public ::testing::Test {
 protected:
  void SetDivisor(std::uint16_t divisor) {
    uart.Write(UART_LCR, 0x83);
    uart.Write(UART_DLL, static_cast<std::uint8_t>(divisor & 0xFF));
    uart.Write(UART_DLM, static_cast<std::uint8_t>(divisor >> 8));
    uart.Write(UART_LCR, 0x03);
  }

  FakeLine line;
  UartModel uart{&line};
};

// The clock seen from the line side: a fresh model starts at zero, and what an access sets off
// happens at the end of that access's microsecond; Idle lets microseconds pass without one.
TEST_F(UartModelTest, EveryAccessIsOneMicrosecond) {
  uart.Read(UART_LSR);
  uart.Write(UART_SCR, 0x55);
  uart.Read(UART_SCR);
  EXPECT_EQ(uart.Accesses(), 3u);
  uart.Write(UART_TX, 'A');            // the 4th access
  uart.Write(UART_LCR, UART_LCR_SBC);  // the 5th
  uart.Idle(7);
  uart.Write(UART_LCR, 0);             // the 13th microsecond
  EXPECT_EQ(uart.Accesses(), 13u);
  ASSERT_EQ(line.sent.size(), 1u);
  EXPECT_EQ(line.sent[0].at_ns, 4000u);
  const std::vector<std::pair<bool, std::uint64_t>> breaks = {{true, 5000}, {false, 13000}};
  EXPECT_EQ(line.breaks, breaks);
  EXPECT_EQ(uart.NowNs(), 13000u);
}

TEST(UartModelCharTime, TenBitTimesAtTheRateOfTheDivisor) {
  const struct {
    std::uint16_t divisor;
    std::uint64_t ns;
  } cases[] = {{1, 86806}, {2, 173611}, {6, 520833}, {12, 1041667}, {384, 33333333}};
  for (const auto& c : cases) EXPECT_EQ(UartModel::CharTimeNs(c.divisor), c.ns) << "divisor " << c.divisor;
}

TEST_F(UartModelTest, TheLineSetsThePaceOfTheTransmitter) {
  SetDivisor(1);  // 115200 bit/s: a character takes 86.8 us
  const std::uint64_t t0 = uart.NowNs() + 1000;
  uart.Write(UART_TX, 'A');  // straight into the shift register
  EXPECT_EQ(uart.Read(UART_LSR) & (UART_LSR_THRE | UART_LSR_TEMT), UART_LSR_THRE);
  uart.Write(UART_TX, 'B');  // waits in the holding register
  EXPECT_EQ(uart.Read(UART_LSR) & UART_LSR_THRE, 0);

  // THRE comes back when 'A' has left, not before; 'B' follows it without a gap.
  int reads = 0;
  while (!(uart.Read(UART_LSR) & UART_LSR_THRE)) reads++;
  EXPECT_GE(uart.NowNs(), t0 + UartModel::CharTimeNs(1));
  EXPECT_LT(uart.NowNs(), t0 + UartModel::CharTimeNs(1) + 2000);
  EXPECT_GT(reads, 80);
  ASSERT_EQ(line.sent.size(), 2u);
  EXPECT_EQ(line.sent[0].byte, 'A');
  EXPECT_EQ(line.sent[0].at_ns, t0);
  EXPECT_EQ(line.sent[1].byte, 'B');
  EXPECT_EQ(line.sent[1].at_ns, t0 + UartModel::CharTimeNs(1));

  // TEMT once 'B' has left too.
  while (!(uart.Read(UART_LSR) & UART_LSR_TEMT)) {
  }
  EXPECT_GE(uart.NowNs(), t0 + 2 * UartModel::CharTimeNs(1));
  EXPECT_FALSE(uart.Transmitting());
}

TEST_F(UartModelTest, TheReceiverHoldsOneCharacterAndOverrunsOnTheNext) {
  uart.Receive('x', 0);
  EXPECT_EQ(uart.Read(UART_LSR) & 0x1F, UART_LSR_DR);
  EXPECT_EQ(uart.Read(UART_RX), 'x');
  EXPECT_EQ(uart.Read(UART_LSR) & UART_LSR_DR, 0) << "reading RBR clears DR";

  uart.Receive('1', 0);
  uart.Receive('2', 0);  // before '1' was read: '1' is lost
  EXPECT_EQ(uart.Read(UART_LSR) & 0x1F, UART_LSR_DR | UART_LSR_OE);
  EXPECT_EQ(uart.Read(UART_LSR) & 0x1F, UART_LSR_DR) << "reading LSR clears OE but not DR";
  EXPECT_EQ(uart.Read(UART_RX), '2');

  // The errors of the character overwritten stay with OE until LSR is read; those already read do not.
  uart.Receive('3', UART_LSR_FE);
  uart.Receive('4', UART_LSR_PE);
  uart.Receive('5', 0);
  EXPECT_EQ(uart.Read(UART_LSR) & 0x1F, UART_LSR_DR | UART_LSR_OE | UART_LSR_FE | UART_LSR_PE);
  uart.Receive('6', UART_LSR_BI);
  EXPECT_EQ(uart.Read(UART_LSR) & 0x1F, UART_LSR_DR | UART_LSR_OE | UART_LSR_BI);
  EXPECT_EQ(uart.Read(UART_RX), '6');
}

TEST_F(UartModelTest, ErrorBitsComeWithTheirCharacterAndAreClearedByReadingLsr) {
  const std::uint8_t errors[] = {UART_LSR_FE, UART_LSR_PE, UART_LSR_BI, UART_LSR_OE};
  for (std::uint8_t e : errors) {
    uart.Receive(0x5A, e);
    EXPECT_EQ(uart.Read(UART_LSR) & 0x1F, UART_LSR_DR | e);
    EXPECT_EQ(uart.Read(UART_LSR) & 0x1F, UART_LSR_DR);
    EXPECT_EQ(uart.Read(UART_RX), 0x5A);
  }
  // A good character after a bad one carries no error of its predecessor.
  uart.Receive(0x01, UART_LSR_FE);
  uart.Read(UART_RX);
  uart.Receive(0x02, 0);
  EXPECT_EQ(uart.Read(UART_LSR) & 0x1F, UART_LSR_DR);
}

TEST_F(UartModelTest, TheDivisorTakesEffectWhenTheLatchIsDeselected) {
  uart.Write(UART_LCR, 0x83);
  uart.Write(UART_DLL, 0x80);
  uart.Write(UART_DLM, 0x01);
  EXPECT_EQ(uart.Read(UART_DLL), 0x80);
  EXPECT_EQ(uart.Read(UART_DLM), 0x01);
  EXPECT_TRUE(line.divisors.empty());
  uart.Write(UART_LCR, 0x03);
  EXPECT_EQ(line.divisors, std::vector<std::uint16_t>{384});
  EXPECT_EQ(uart.Divisor(), 384);
  // With DLAB clear, offsets 0 and 1 are the data and interrupt registers again.
  uart.Write(UART_IER, 0x00);
  EXPECT_EQ(uart.Read(UART_IER), 0x00);
  SetDivisor(384);
  EXPECT_EQ(line.divisors.size(), 1u) << "the same divisor again changes nothing on the line";
}

TEST_F(UartModelTest, BreakAndModemLinesReachTheLineAsTheyChange) {
  uart.Write(UART_LCR, 0x43);
  const std::uint64_t on = uart.NowNs();
  for (int i = 0; i < 7500; i++) uart.Write(UART_SCR, 0x55);
  uart.Write(UART_LCR, 0x03);
  ASSERT_EQ(line.breaks.size(), 2u);
  EXPECT_EQ(line.breaks[0], std::make_pair(true, on));
  EXPECT_EQ(line.breaks[1].first, false);
  EXPECT_EQ(line.breaks[1].second - on, 7501000u);

  uart.Write(UART_MCR, 0x03);
  uart.Write(UART_MCR, 0x03);
  uart.Write(UART_MCR, 0x02);
  const std::vector<std::pair<bool, bool>> expected = {{true, true}, {false, true}};
  EXPECT_EQ(line.modem, expected);
  EXPECT_TRUE(uart.Rts());
  EXPECT_FALSE(uart.Dtr());
}

TEST_F(UartModelTest, TheScratchRegisterKeepsWhatWasWritten) {
  for (int v : {0x55, 0xAA, 0x00}) {
    uart.Write(UART_SCR, static_cast<std::uint8_t>(v));
    EXPECT_EQ(uart.Read(UART_SCR), v);
  }
  EXPECT_EQ(uart.Read(8), 0xFF) << "nothing answers past the eight registers";
}

}  // namespace
