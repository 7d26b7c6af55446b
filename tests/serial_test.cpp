// The serial driver at register level: which registers it touches, with what, in which order and how
// often. Delays and time-outs are counted in these accesses, so the counts are the behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/port.h"
#include "serial.h"
#include "settings.h"
#include "support/recording.h"
#include "support/scripted_uart.h"

namespace {

using support::RecordingPort;
using support::Bytes;
using support::RxChar;
using support::ScriptedUart;
using Log = std::vector<RecordingPort::Access>;

constexpr unsigned short kBase = 0x2F8;
constexpr unsigned short THR = kBase + 0, RBR = kBase + 0, DLL = kBase + 0, IER = kBase + 1, DLM = kBase + 1,
                         LCR = kBase + 3, MCR = kBase + 4, LSR = kBase + 5, SCR = kBase + 7;

RecordingPort::Access W(unsigned short address, unsigned char value) { return {address, true, value}; }
RecordingPort::Access R(unsigned short address, unsigned char value) { return {address, false, value}; }

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comport = kBase;
    comnum = 2;
    baudrate = 7;
    ttydevice[0] = '\0';
    portio = FALSE;
    support::InstallRecording(&port);
  }
  void TearDown() override { platform::Uninstall(); }

  const Log& log() const { return port.Log(); }

  RecordingPort port;
};

// --- Set-up and line control ---

TEST_F(SerialTest, OpenComPFindsTheUartAndSetsItUpInElevenAccesses) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(OpenComP(), TRUE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const Log expected = {W(SCR, 0x55), R(SCR, 0x55), W(SCR, 0xAA), R(SCR, 0xAA), W(IER, 0x00), W(LCR, 0x03),
                        W(MCR, 0x03), W(LCR, 0x83), W(DLL, 0x06), W(DLM, 0x00), W(LCR, 0x03)};
  EXPECT_EQ(log(), expected);
}

TEST_F(SerialTest, OpenComPWithoutScratchRegisterWritesNothingButScr) {
  struct Case {
    const char* name;
    std::vector<unsigned char> scratch_reads;  // what SCR reads back, in turn
    short comnum;
    Log expected;
    const char* message;
  } cases[] = {
      {"empty bus", {0xFF}, 2, {W(SCR, 0x55), R(SCR, 0xFF)}, "No UART present at COM2!\n\n"},
      {"first test fails", {0x00}, 4, {W(SCR, 0x55), R(SCR, 0x00)}, "No UART present at COM4!\n\n"},
      {"second test fails",
       {0x55, 0x55},
       1,
       {W(SCR, 0x55), R(SCR, 0x55), W(SCR, 0xAA), R(SCR, 0x55)},
       "No UART present at COM1!\n\n"},
      {"port from -IO", {0xFF}, 0, {W(SCR, 0x55), R(SCR, 0xFF)}, "No UART present at COM0!\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPort fresh;
    support::InstallRecording(&fresh);
    fresh.SetSequence(SCR, c.scratch_reads);
    comnum = c.comnum;
    testing::internal::CaptureStdout();
    EXPECT_EQ(OpenComP(), FALSE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(fresh.Log(), c.expected);
  }
  support::InstallRecording(&port);
}

TEST_F(SerialTest, OpenComPOnASerialDeviceNamesTheDevice) {
  strcpy(ttydevice, "/dev/ttyUSB7");
  port.SetValue(SCR, 0xFF);
  testing::internal::CaptureStdout();
  EXPECT_EQ(OpenComP(), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No UART present at /dev/ttyUSB7!\n\n");
}

TEST_F(SerialTest, SetBaudPWritesBothDivisorBytesInsideTheLatch) {
  struct Case {
    unsigned short divisor;
    Log expected;
  } cases[] = {
      {384, {W(LCR, 0x83), W(DLL, 0x80), W(DLM, 0x01), W(LCR, 0x03)}},
      {1, {W(LCR, 0x83), W(DLL, 0x01), W(DLM, 0x00), W(LCR, 0x03)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    port.ClearLog();
    baudrate = 4;
    SetBaudP(c.divisor);
    EXPECT_EQ(log(), c.expected);
    EXPECT_EQ(baudrate, 4) << "the global rate index is the caller's";
  }
}

TEST_F(SerialTest, SetHSPTurnsALineOnOnlyForMinusOne) {
  struct Case {
    char rts, dtr;
    unsigned char mcr;
  } cases[] = {{-1, -1, 0x03}, {-1, 0, 0x02}, {0, -1, 0x01}, {0, 0, 0x00}, {1, 1, 0x00}, {-1, 1, 0x02}, {127, -1, 0x01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.rts} << "," << int{c.dtr});
    port.ClearLog();
    SetHSP(c.rts, c.dtr);
    EXPECT_EQ(log(), Log({W(MCR, c.mcr)}));
  }
}

TEST_F(SerialTest, DelayPIsFifteenHundredScratchWritesPerUnit) {
  struct Case {
    int units;
    std::size_t writes;
  } cases[] = {{0, 0}, {-1, 0}, {-1000, 0}, {1, 1500}, {2, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    port.ClearLog();
    DelayP(c.units);
    ASSERT_EQ(log().size(), c.writes);
    const unsigned char pattern[3] = {0x55, 0xAA, 0x55};
    for (std::size_t i = 0; i < log().size(); i++) {
      ASSERT_EQ(log()[i], W(SCR, pattern[i % 3])) << "access " << i;
    }
  }
}

TEST_F(SerialTest, SendBreakPHoldsTheBreakBitAroundTheDelay) {
  SendBreakP(0);
  EXPECT_EQ(log(), Log({W(LCR, 0x43), W(LCR, 0x03)}));

  port.ClearLog();
  SendBreakP(1);
  ASSERT_EQ(log().size(), 1502u);
  EXPECT_EQ(log().front(), W(LCR, 0x43));
  EXPECT_EQ(log().back(), W(LCR, 0x03));
  EXPECT_EQ(port.Count(SCR, true), 1500u);
}

// --- Sending ---

TEST_F(SerialTest, PutCharPWaitsForThreThenWrites) {
  port.SetSequence(LSR, {0x00, 0x01, 0x40, 0x20});
  PutCharP('Z');
  EXPECT_EQ(log(), Log({R(LSR, 0x00), R(LSR, 0x01), R(LSR, 0x40), R(LSR, 0x20), W(THR, 'Z')}));
}

TEST_F(SerialTest, PutCharPWritesAnywayAfterAboutASecondWithoutThre) {
  port.SetValue(LSR, 0x00);
  PutCharP('Q');
  const std::size_t reads = port.Count(LSR, false);
  EXPECT_GE(reads, 900000u);
  EXPECT_LE(reads, 1100000u);
  EXPECT_EQ(log().size(), reads + 1);
  EXPECT_EQ(log().back(), W(THR, 'Q'));
}

TEST_F(SerialTest, PutStrPSendsEachCharacterWithAScratchWriteAfterIt) {
  port.SetValue(LSR, 0x60);
  PutStrP(reinterpret_cast<const unsigned char*>("AT"));
  EXPECT_EQ(log(), Log({R(LSR, 0x60), W(THR, 'A'), W(SCR, 0x00), R(LSR, 0x60), W(THR, 'T'), W(SCR, 0x00)}));

  port.ClearLog();
  PutStrP(reinterpret_cast<const unsigned char*>(""));
  EXPECT_TRUE(log().empty());
}

// --- Receiving ---

class ReceiveTest : public SerialTest {
 protected:
  ReceiveTest() : uart(port, kBase) { memset(buffer, 0xEE, sizeof buffer); }
  ScriptedUart uart;
  unsigned char buffer[300];
};

TEST_F(ReceiveTest, GetStrPSpendsItsWholeBudgetWhenFewerCharactersCome) {
  struct Case {
    int pretry;
    Bytes arriving;
    std::size_t lsr_reads;
  } cases[] = {{1, {}, 1000}, {3, {}, 3000}, {2, {'a', 'b'}, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pretry);
    port.ClearLog();
    uart.Receive(c.arriving);
    GetStrP(buffer, c.pretry, 4);
    EXPECT_EQ(port.Count(LSR, false), c.lsr_reads);
    EXPECT_EQ(port.Count(RBR, false), c.arriving.size());
    EXPECT_EQ(log().size(), c.lsr_reads + c.arriving.size());
    Bytes kept = c.arriving;
    kept.push_back(0x00);
    EXPECT_EQ(Bytes(buffer, buffer + kept.size()), kept);
  }
}

TEST_F(ReceiveTest, GetStrPWithNothingToWaitForOrKeepMakesNoAccess) {
  const int cases[][2] = {{0, 4}, {-1, 4}, {5, 0}, {5, -3}};
  uart.Receive({'x'});
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c[0] << "," << c[1]);
    buffer[0] = buffer[1] = 0xEE;
    GetStrP(buffer, c[0], c[1]);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0xEE);
  }
}

TEST_F(ReceiveTest, GetStrPStopsRightAfterTheLastCharacterWanted) {
  uart.Receive({'K', 0x00, 0x01, 0x00, 'Z'});
  GetStrP(buffer, 5, 4);
  EXPECT_EQ(log(), Log({R(LSR, 0x61), R(RBR, 'K'), R(LSR, 0x61), R(RBR, 0x00), R(LSR, 0x61), R(RBR, 0x01),
                        R(LSR, 0x61), R(RBR, 0x00)}));
  EXPECT_EQ(Bytes(buffer, buffer + 6), Bytes({'K', 0x00, 0x01, 0x00, 0x00, 0xEE}));
  EXPECT_EQ(uart.Waiting(), 1u);
}

TEST_F(ReceiveTest, GetStrPDropsCharactersWithLineErrorsAndClosesUp) {
  for (int error : {0x02, 0x04, 0x08, 0x10, 0x1E}) {
    SCOPED_TRACE(int{error});
    port.ClearLog();
    uart.Receive({'A'});
    uart.Receive({'B'}, static_cast<unsigned char>(error));
    uart.Receive({'C', 'D'});
    GetStrP(buffer, 1, 2);
    // The bad character is read and thrown away; it does not count towards the two wanted.
    EXPECT_EQ(log(), Log({R(LSR, 0x61), R(RBR, 'A'), R(LSR, static_cast<unsigned char>(0x61 | error)), R(RBR, 'B'),
                          R(LSR, 0x61), R(RBR, 'C')}));
    EXPECT_EQ(Bytes(buffer, buffer + 3), Bytes({'A', 'C', 0x00}));
    GetStrP(buffer, 1, 1);  // take the 'D' left behind
  }
}

TEST_F(ReceiveTest, GetCharP) {
  // A good character: taken at the first status read that shows it.
  uart.ReceiveChar(RxChar{'g', 0, 3});
  EXPECT_EQ(GetCharP(1), 'g');
  EXPECT_EQ(log(), Log({R(LSR, 0x60), R(LSR, 0x60), R(LSR, 0x60), R(LSR, 0x61), R(RBR, 'g')}));

  // A parity error: 0, and the character stays in the receiver.
  port.ClearLog();
  uart.Receive({'p'}, 0x04);
  EXPECT_EQ(GetCharP(3), 0);
  EXPECT_EQ(log(), Log({R(LSR, 0x65)}));
  EXPECT_EQ(uart.Waiting(), 1u);
  GetStrP(buffer, 1, 1);

  // Nothing: the whole budget, then 0.
  port.ClearLog();
  EXPECT_EQ(GetCharP(2), 0);
  EXPECT_EQ(log().size(), 2000u);
  EXPECT_EQ(port.Count(LSR, false), 2000u);
}

TEST_F(ReceiveTest, FlushP) {
  // Nothing waiting: one status read.
  FlushP();
  EXPECT_EQ(log(), Log({R(LSR, 0x60)}));

  // One character: thrown away whatever its error bits, then the wait for another, then the check.
  port.ClearLog();
  uart.Receive({'x'}, 0x08);
  FlushP();
  Log expected = {R(LSR, 0x69), R(RBR, 'x')};
  for (int i = 0; i < 21; i++) expected.push_back(R(LSR, 0x60));
  EXPECT_EQ(log(), expected);

  // A character that shows within the twenty status reads after the last one is drained too.
  port.ClearLog();
  uart.Receive({'1'});
  uart.ReceiveChar(RxChar{'2', 0, 19});
  FlushP();
  EXPECT_EQ(port.Count(RBR, false), 2u);
  EXPECT_EQ(uart.Waiting(), 0u);

  // One that comes later than that is left for the next reader.
  port.ClearLog();
  uart.Receive({'1'});
  uart.ReceiveChar(RxChar{'2', 0, 21});
  FlushP();
  EXPECT_EQ(port.Count(RBR, false), 1u);
  EXPECT_EQ(log().size(), 23u);
  EXPECT_EQ(uart.Waiting(), 1u);
}

TEST_F(SerialTest, FlushPGivesUpAfterAboutASecondOfAPeerThatNeverStops) {
  port.SetValue(LSR, 0x61);
  port.SetValue(RBR, 'z');
  FlushP();
  EXPECT_GE(log().size(), 900000u);
  EXPECT_LE(log().size(), 1100000u);
}

TEST_F(ReceiveTest, CmpStrP) {
  struct Case {
    const char* name;
    Bytes arriving;
    const char* to_match;
    int result;
  } cases[] = {
      {"text in the middle", {'\r', '\n', 'O', 'K', '\r', '\n'}, "OK", TRUE},
      {"zero byte before the text", {'x', 0x00, 'O', 'K'}, "OK", FALSE},
      {"lower case", {'o', 'k'}, "OK", FALSE},
      {"nothing came", {}, "OK", FALSE},
      {"empty text, nothing came", {}, "", TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.ClearLog();
    uart.Receive(c.arriving);
    EXPECT_EQ(CmpStrP(reinterpret_cast<const unsigned char*>(c.to_match), 2), c.result);
    // The full budget is spent even when the text came at once, and everything is consumed.
    EXPECT_EQ(port.Count(LSR, false), 2000u);
    EXPECT_EQ(uart.Waiting(), 0u);
  }
}

TEST_F(ReceiveTest, CmpStrPEndsEarlyOnlyAtTwoHundredFiftySixCharacters) {
  uart.Receive(Bytes(255, 'a'));
  uart.Receive({'O', 'K'});
  EXPECT_EQ(CmpStrP(reinterpret_cast<const unsigned char*>("aO"), 10), TRUE);
  EXPECT_EQ(port.Count(RBR, false), 256u);
  EXPECT_EQ(port.Count(LSR, false), 256u);
  EXPECT_EQ(uart.Waiting(), 1u);
}

}  // namespace
