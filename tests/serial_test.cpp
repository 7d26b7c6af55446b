// The serial driver at register level: which registers it touches, with what, in which order and how
// often. Delays and time-outs are counted in these accesses, so the counts are the behaviour.
//
// Most cases are rows of a table: what the far end does (the script), the call, and every access
// it must make. Each row runs on a rig of its own, so that what one row leaves behind cannot fail
// the next and one failure hides no other.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "seam/port.h"
#include "uart/uart.h"
#include "serial.h"
#include "settings.h"
#include "support/recording.h"
#include "support/scripted_uart.h"

namespace {

using support::Bytes;
using support::RecordingPort;
using support::RxChar;
using support::ScriptedUart;
using Log = std::vector<RecordingPort::Access>;

constexpr unsigned short kBase = 0x2F8;
constexpr unsigned short THR = kBase + 0, RBR = kBase + 0, DLL = kBase + 0, IER = kBase + 1, DLM = kBase + 1,
                         LCR = kBase + 3, MCR = kBase + 4, LSR = kBase + 5, SCR = kBase + 7;

RecordingPort::Access W(unsigned short address, unsigned char value) { return {address, true, value}; }
RecordingPort::Access R(unsigned short address, unsigned char value) { return {address, false, value}; }

// The status reads of a receiver with nothing in it, as the scripted UART answers them.
constexpr unsigned char kIdle = ScriptedUart::kIdle, kReady = ScriptedUart::kIdle | UART_LSR_DR;

Log Cat(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// `n` status reads that find nothing.
Log Idle(std::size_t n) { return Log(n, R(LSR, kIdle)); }

// Each of `chars` taken good: the status read that shows it, then the read of RBR.
Log Taken(const Bytes& chars) {
  Log log;
  for (unsigned char c : chars) log.insert(log.end(), {R(LSR, kReady), R(RBR, c)});
  return log;
}

// The scratch writes of a delay of `units`: 55 AA 55, five hundred times a unit.
Log Delay(int units) {
  Log log;
  for (int i = 0; i < units * 1500; i++) log.push_back(W(SCR, i % 3 == 1 ? 0xAA : 0x55));
  return log;
}

// A row's own scripted port at the base, the settings as the command line leaves them for -COM2,
// and a buffer of 0xEE bytes.
struct Rig : support::ScriptedPort {
  Rig() : ScriptedPort(kBase) {
    ResetSettings();
    comport = kBase;
    comnum = 2;
    memset(buffer, 0xEE, sizeof buffer);
  }
  unsigned char buffer[300];
};

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    comport = kBase;
    comnum = 2;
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
    Rig rig;
    baudrate = 4;
    SetBaudP(c.divisor);
    EXPECT_EQ(rig.Log(), c.expected);
    EXPECT_EQ(baudrate, 4) << "the global rate index is the caller's";
  }
}

TEST_F(SerialTest, SetHSPTurnsALineOnOnlyForMinusOne) {
  struct Case {
    signed char rts, dtr;  // as the callers' TRUE (-1) reaches a char, signed or not
    unsigned char mcr;
  } cases[] = {{-1, -1, 0x03}, {-1, 0, 0x02}, {0, -1, 0x01}, {0, 0, 0x00}, {1, 1, 0x00}, {-1, 1, 0x02}, {127, -1, 0x01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.rts} << "," << int{c.dtr});
    Rig rig;
    SetHSP(c.rts, c.dtr);
    EXPECT_EQ(rig.Log(), Log({W(MCR, c.mcr)}));
  }
}

TEST_F(SerialTest, DelayPIsFifteenHundredScratchWritesPerUnit) {
  struct Case {
    int units;
    std::size_t writes;
  } cases[] = {{0, 0}, {-1, 0}, {-1000, 0}, {1, 1500}, {2, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    Rig rig;
    DelayP(c.units);
    EXPECT_EQ(rig.Log().size(), c.writes);
    EXPECT_EQ(rig.Log(), Delay(c.units));
  }
}

TEST_F(SerialTest, SendBreakPHoldsTheBreakBitAroundTheDelay) {
  for (int units : {0, 1, 2}) {
    SCOPED_TRACE(units);
    Rig rig;
    SendBreakP(units);
    EXPECT_EQ(rig.Log(), Cat({{W(LCR, 0x43)}, Delay(units), {W(LCR, 0x03)}}));
  }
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
  struct Case {
    const char* text;
    Log expected;
  } cases[] = {
      {"AT", {R(LSR, kIdle), W(THR, 'A'), W(SCR, 0x00), R(LSR, kIdle), W(THR, 'T'), W(SCR, 0x00)}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Rig rig;
    PutStrP(reinterpret_cast<const unsigned char*>(c.text));
    EXPECT_EQ(rig.Log(), c.expected);
  }
}

// --- Receiving ---

// One call of GetStrP: what arrives, the call's budget and limit, every access it makes, what the
// buffer then holds up to the first byte it must leave alone (0xEE), and how many characters it
// leaves in the receiver.
struct GetStrCase {
  std::string name;
  std::vector<RxChar> script;
  int pretry, max;
  Log expected;
  Bytes buffer;
  std::size_t left;
};

void ExpectGetStr(const std::vector<GetStrCase>& cases) {
  for (const GetStrCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Script(c.script);
    GetStrP(rig.buffer, c.pretry, c.max);
    EXPECT_EQ(rig.Log(), c.expected);
    EXPECT_EQ(Bytes(rig.buffer, rig.buffer + c.buffer.size()), c.buffer);
    EXPECT_EQ(rig.uart.Waiting(), c.left);
  }
}

TEST(ReceiveTest, GetStrPSpendsItsWholeBudgetWhenFewerCharactersCome) {
  ExpectGetStr({
      {"nothing, one unit", {}, 1, 4, Idle(1000), {0x00, 0xEE}, 0},
      {"nothing, three units", {}, 3, 4, Idle(3000), {0x00, 0xEE}, 0},
      {"two of four, two units", {{'a'}, {'b'}}, 2, 4, Cat({Taken({'a', 'b'}), Idle(1998)}), {'a', 'b', 0x00, 0xEE}, 0},
  });
}

TEST(ReceiveTest, GetStrPWithNothingToWaitForOrKeepMakesNoAccess) {
  const int cases[][2] = {{0, 4}, {-1, 4}, {5, 0}, {5, -3}};
  std::vector<GetStrCase> table;
  for (const auto& c : cases) {
    table.push_back({std::to_string(c[0]) + "," + std::to_string(c[1]), {{'x'}}, c[0], c[1], {}, {0x00, 0xEE}, 1});
  }
  ExpectGetStr(table);
}

TEST(ReceiveTest, GetStrPStopsRightAfterTheLastCharacterWanted) {
  ExpectGetStr({
      {"four of five", {{'K'}, {0x00}, {0x01}, {0x00}, {'Z'}}, 5, 4, Taken({'K', 0x00, 0x01, 0x00}),
       {'K', 0x00, 0x01, 0x00, 0x00, 0xEE}, 1},
  });
}

TEST(ReceiveTest, GetStrPDropsCharactersWithLineErrorsAndClosesUp) {
  std::vector<GetStrCase> table;
  for (unsigned char error : Bytes{0x02, 0x04, 0x08, 0x10, 0x1E}) {
    // The bad character is read and thrown away; it does not count towards the two wanted.
    table.push_back({"error bits " + std::to_string(error),
                     {{'A'}, {'B', error}, {'C'}, {'D'}},
                     1,
                     2,
                     {R(LSR, kReady), R(RBR, 'A'), R(LSR, static_cast<unsigned char>(kReady | error)), R(RBR, 'B'),
                      R(LSR, kReady), R(RBR, 'C')},
                     {'A', 'C', 0x00, 0xEE},
                     1});
  }
  ExpectGetStr(table);
}

TEST(ReceiveTest, GetCharP) {
  struct Case {
    const char* name;
    std::vector<RxChar> script;
    int pretry;
    unsigned char result;
    Log expected;
    std::size_t left;
  } cases[] = {
      {"a good character: taken at the first status read that shows it",
       {{'g', 0, 3}}, 1, 'g', {R(LSR, kIdle), R(LSR, kIdle), R(LSR, kIdle), R(LSR, kReady), R(RBR, 'g')}, 0},
      {"a parity error: 0, and the character stays in the receiver", {{'p', 0x04}}, 3, 0, {R(LSR, kReady | 0x04)}, 1},
      {"nothing: the whole budget, then 0", {}, 2, 0, Idle(2000), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Script(c.script);
    EXPECT_EQ(GetCharP(c.pretry), c.result);
    EXPECT_EQ(rig.Log(), c.expected);
    EXPECT_EQ(rig.uart.Waiting(), c.left);
  }
}

TEST(ReceiveTest, FlushP) {
  struct Case {
    const char* name;
    std::vector<RxChar> script;
    Log expected;
    std::size_t left;
  } cases[] = {
      {"nothing waiting: one status read", {}, {R(LSR, kIdle)}, 0},
      // Thrown away whatever its error bits, then twenty reads of the wait for another, then the check.
      {"one character", {{'x', 0x08}}, Cat({{R(LSR, kReady | 0x08), R(RBR, 'x')}, Idle(21)}), 0},
      {"a second within the twenty status reads after the first is drained too", {{'1'}, {'2', 0, 19}},
       Cat({Taken({'1'}), Idle(19), {R(LSR, kReady)}, Taken({'2'}), Idle(21)}), 0},
      {"a second later than that is left for the next reader", {{'1'}, {'2', 0, 21}},
       Cat({Taken({'1'}), Idle(21)}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Script(c.script);
    FlushP();
    EXPECT_EQ(rig.Log(), c.expected);
    EXPECT_EQ(rig.uart.Waiting(), c.left);
  }
}

TEST_F(SerialTest, FlushPGivesUpAfterAboutASecondOfAPeerThatNeverStops) {
  port.SetValue(LSR, 0x61);
  port.SetValue(RBR, 'z');
  FlushP();
  EXPECT_GE(log().size(), 900000u);
  EXPECT_LE(log().size(), 1100000u);
}

// One call of CmpStrP: what arrives, the text, the budget, the result, every access it makes, and
// how many characters it leaves in the receiver.
struct CmpStrCase {
  const char* name;
  Bytes arriving;
  const char* to_match;
  int pretry;
  int result;
  Log expected;
  std::size_t left;
};

void ExpectCmpStr(const std::vector<CmpStrCase>& cases) {
  for (const CmpStrCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.uart.Receive(c.arriving);
    EXPECT_EQ(CmpStrP(reinterpret_cast<const unsigned char*>(c.to_match), c.pretry), c.result);
    EXPECT_EQ(rig.Log(), c.expected);
    EXPECT_EQ(rig.uart.Waiting(), c.left);
  }
}

TEST(ReceiveTest, CmpStrP) {
  // The full budget is spent even when the text came at once, and everything is consumed.
  const Bytes ok_line = {'\r', '\n', 'O', 'K', '\r', '\n'}, zero_first = {'x', 0x00, 'O', 'K'}, lower = {'o', 'k'};
  ExpectCmpStr({
      {"text in the middle", ok_line, "OK", 2, TRUE, Cat({Taken(ok_line), Idle(1994)}), 0},
      {"zero byte before the text", zero_first, "OK", 2, FALSE, Cat({Taken(zero_first), Idle(1996)}), 0},
      {"lower case", lower, "OK", 2, FALSE, Cat({Taken(lower), Idle(1998)}), 0},
      {"nothing came", {}, "OK", 2, FALSE, Idle(2000), 0},
      {"empty text, nothing came", {}, "", 2, TRUE, Idle(2000), 0},
  });
}

TEST(ReceiveTest, CmpStrPEndsEarlyOnlyAtTwoHundredFiftySixCharacters) {
  Bytes arriving(257, 'a');
  arriving[255] = 'O';
  arriving[256] = 'K';
  ExpectCmpStr({
      {"257 characters", arriving, "aO", 10, TRUE, Taken(Bytes(arriving.begin(), arriving.end() - 1)), 1},
  });
}

}  // namespace
