// The packet exchange over a scripted UART: the frames as they leave THR byte by byte, the judgement
// of the characters that come back, and the attempts that one command makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link.h"
#include "run_state.h"
#include "seam/port.h"
#include "settings.h"
#include "support/recording.h"
#include "support/scripted_uart.h"

namespace {

using support::RecordingPort;
using support::Bytes;
using support::RxChar;
using support::ScriptedUart;

// Drives the command sender against a UART whose replies are scripted and whose register accesses
// are logged. SendTACmd numbers and emits one frame, WaitForResponse turns the characters that
// come back into RP, and SendTACmdWait joins the two with retries and a sequence check. They share
// the globals sequence, RP and ROMData, so each test sets the state it depends on before the call.
// The assertions then compare whole frames, the reply record, the printed text and, where timing
// matters, the number of register reads and writes.
constexpr unsigned short kBase = 0x3E8;
// THR serves both directions: a write sends a character and a read takes a received one, so counts
// and log walks must test the write flag too. Writes to SCR transmit nothing; here they mark the
// length of a pause.
constexpr unsigned short THR = kBase + 0, LSR = kBase + 5, SCR = kBase + 7;

class PacketTest : public ::testing::Test {
 protected:
  PacketTest() : uart(port, kBase) {}
  void SetUp() override {
    ResetSettings();
    ResetRun();
    comport = kBase;
    support::InstallRecording(&port);
  }
  void TearDown() override { platform::Uninstall(); }

  // SendTACmdWait with its printed text.
  int Exchange(char cmd, const unsigned char* data, int datalen, int timeout, std::string* printed) {
    testing::internal::CaptureStdout();
    const int result = SendTACmdWait(cmd, data, datalen, timeout);
    *printed = testing::internal::GetCapturedStdout();
    return result;
  }

  // Looks at the fixture's own port. Tests that build a ScriptedPort have to count on that rig's
  // port instead.
  std::size_t Count(unsigned short address, bool write) const { return port.Count(address, write); }

  // Declared before uart because members are built in declaration order and uart is constructed
  // from port.
  RecordingPort port;
  ScriptedUart uart;
};

// --- Frames ---

TEST_F(PacketTest, FramesCarryCodeSequenceLengthDataAndCheckByte) {
  const unsigned char rate10[] = {0x0A};
  // A frame is code, number high and low, length high and low, data, check byte. The length counts
  // the whole frame, so it is 6 without data. The check byte brings the sum of all bytes to zero
  // modulo 256: for the first 'H', 0x48 + 0x01 + 0x06 = 0x4F, and 0x100 - 0x4F = 0xB1. A new
  // command raises the number before sending, and 65535 wraps to 0; a resend leaves it alone.
  struct Case {
    const char* name;
    unsigned short sequence_before;
    char cmd;
    const unsigned char* data;
    int datalen;
    int resend;
    Bytes frame;
    unsigned short sequence_after;
  } cases[] = {
      {"first 'H' of a run", 0, 'H', nullptr, 0, FALSE, {0x48, 0x00, 0x01, 0x00, 0x06, 0xB1}, 1},
      {"'B' for rate 10 as the second command", 1, 'B', rate10, 1, FALSE, {0x42, 0x00, 0x02, 0x00, 0x07, 0x0A, 0xAB}, 2},
      {"'R' numbered 0x0123", 0x0122, 'R', nullptr, 0, FALSE, {0x52, 0x01, 0x23, 0x00, 0x06, 0x84}, 0x0123},
      {"the command after 65535", 65535, 'H', nullptr, 0, FALSE, {0x48, 0x00, 0x00, 0x00, 0x06, 0xB2}, 0},
      {"a resend keeps the number", 1, 'H', nullptr, 0, TRUE, {0x48, 0x00, 0x01, 0x00, 0x06, 0xB1}, 1},
      {"any non-zero resend flag", 0x0123, 'R', nullptr, 0, 7, {0x52, 0x01, 0x23, 0x00, 0x06, 0x84}, 0x0123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own port and UART, so the frames and access counts below belong to this
    // case alone.
    support::ScriptedPort rig(kBase);
    sequence = c.sequence_before;
    SendTACmd(c.cmd, c.data, c.datalen, c.resend);
    EXPECT_EQ(rig.uart.Frames(), std::vector<Bytes>({c.frame}));
    EXPECT_EQ(sequence, c.sequence_after);
    // Each byte went out through the transmitter: a status read before every THR write.
    EXPECT_EQ(rig.port.Count(THR, true), c.frame.size());
    EXPECT_EQ(rig.port.Count(LSR, false), c.frame.size());
  }
}

// The record is sent as raw bytes, so Length, Location and Data must lie next to each other
// without gaps: 2 + 4 + 1024 = 1030, plus 6 of framing gives 1036, or 0x040C in the length field.
// The data starts at offset 11, after five header bytes and six of Length and Location.
TEST_F(PacketTest, TestBlockFrameIs1036BytesFromTheBlockRecord) {
  ROMData.Length[0] = 0x04;
  ROMData.Length[1] = 0x00;
  for (int i = 0; i < 4; i++) ROMData.Location[i] = static_cast<unsigned char>(i + 1);
  for (int i = 0; i < 1024; i++) ROMData.Data[i] = static_cast<unsigned char>(i % 256);
  memset(ROMData.Pad, 0x77, sizeof ROMData.Pad);

  SendTACmd('T', reinterpret_cast<const unsigned char*>(&ROMData), 1030, FALSE);
  ASSERT_EQ(uart.Frames().size(), 1u);
  const Bytes& f = uart.Frames()[0];
  ASSERT_EQ(f.size(), 1036u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 11),
            Bytes({0x54, 0x00, 0x01, 0x04, 0x0C, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04}));
  for (int i = 0; i < 1024; i++) ASSERT_EQ(f[11 + i], i % 256) << "data byte " << i;
  // The data is four runs of 0 to 255, whose sum is 0 modulo 256, so the check byte depends on the
  // first eleven bytes alone: they add up to 0x73, and 0x100 - 0x73 = 0x8D.
  EXPECT_EQ(f[1035], 0x8D);
  EXPECT_EQ(Count(THR, true), 1036u) << "nothing beyond the frame, the record's padding stays behind";
}

// --- Judging a reply ---

TEST_F(PacketTest, RepliesAreJudgedIntoTheReplyRecord) {
  // '#' marks a bad reply and '*' no reply; both leave the sequence bytes zero, whatever arrived.
  // A first character of zero is the subtle case: if the reply is short or its fourth byte is not
  // zero, it is judged as silence, but a complete one ending in zero is judged as bad. Characters
  // with a line error are skipped, so a good one after them can still complete the four.
  struct Case {
    const char* name;
    std::vector<RxChar> received;
    char response;
    unsigned char seq_hi, seq_lo;
    std::size_t left_waiting;
  } cases[] = {
      {"accepted", {{'K'}, {0x00}, {0x01}, {0x00}}, 'K', 0x00, 0x01, 0},
      {"resend wanted", {{'S'}, {0x12}, {0x34}, {0x00}}, 'S', 0x12, 0x34, 0},
      {"refused E", {{'E'}, {0xFF}, {0xFE}, {0x00}}, 'E', 0xFF, 0xFE, 0},
      {"refused U", {{'U'}, {0x00}, {0x00}, {0x00}}, 'U', 0x00, 0x00, 0},
      {"only four are read", {{'K'}, {0x00}, {0x01}, {0x00}, {'K'}}, 'K', 0x00, 0x01, 1},
      {"a character with a line error does not count",
       {{'K'}, {0x00}, {'?', 0x08}, {0x01}, {0x00}},
       'K', 0x00, 0x01, 0},
      {"three characters, then silence", {{'K'}, {0x00}, {0x01}}, '#', 0, 0, 0},
      {"one character", {{'K'}}, '#', 0, 0, 0},
      {"fourth byte not zero", {{'K'}, {0x00}, {0x01}, {0x07}}, '#', 0, 0, 0},
      {"unknown letter", {{'X'}, {0x00}, {0x01}, {0x00}}, '#', 0, 0, 0},
      {"lower-case letter", {{'k'}, {0x00}, {0x01}, {0x00}}, '#', 0, 0, 0},
      {"complete but zero-led", {{0x00}, {0x00}, {0x01}, {0x00}}, '#', 0, 0, 0},
      {"zero-led, fourth not zero", {{0x00}, {0x00}, {0x01}, {0x07}}, '*', 0, 0, 0},
      {"zero-led and short", {{0x00}, {'K'}}, '*', 0, 0, 0},
      {"silence", {}, '*', 0, 0, 0},
      {"only characters with line errors", {{'K', 0x04}, {0x00, 0x02}}, '*', 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::ScriptedPort rig(kBase);
    rig.Script(c.received);
    RP.Response = 'Q';  // the last exchange's judgement, which must all be rewritten
    RP.Sequence[0] = 0x5A;
    RP.Sequence[1] = 0xA5;
    RP.Terminator = 0x33;
    WaitForResponse(2);
    EXPECT_EQ(RP.Response, c.response);
    EXPECT_EQ(RP.Sequence[0], c.seq_hi);
    EXPECT_EQ(RP.Sequence[1], c.seq_lo);
    // Zero even where the fourth character was 0x07, so a rejected terminator cannot be read back
    // from the record.
    EXPECT_EQ(RP.Terminator, 0);
    EXPECT_EQ(rig.uart.Waiting(), c.left_waiting);
  }
}

// --- Carrying a command through ---

TEST_F(PacketTest, AnAnswerEndsTheCommandAfterOneFrame) {
  // The result tells whether the sequence check passed, not whether the command was accepted: 'E'
  // and 'U' with the right number still give TRUE, so a caller has to look at RP.Response as well.
  // The reply 0x01 0x01 differs from the expected number in its high byte alone, which shows that
  // both bytes are compared.
  struct Case {
    Bytes reply;
    char response;
    int result;
    const char* printed;
  } cases[] = {
      {{'K', 0x00, 0x01, 0x00}, 'K', TRUE, ""},
      {{'E', 0x00, 0x01, 0x00}, 'E', TRUE, ""},
      {{'U', 0x00, 0x01, 0x00}, 'U', TRUE, ""},
      {{'K', 0x00, 0x02, 0x00}, 'K', FALSE, "ERROR - Command/Response out of sequence !!!!!\n\n"},
      {{'E', 0x01, 0x01, 0x00}, 'E', FALSE, "ERROR - Command/Response out of sequence !!!!!\n\n"},
      {{}, '*', TRUE, ""},  // silence: no sequence check
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.response) + (c.result == TRUE ? " TRUE" : " FALSE"));
    sequence = 0;
    port.ClearLog();
    ScriptedUart peer(port, kBase);
    // The second reply is bait: a needless second frame would be answered by it and show up in the
    // frame count.
    peer.AnswerFrames({c.reply, {'K', 0x00, 0x01, 0x00}});
    std::string printed;
    EXPECT_EQ(Exchange('H', nullptr, 0, 3, &printed), c.result);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(RP.Response, c.response);
    ASSERT_EQ(peer.Frames().size(), 1u);
    EXPECT_EQ(peer.Frames()[0], Bytes({0x48, 0x00, 0x01, 0x00, 0x06, 0xB1}));
    EXPECT_EQ(sequence, 1);
    EXPECT_EQ(Count(SCR, true), 0u) << "no pause";
  }
}

// The command goes out as 0x0011 but the reply carries 0x0010, the number before it. That fails
// for an ordinary command, and the reply stays readable for the caller.
TEST_F(PacketTest, AWrongSequenceNumberKeepsTheReplyInTheRecord) {
  sequence = 0x0010;
  uart.AnswerFrames({{'K', 0x00, 0x10, 0x00}});
  std::string printed;
  EXPECT_EQ(Exchange('D', nullptr, 0, 5, &printed), FALSE);
  EXPECT_EQ(printed, "ERROR - Command/Response out of sequence !!!!!\n\n");
  EXPECT_EQ(RP.Response, 'K');
  EXPECT_EQ(RP.Sequence[0], 0x00);
  EXPECT_EQ(RP.Sequence[1], 0x10);
  EXPECT_EQ(sequence, 0x0011);
}

// Five frames is the limit for one command, so the 'K' scripted sixth is never reached. The call
// ends with 'S' in the record and still returns TRUE when the fifth reply carries number 8,
// because running out of attempts is not reported through the result.
TEST_F(PacketTest, FiveResendRequestsGiveFiveIdenticalFramesThenTheSequenceCheck) {
  const unsigned char rate[] = {0x05};
  struct Case {
    unsigned char last_seq_lo;  // sequence number in the fifth 'S'
    int result;
    const char* printed;
  } cases[] = {{0x08, TRUE, ""}, {0x07, FALSE, "ERROR - Command/Response out of sequence !!!!!\n\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.last_seq_lo});
    sequence = 7;
    port.ClearLog();
    ScriptedUart peer(port, kBase);
    const Bytes s = {'S', 0x00, 0x08, 0x00};
    peer.AnswerFrames({s, s, s, s, {'S', 0x00, c.last_seq_lo, 0x00}, {'K', 0x00, 0x08, 0x00}});
    std::string printed;
    EXPECT_EQ(Exchange('B', rate, 1, 4, &printed), c.result);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(RP.Response, 'S');
    const Bytes frame = {0x42, 0x00, 0x08, 0x00, 0x07, 0x05, 0xAA};
    ASSERT_EQ(peer.Frames().size(), 5u);
    for (const Bytes& f : peer.Frames()) EXPECT_EQ(f, frame);
    EXPECT_EQ(sequence, 8);
    EXPECT_EQ(Count(SCR, true), 0u) << "a resend follows at once";
  }
}

// Raising 0x41FF carries into the high byte and gives 0x4200. If the second attempt counted as a
// new command it would go out as 0x4201, and the reply would no longer match.
TEST_F(PacketTest, AResendAfterSRepeatsTheFrameByteForByte) {
  sequence = 0x41FF;
  uart.AnswerFrames({{'S', 0x42, 0x00, 0x00}, {'K', 0x42, 0x00, 0x00}});
  std::string printed;
  EXPECT_EQ(Exchange('R', nullptr, 0, 5, &printed), TRUE);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(RP.Response, 'K');
  const Bytes frame = {0x52, 0x42, 0x00, 0x00, 0x06, 0x66};
  EXPECT_EQ(uart.Frames(), std::vector<Bytes>({frame, frame}));
}

TEST_F(PacketTest, ABadReplyGivesAPauseADrainAndAnotherAttempt) {
  // The garbled reply leaves a stray character behind: only a drain keeps it out of the next reply.
  uart.AnswerFrames({{'K', 0x00, 0x01, 0x07, 'z'}, {'K', 0x00, 0x01, 0x00}});
  std::string printed;
  EXPECT_EQ(Exchange('H', nullptr, 0, 2, &printed), TRUE);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(RP.Response, 'K');
  const Bytes frame = {0x48, 0x00, 0x01, 0x00, 0x06, 0xB1};
  EXPECT_EQ(uart.Frames(), std::vector<Bytes>({frame, frame}));

  // After the garbled reply: the pause, then only status and receive reads (the drain takes the
  // stray character) up to the next frame.
  const auto& log = port.Log();
  // Skips to the end of the bad reply: six THR writes are the first frame, and four THR reads are
  // the characters judged. What follows, up to the next THR write, is the recovery between the
  // attempts.
  std::size_t i = 0;
  for (int n = 0; n < 6 && i < log.size(); i++) n += (log[i].address == THR && log[i].write) ? 1 : 0;
  for (int n = 0; n < 4 && i < log.size(); i++) n += (log[i].address == THR && !log[i].write) ? 1 : 0;
  std::size_t pause = 0, before_pause = 0, pause_after_drain = 0;
  std::vector<RecordingPort::Access> drain;
  for (; i < log.size() && !(log[i].address == THR && log[i].write); i++) {
    if (log[i].address == SCR && log[i].write) {
      pause++;
      pause_after_drain += drain.empty() ? 0 : 1;
    } else if (pause > 0) {
      drain.push_back(log[i]);
    } else {
      before_pause++;
    }
  }
  EXPECT_EQ(pause, 1500000u);
  EXPECT_EQ(before_pause, 0u);
  EXPECT_EQ(pause_after_drain, 0u);
  // Drain after the pause: the stray 'z', the wait for another, nothing; the attempt's own drain:
  // nothing; then THRE for the first byte.
  std::vector<RecordingPort::Access> expected = {{LSR, false, 0x61}, {THR, false, 'z'}};
  // Status 0x60 means an empty transmitter and no character waiting; 0x61 above adds the
  // data-ready bit for the 'z'. The last of these reads belongs to the next frame, since the loop
  // above stops at its first THR write.
  for (int n = 0; n < 21; n++) expected.push_back({LSR, false, 0x60});
  expected.push_back({LSR, false, 0x60});
  expected.push_back({LSR, false, 0x60});
  EXPECT_EQ(drain, expected);
}

// A bad reply is retried up to five frames in all, and the good sixth reply stays unused. The
// result is TRUE with '#' in the record: the zeroed sequence bytes do not match number 1, yet no
// sequence error is printed.
TEST_F(PacketTest, FiveBadRepliesCostFiveFramesAndFivePauses) {
  const Bytes garbled = {'X', 0x00, 0x01, 0x00};
  uart.AnswerFrames({garbled, garbled, garbled, garbled, garbled, {'K', 0x00, 0x01, 0x00}});
  std::string printed;
  EXPECT_EQ(Exchange('H', nullptr, 0, 2, &printed), TRUE);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(RP.Response, '#');
  EXPECT_EQ(RP.Sequence[0], 0);
  EXPECT_EQ(RP.Sequence[1], 0);
  const Bytes frame = {0x48, 0x00, 0x01, 0x00, 0x06, 0xB1};
  EXPECT_EQ(uart.Frames(), std::vector<Bytes>(5, frame));
  EXPECT_EQ(Count(SCR, true), 5u * 1500000u);
  // The fifth pause is followed by its drain as well.
  const auto& log = port.Log();
  ASSERT_FALSE(log.empty());
  // A status read as the last access shows that the call did not return straight from the pause,
  // so late characters are cleared before the next command.
  EXPECT_EQ(log.back(), (RecordingPort::Access{LSR, false, 0x60}));
}

// Unlike a bad reply, silence is not retried. A timeout of 3 allows 3000 status reads, 1000 to the
// unit, which makes 3007 with the drain and the six frame bytes.
TEST_F(PacketTest, SilenceCostsOneFrameAndOneTimeOut) {
  sequence = 99;
  std::string printed;
  EXPECT_EQ(Exchange('R', nullptr, 0, 3, &printed), TRUE);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(RP.Response, '*');
  EXPECT_EQ(uart.Frames().size(), 1u);
  // One drain status read, six THRE reads, the whole budget of 3 poll units.
  EXPECT_EQ(Count(LSR, false), 1u + 6u + 3000u);
  EXPECT_EQ(Count(SCR, true), 0u);
}

// 'P' takes a new number like other commands, but its reply must carry the number one lower. The
// subtraction has to wrap in 16 bits: after 65535 the frame is numbered 0 and the expected reply
// is 0xFFFF. A reply with the frame's own number fails, with a message of its own.
TEST_F(PacketTest, APreviousCommandReplyCarriesTheNumberBeforeIt) {
  struct Case {
    const char* name;
    unsigned short sequence_before;
    Bytes frame;
    Bytes reply;
    int result;
    const char* printed;
  } cases[] = {
      {"across the wrap", 65535, {0x50, 0x00, 0x00, 0x00, 0x06, 0xAA}, {'K', 0xFF, 0xFF, 0x00}, TRUE, ""},
      {"across the wrap, answered with its own number",
       65535,
       {0x50, 0x00, 0x00, 0x00, 0x06, 0xAA},
       {'K', 0x00, 0x00, 0x00},
       FALSE,
       "ERROR - Previous command out of sequence !!!!!\n\n"},
      {"no wrap", 0x1233, {0x50, 0x12, 0x34, 0x00, 0x06, 0x64}, {'E', 0x12, 0x33, 0x00}, TRUE, ""},
      {"no wrap, answered with its own number",
       0x1233,
       {0x50, 0x12, 0x34, 0x00, 0x06, 0x64},
       {'K', 0x12, 0x34, 0x00},
       FALSE,
       "ERROR - Previous command out of sequence !!!!!\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sequence = c.sequence_before;
    port.ClearLog();
    ScriptedUart peer(port, kBase);
    peer.AnswerFrames({c.reply});
    std::string printed;
    EXPECT_EQ(Exchange('P', nullptr, 0, 3, &printed), c.result);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(RP.Response, static_cast<char>(c.reply[0]));
    EXPECT_EQ(peer.Frames(), std::vector<Bytes>({c.frame}));
  }
}

}  // namespace
