// The line trace's decoder, fed register accesses as the serial driver makes them: which lines a
// frame, a reply, AT text, a wait, a drain, a receive error, a rate change, a break and the modem
// lines give; and the driver itself on the UART model, for a receive error while a frame goes out.
// Whole runs through the seam are checked against the simulator's log elsewhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "link.h"
#include "observe/trace.h"
#include "protocol.h"
#include "seam/port.h"
#include "serial.h"
#include "settings.h"
#include "uart/uart.h"
#include "uart/uart_model.h"
#include "support/bytes.h"
#include "support/frame_cutter.h"

namespace {

using support::Bytes;

constexpr std::uint8_t kIdle = UART_LSR_THRE | UART_LSR_TEMT;

// A trace's lines, without their time stamps.
std::vector<std::string> WithoutTimes(const std::string& all) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    const std::string line = all.substr(start, end - start);
    lines.push_back(line.substr(line.find(' ', line.find_first_not_of(' ')) + 1));
    start = end + 1;
  }
  return lines;
}

// Feeds a trace as the driver's accesses would, one microsecond each, and collects its lines.
class Accesses {
 public:
  Accesses() {
    out_ = open_memstream(&text_, &size_);
    trace_ = std::make_unique<observe::LineTrace>(out_, [this] { return now_us_ * 1000; });
  }
  ~Accesses() {
    trace_.reset();
    std::fclose(out_);
    std::free(text_);
  }

  void Read(unsigned offset, std::uint8_t value) {
    now_us_++;
    trace_->Read(offset, value);
  }
  void Write(unsigned offset, std::uint8_t value) {
    now_us_++;
    trace_->Wrote(offset, value);
  }

  // PutCharP: THRE seen, the character written.
  void Send(const Bytes& bytes) {
    for (const std::uint8_t b : bytes) {
      Read(UART_LSR, kIdle);
      Write(UART_TX, b);
    }
  }
  void SendText(const std::string& s) { Send(Bytes(s.begin(), s.end())); }
  // A frame with its sequence number, data and a right check byte (or a wrong one).
  void SendFrame(char code, unsigned sequence, const Bytes& data = {}, bool right_check = true) {
    const std::size_t length = data.size() + 6;
    Bytes f = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(sequence >> 8),
               static_cast<std::uint8_t>(sequence & 0xFF), static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length & 0xFF)};
    f.insert(f.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t b : f) sum += b;
    f.push_back(static_cast<std::uint8_t>((0x100 - (sum & 0xFF) + (right_check ? 0 : 1)) & 0xFF));
    Send(f);
  }
  // Characters as GetStrP or FlushP takes them: a status read that shows DR (and errors), then RBR.
  void Arrive(const Bytes& bytes, std::uint8_t errors = 0) {
    for (const std::uint8_t b : bytes) {
      Read(UART_LSR, kIdle | UART_LSR_DR | errors);
      Read(UART_RX, b);
    }
  }
  void Poll(std::uint64_t reads) {
    for (std::uint64_t i = 0; i < reads; i++) Read(UART_LSR, kIdle);
  }
  void Delay(int units) {
    for (int i = 0; i < units * 1500; i++) Write(UART_SCR, 0x55);
  }
  void SetDivisor(std::uint16_t divisor) {
    Write(UART_LCR, 0x83);
    Write(UART_DLL, static_cast<std::uint8_t>(divisor & 0xFF));
    Write(UART_DLM, static_cast<std::uint8_t>(divisor >> 8));
    Write(UART_LCR, 0x03);
  }

  // The lines so far, without their time stamps.
  std::vector<std::string> Events() {
    trace_->Finish();
    return WithoutTimes(std::string(text_, size_));
  }
  // The text written so far, with nothing pending written out.
  std::string Written() {
    std::fflush(out_);
    return std::string(text_, size_);
  }
  // The whole text, time stamps included.
  std::string Text() {
    trace_->Finish();
    return std::string(text_, size_);
  }

  observe::LineTrace& trace() { return *trace_; }

 private:
  std::FILE* out_ = nullptr;
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t now_us_ = 0;
  std::unique_ptr<observe::LineTrace> trace_;
};

using Lines = std::vector<std::string>;

TEST(TraceFrames, FramesAreDecodedWithTheirFieldsAndCheckByte) {
  Accesses a;
  a.SendFrame('H', 1);
  a.Arrive({'K', 0x00, 0x01, 0x00});
  a.SendFrame('B', 2, {10});
  a.Arrive({'K', 0x00, 0x02, 0x00});
  Bytes payload = {0x04, 0x00, 0x00, 0x00, 0x2C, 0x00};
  payload.resize(6 + 1024, 0xA5);
  a.SendFrame('D', 0x1234, payload, false);
  a.Arrive({'S', 0x12, 0x34, 0x00});
  a.SendFrame('D', 0x1234, payload);
  a.Arrive({'K', 0x12, 0x34, 0x00});
  EXPECT_EQ(a.Events(), (Lines{
                            "PC>TA frame 'H' seq 1 len 6 check 0xB1 ok",
                            "TA>PC reply 'K' seq 1",
                            "PC>TA frame 'B' seq 2 len 7 rate index 10 check 0xAB ok",
                            "TA>PC reply 'K' seq 2",
                            "PC>TA frame 'D' seq 4660 len 1036 Location 0x00002C00 Length 1024 check 0x37 BAD "
                            "(0x36 would be right)",
                            "TA>PC reply 'S' seq 4660",
                            "PC>TA frame 'D' seq 4660 len 1036 Location 0x00002C00 Length 1024 check 0x36 ok (resend)",
                            "TA>PC reply 'K' seq 4660",
                        }));
}

TEST(TraceFrames, TheTimeIsThatOfTheFirstByteWithSixDecimals) {
  Accesses a;
  a.Delay(1000);  // 1.5 s of delay writes
  a.SendFrame('H', 1);
  const std::string text = a.Text();
  EXPECT_EQ(text, "    1.500002 PC>TA frame 'H' seq 1 len 6 check 0xB1 ok\n");
}

TEST(TraceReplies, RepliesThatAreNotRightAreShownRawWithWhatTheWaitCost) {
  struct Case {
    const char* name;
    Bytes reply;
    std::uint64_t polls;  // status reads after the reply's characters
    std::string line;
  };
  const Case cases[] = {
      {"silence", {}, 2000 * 1000, "TA>PC no reply after 2000 poll units"},
      {"three characters", {'K', 0x00, 0x01}, 5000 * 1000, "TA>PC short reply after 5000 poll units: 4B 00 01"},
      {"a fourth byte not zero", {'K', 0x00, 0x01, 0x07}, 10, "TA>PC garbled reply 4B 00 01 07"},
      {"an unknown code", {'X', 0x00, 0x01, 0x00}, 10, "TA>PC garbled reply 58 00 01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accesses a;
    a.SendFrame('H', 1);
    a.Arrive(c.reply);
    a.Poll(c.polls);
    a.Delay(1);  // the pause after a bad reply, or the reset after none, ends the wait
    EXPECT_EQ(a.Events(), (Lines{"PC>TA frame 'H' seq 1 len 6 check 0xB1 ok", c.line}));
  }
}

TEST(TraceReplies, CharactersBeyondTheReplyAreThrownAwayByTheNextDrain) {
  Accesses a;
  a.SendFrame('H', 1);
  a.Arrive({'K', 0x00, 0x01, 0x00});
  a.Poll(3);
  a.Arrive({'K', 0x00, 0x01});  // an echo of the reply, taken by the drain before the next frame
  a.Read(UART_LSR, kIdle);
  a.SendFrame('H', 2);
  EXPECT_EQ(a.Events(), (Lines{
                            "PC>TA frame 'H' seq 1 len 6 check 0xB1 ok",
                            "TA>PC reply 'K' seq 1",
                            "TA>PC thrown away by a drain: 3 bytes 4B 00 01",
                            "PC>TA frame 'H' seq 2 len 6 check 0xB0 ok",
                        }));
}

TEST(TraceReplies, ACharacterWithAnErrorIsNotPartOfTheReplyAndFollowsItOnItsOwnLine) {
  Accesses a;
  a.SendFrame('H', 1);
  a.Arrive({'K', 0x00});
  a.Arrive({0x01}, UART_LSR_FE);
  a.Arrive({0x00});
  a.Arrive({0x00}, UART_LSR_OE | UART_LSR_PE);
  a.Poll(5000 * 1000);
  a.Delay(1);
  EXPECT_EQ(a.Events(), (Lines{
                            "PC>TA frame 'H' seq 1 len 6 check 0xB1 ok",
                            "TA>PC short reply after 5000 poll units: 4B 00 00",
                            "TA>PC receive error: framing, byte 0x01",
                            "TA>PC receive error: overrun, parity, byte 0x00",
                        }));
}

// A status read clears the error bits, so the read that finally finds a character may show none
// of its errors: the wait for THRE while a frame goes out, or a drain's wait for the next
// character, saw them first. The error is still told, once, beside the group the character came in.
TEST(TraceReplies, ErrorsShownBeforeTheReadThatTakesTheCharacterAreStillTold) {
  struct Case {
    const char* name;
    void (*accesses)(Accesses&);
    Lines lines;
  };
  const Case cases[] = {
      {"shown while the frame goes out: the program keeps the character",
       [](Accesses& a) {
         a.Send({'H', 0x00, 0x0E});
         a.Read(UART_LSR, kIdle | UART_LSR_DR | UART_LSR_FE);  // the wait for THRE sees it
         a.Send({0x00, 0x06, 0xA4});
         a.Arrive({0x00, 'K', 0x00, 0x0E});
       },
       {"PC>TA frame 'H' seq 14 len 6 check 0xA4 ok", "TA>PC garbled reply 00 4B 00 0E",
        "TA>PC receive error: framing, byte 0x00, shown by an earlier status read: kept as good"}},
      {"shown by a drain's wait for the next character",
       [](Accesses& a) {
         a.SendFrame('H', 1);
         a.Arrive({'K', 0x00, 0x01, 0x00});
         a.Poll(3);
         a.Arrive({'a'});
         a.Poll(5);
         a.Read(UART_LSR, kIdle | UART_LSR_DR | UART_LSR_PE);  // the wait ends at the character
         a.Arrive({'b'});
         a.Arrive({'c'});
         a.Poll(21);
         a.SendFrame('H', 2);
       },
       {"PC>TA frame 'H' seq 1 len 6 check 0xB1 ok", "TA>PC reply 'K' seq 1",
        "TA>PC thrown away by a drain: 2 bytes 61 63", "TA>PC receive error: parity, byte 0x62",
        "PC>TA frame 'H' seq 2 len 6 check 0xB0 ok"}},
      {"shown, then another character came over it before it was read",
       [](Accesses& a) {
         a.Send({'H', 0x00, 0x0E});
         a.Read(UART_LSR, kIdle | UART_LSR_DR | UART_LSR_BI);
         a.Read(UART_LSR, kIdle | UART_LSR_DR | UART_LSR_OE);
         a.Send({0x00, 0x06, 0xA4});
         a.Arrive({'K', 0x00, 0x0E, 0x00});
       },
       {"PC>TA frame 'H' seq 14 len 6 check 0xA4 ok", "TA>PC reply 'K' seq 14",
        "TA>PC receive error: break, a byte that was never read",
        "TA>PC receive error: overrun, byte 0x4B, shown by an earlier status read: kept as good"}},
      {"shown, and nobody read the character before the end",
       [](Accesses& a) {
         a.SendFrame('H', 1);
         a.Read(UART_LSR, kIdle | UART_LSR_DR | UART_LSR_FE);
         a.Poll(10);
       },
       {"PC>TA frame 'H' seq 1 len 6 check 0xB1 ok", "TA>PC no reply after 0 poll units",
        "TA>PC receive error: framing, a byte that was never read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accesses a;
    c.accesses(a);
    EXPECT_EQ(a.Events(), c.lines);
  }
}

// A TA behind the UART model that answers every whole frame with 'K' and its sequence number two
// character times after its last byte; its line hands the UART one receive error (byte 0 with FE,
// as a browser's port reports a framing error) once `error_after` bytes of the first frame are out.
class ErrorWhileSendingLine : public platform::LineSide {
 public:
  explicit ErrorWhileSendingLine(std::size_t error_after) : error_after_(error_after) {}
  void Transmit(platform::UartModel& uart, std::uint8_t byte, std::uint64_t at_ns) override {
    if (++sent_ == error_after_) due_.push_back({0x00, UART_LSR_FE, at_ns + uart.CharTimeNs()});
    if (!cutter_.Add(byte)) return;
    const std::uint64_t t = at_ns + 3 * uart.CharTimeNs();
    const Bytes reply = {'K', cutter_.frame()[1], cutter_.frame()[2], 0x00};
    for (std::size_t i = 0; i < reply.size(); i++) due_.push_back({reply[i], 0, t + i * uart.CharTimeNs()});
  }
  void Break(platform::UartModel&, bool, std::uint64_t) override {}
  void Modem(platform::UartModel&, bool, bool, std::uint64_t) override {}
  void Divisor(platform::UartModel&, std::uint16_t, std::uint64_t) override {}
  std::uint64_t Advance(platform::UartModel& uart, std::uint64_t now_ns) override {
    while (next_ < due_.size() && due_[next_].at_ns <= now_ns) {
      uart.Receive(due_[next_].byte, due_[next_].errors);
      next_++;
    }
    return next_ < due_.size() ? due_[next_].at_ns : platform::kNever;
  }

 private:
  struct Due {
    std::uint8_t byte, errors;
    std::uint64_t at_ns;
  };
  const std::size_t error_after_;
  std::size_t sent_ = 0;
  support::FrameCutter cutter_;
  std::vector<Due> due_;
  std::size_t next_ = 0;
};

// The wait for THRE while the frame goes out reads the status that shows the error, and so clears
// it; the reply's read then finds the character clean, and the program keeps it (its reply begins
// with a zero: no reply). The trace tells the error all the same, once, beside that reply.
TEST(TraceOfTheDriver, AReceiveErrorWhileAFrameGoesOutIsToldBesideTheReply) {
  ErrorWhileSendingLine line(3);
  platform::UartModel uart(&line);
  platform::InstallModel(&uart);
  ResetSettings();
  comport = 0x2F8;
  comnum = 2;
  baudrate = 10;
  ASSERT_EQ(OpenComP(), TRUE);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  {
    observe::LineTrace trace(out, [&uart] { return uart.NowNs(); });
    platform::InstallTap(&trace);
    sequence = 13;
    SendTACmd(CMD_HELLO, nullptr, 0, FALSE);
    WaitForResponse(2);
    platform::InstallTap(nullptr);
  }
  std::fclose(out);
  const std::string all(text, size);
  std::free(text);
  platform::Uninstall();

  EXPECT_EQ(RP.Response, NO_REPLY);
  EXPECT_EQ(WithoutTimes(all), (Lines{
                                   "PC>TA frame 'H' seq 14 len 6 check 0xA4 ok",
                                   "TA>PC garbled reply 00 4B 00 0E",
                                   "TA>PC receive error: framing, byte 0x00, shown by an earlier status read: kept as good",
                               }));
}

TEST(TraceText, AtCommandsAndAnswersAreTextWithControlCharactersEscaped) {
  Accesses a;
  // The probe: a pause, 'A', a pause, 'T', CR; then the answer within the budget.
  a.Delay(100);
  a.SendText("A");
  a.Delay(100);
  a.SendText("T\r");
  a.Poll(10);
  a.Arrive({'A', 'T', '\r', '\r', '\n', 'O', 'K', '\r', '\n', 0x07, '"'});
  a.Poll(500 * 1000);
  // "AT!Z=5" has no carriage return: the long pause after it ends it.
  a.Delay(100);
  a.SendText("AT!Z=5");
  a.Delay(5000);
  a.Delay(100);
  a.SendText("A");
  a.Delay(100);
  a.SendText("T\r");
  a.Poll(1000 * 1000);
  a.Delay(100);
  EXPECT_EQ(a.Events(), (Lines{
                            "PC>TA text \"AT\\r\"",
                            "TA>PC text \"AT\\r\\r\\nOK\\r\\n\\x07\\\"\"",
                            "PC>TA text \"AT!Z=5\"",
                            "PC>TA text \"AT\\r\"",
                            "TA>PC no reply after 1000 poll units",
                        }));
}

TEST(TraceText, PutStrPWritesBetweenCharactersDoNotEndTheTextOrCountAsAWait) {
  Accesses a;
  for (const char c : std::string("AT*SF\r")) {
    a.Poll(600);  // a character time at 19200 bit/s spent waiting for THRE
    a.Send({static_cast<std::uint8_t>(c)});
    a.Write(UART_SCR, 0x00);
  }
  a.Poll(1000 * 1000);
  a.Delay(1000);
  EXPECT_EQ(a.Events(), (Lines{"PC>TA text \"AT*SF\\r\"", "TA>PC no reply after 1000 poll units"}));
}

TEST(TraceLine, RateChangesBreaksAndModemLinesAreShownWhenTheyChange) {
  Accesses a;
  a.Write(UART_MCR, 0x03);
  a.SetDivisor(6);
  a.SetDivisor(6);  // the same divisor again: nothing changes on the line
  a.Write(UART_MCR, 0x02);
  a.Write(UART_MCR, 0x02);
  a.Write(UART_MCR, 0x03);
  a.SetDivisor(384);
  a.Write(UART_LCR, 0x43);
  a.Delay(5);
  a.Write(UART_LCR, 0x03);
  a.SetDivisor(3);
  a.SetDivisor(7);  // a divisor outside the rate table
  EXPECT_EQ(a.Events(), (Lines{
                            "PC>TA DTR on RTS on",
                            "PC    rate 19200 bit/s (divisor 6)",
                            "PC>TA DTR off RTS on",
                            "PC>TA DTR on RTS on",
                            "PC    rate 300 bit/s (divisor 384)",
                            "PC>TA break 7.501 ms",
                            "PC    rate 38400 bit/s (divisor 3)",
                            "PC    rate 16457.1 bit/s (divisor 7)",
                        }));
}

TEST(TraceLine, NotesAndStallsCarryTheirTime) {
  Accesses a;
  a.trace().Note("port /dev/ttyUSB0, driver usbserial");
  a.Delay(1);
  a.trace().Stall(2500000);
  a.trace().Finish();
  EXPECT_EQ(a.Text(),
            "    0.000000 PC    port /dev/ttyUSB0, driver usbserial\n"
            "    0.001500 PC    stall: 2.500 ms of silence between characters sent back to back\n");
}

// A stall is found while its frame is still going out: its line comes after the frame's, which
// began before it, and before the reply's.
TEST(TraceLine, AStallFollowsTheFrameItBrokeAndPrecedesTheReply) {
  Accesses a;
  a.Send({'H', 0x00, 0x01});
  a.trace().Stall(2000000);  // at 0.000006, after the frame's first three characters
  a.Send({0x00, 0x06, 0xB1});
  a.Poll(100);
  a.Arrive({'K', 0x00, 0x01, 0x00});
  EXPECT_EQ(a.Text(),
            "    0.000002 PC>TA frame 'H' seq 1 len 6 check 0xB1 ok\n"
            "    0.000006 PC    stall: 2.000 ms of silence between characters sent back to back\n"
            "    0.000114 TA>PC reply 'K' seq 1\n");
}

// Before the program prints a message, the wait it gave up is written: the "no reply" line comes
// before the message that it explains, not at the next access.
TEST(TraceLine, SyncWritesTheWaitThatEndedWithoutAReply) {
  Accesses a;
  a.SendFrame('R', 7);
  a.Poll(5000 * 1000);
  a.trace().Sync();
  const std::string before_message = a.Written();
  EXPECT_EQ(before_message,
            "    0.000002 PC>TA frame 'R' seq 7 len 6 check 0xA1 ok\n"
            "    5.000012 TA>PC no reply after 5000 poll units\n");
  a.Write(UART_LCR, 0x83);  // the program goes on: nothing more about that wait
  a.trace().Finish();
  EXPECT_EQ(a.Text(), before_message);
}

TEST(TraceFrames, AFlashGivesALinePerFrameNotPerByte) {
  Accesses a;
  Bytes payload(6 + 1024, 0x5A);
  for (unsigned seq = 1; seq <= 300; seq++) {
    a.SendFrame('D', seq, payload);
    a.Poll(100);
    a.Arrive({'K', static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq & 0xFF), 0x00});
  }
  const Lines lines = a.Events();
  ASSERT_EQ(lines.size(), 600u);
  EXPECT_EQ(lines[598], "PC>TA frame 'D' seq 300 len 1036 Location 0x5A5A5A5A Length 23130 check 0x63 ok");
  EXPECT_EQ(lines[599], "TA>PC reply 'K' seq 300");
}

}  // namespace
