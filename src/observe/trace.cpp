#include "observe/trace.h"

#include <cerrno>
#include <cinttypes>
#include <utility>

#include "uart/rates.h"
#include "uart/uart.h"
#include "protocol.h"
#include "text/printable.h"

namespace observe {

namespace {

// Delay writes (scratch register) without a character sent that end an AT text without a carriage
// return ("AT!Z=5" is followed by a long pause): a second.
constexpr std::uint64_t kTextPause = 1000000;
constexpr std::size_t kShownBytes = 16;     // bytes shown of a group that is printed raw

// The three labels are equally wide, so that the events line up in a column.
const char kPc[] = "PC   ";
const char kPcToTa[] = "PC>TA";
const char kTaToPc[] = "TA>PC";

// A number of two bytes, high byte first, at `at`.
unsigned Word(const std::uint8_t* at) { return static_cast<unsigned>(at[0] << 8 | at[1]); }

// The apostrophe is shown as 0x27, since within quotes it would be hard to read.
std::string Code(std::uint8_t c) {
  char buf[8];
  if (c >= 0x20 && c < 0x7F && c != '\'') {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  } else {
    std::snprintf(buf, sizeof buf, "0x%02X", c);
  }
  return buf;
}

// Seventeen bytes print as sixteen and an ellipsis.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size() && i < kShownBytes; i++) {
    std::snprintf(buf, sizeof buf, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    s += buf;
  }
  if (bytes.size() > kShownBytes) s += " ...";
  return s;
}

// Text as a C string literal would show it: control characters, quotes and backslashes escaped.
std::string Quoted(const std::vector<std::uint8_t>& bytes) {
  std::string s = "\"";
  for (const std::uint8_t c : bytes) {
    switch (c) {
      case '\r':
        s += "\\r";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\t':
        s += "\\t";
        break;
      case '"':
      case '\\':
        s += '\\';
        s += static_cast<char>(c);
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          s += static_cast<char>(c);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          s += buf;
        }
    }
  }
  return s + "\"";
}

// Several bits can be set at once: overrun with framing gives "overrun, framing".
std::string ErrorNames(std::uint8_t errors) {
  std::string s;
  const std::pair<std::uint8_t, const char*> names[] = {
      {UART_LSR_OE, "overrun"}, {UART_LSR_PE, "parity"}, {UART_LSR_FE, "framing"}, {UART_LSR_BI, "break"}};
  for (const auto& n : names) {
    if (errors & n.first) s += (s.empty() ? "" : ", ") + std::string(n.second);
  }
  return s;
}

// Rounds down: fewer than POLL_UNIT reads show as 0 poll units.
std::string Polls(std::uint64_t reads) {
  return std::to_string(reads / POLL_UNIT) + " poll units";
}

}  // namespace

LineTrace::LineTrace(std::FILE* out, Clock clock, WriteError on_write_error)
    : out_(out), clock_(std::move(clock)), on_write_error_(std::move(on_write_error)) {}

// A failed write shows as the stream's error flag right after the call that wrote: errno is then
// still the write's.
void LineTrace::CheckWrite() {
  // A stream's error flag stays set, so without write_failed_ the callback would run again for
  // each later line.
  if (write_failed_ || !std::ferror(out_)) return;
  write_failed_ = true;
  if (on_write_error_) on_write_error_(errno);
}

// The output must still be open and the clock still callable here. After an earlier Finish nothing
// is pending, so no line comes twice.
LineTrace::~LineTrace() { Finish(); }

void LineTrace::Emit(std::uint64_t at_ns, const char* side, const std::string& text) {
  // A stall is told as it is found, while the frame it broke is still being sent: its line waits
  // for the first line that begins after it.
  std::size_t told = 0;
  // Stalls are held in the order they were found, so those due stand at the front. With a frame
  // begun at 5 s and a stall found at 6 s, the frame's line goes out first and the stall waits for
  // a line that begins at 6 s or later.
  while (told < stalls_.size() && stalls_[told].first <= at_ns) {
    Write(stalls_[told].first, kPc, stalls_[told].second);
    told++;
  }
  stalls_.erase(stalls_.begin(), stalls_.begin() + static_cast<std::ptrdiff_t>(told));
  Write(at_ns, side, text);
}

void LineTrace::Write(std::uint64_t at_ns, const char* side, const std::string& text) {
  // Time is cut to microseconds, not rounded: 1203456789 ns prints as 1.203456.
  std::fprintf(out_, "%5" PRIu64 ".%06" PRIu64 " %s %s\n", at_ns / 1000000000u, at_ns % 1000000000u / 1000u,
               side, text.c_str());
  CheckWrite();
}

void LineTrace::Read(unsigned offset, std::uint8_t value) {
  if (offset == UART_LSR) {
    lsr_reads_++;
    lsr_ = value;
    const std::uint8_t errors = value & UART_LSR_ERRORS;
    if (errors == 0) return;
    if (!(value & UART_LSR_DR)) {
      // Error bits without a character (an overrun noticed late): this read clears them.
      Receive(0, errors, Taken::kNone);
      return;
    }
    // Every status read clears the error bits, so the read that finds the character for the
    // program may show none of them: a wait for THRE while sending, or a drain's wait for the next
    // character, saw them first. They are kept for the character until it is read. Errors shown
    // again before that belong to a character that came over it unread: that one's are told when
    // the one that replaced it is read, so that a frame being sent is not broken off here.
    lost_errors_ |= rbr_errors_;
    rbr_errors_ = errors;
  } else if (offset == UART_RX && !platform::LatchSelected(lcr_, offset)) {
    // A character is taken only after a status read showed it; the program judges it by that read.
    if (!(lsr_ & UART_LSR_DR)) return;
    if (lost_errors_ != 0) Receive(0, lost_errors_, Taken::kLost);
    const std::uint8_t errors = rbr_errors_;
    lost_errors_ = rbr_errors_ = 0;
    Receive(value, errors, (lsr_ & UART_LSR_ERRORS) != 0 ? Taken::kDropped : Taken::kKept);
    lsr_ = 0;
  }
}

void LineTrace::Wrote(unsigned offset, std::uint8_t value) {
  EndOfWait();
  // While the divisor latch is selected, offsets 0 and 1 hold the divisor, and a write there must
  // not be taken for a character sent.
  if (latch_.Write(lcr_, offset, value)) return;
  switch (offset) {
    case UART_TX:
      Transmit(value);
      break;
    case UART_LCR:
      LineControl(value);
      break;
    case UART_MCR:
      ModemControl(value);
      break;
    case UART_SCR:
      scr_writes_since_tx_++;
      break;
    default:
      break;
  }
}

// The text names a device and its driver: shown as text, never as control characters.
void LineTrace::Note(const std::string& text) { Emit(clock_(), kPc, text::Printable(text)); }

void LineTrace::Stall(std::uint64_t ns) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "stall: %.3f ms of silence between characters sent back to back",
                static_cast<double>(ns) / 1e6);
  stalls_.emplace_back(clock_(), buf);
}

void LineTrace::Finish() {
  CloseSend();
  // Characters whose errors were shown and that nobody read before the end.
  for (const std::uint8_t errors : {lost_errors_, rbr_errors_}) {
    if (errors != 0) Receive(0, errors, Taken::kLost);
  }
  lost_errors_ = rbr_errors_ = 0;
  if (lsr_reads_ != 0 || rx_group_ != Group::kNone) EndOfWait();
  if (break_on_) {
    Emit(break_ns_, kPcToTa, "break, still on at the end");
    break_on_ = false;
  }
  WriteStalls();
  std::fflush(out_);
  CheckWrite();
}

void LineTrace::Sync() {
  // Unlike Finish, this leaves a half-sent group and a break open, because the run goes on.
  if (lsr_reads_ != 0 || rx_group_ != Group::kNone) EndOfWait();
  WriteStalls();
  std::fflush(out_);
  CheckWrite();
}

void LineTrace::WriteStalls() {
  // Uses Write, since Emit erases from the very list being walked here.
  for (const auto& stall : stalls_) Write(stall.first, kPc, stall.second);
  stalls_.clear();
}

void LineTrace::EndOfWait() {
  if (lsr_reads_ == 0 && rx_group_ == Group::kNone) return;  // the common case: a delay write
  if (rx_group_ != Group::kNone) {
    CloseReceive();
  } else if (tx_.empty()) {
    // With tx_ empty the status reads were a wait for the TA. During a send they fall between two
    // characters and say nothing about an answer.
    if (reply_due_) {
      Emit(clock_(), kTaToPc, "no reply after " + Polls(lsr_reads_));
      reply_due_ = false;
    } else if (last_sent_ == Sent::kText && !received_since_send_ && lsr_reads_ >= POLL_UNIT) {
      // Reached only after at least one whole poll unit of reads in which nothing came since the
      // text.
      Emit(clock_(), kTaToPc, "no reply after " + Polls(lsr_reads_));
      // Keeps a second wait after the same text from being told again.
      last_sent_ = Sent::kNothing;
    }
  }
  lsr_reads_ = 0;
}

void LineTrace::Transmit(std::uint8_t byte) {
  // A long pause ends text or raw bytes but not a frame, which goes by its length field and must
  // stay one group however slowly it is sent.
  if (!tx_.empty() && tx_kind_ != Sent::kFrame && scr_writes_since_tx_ >= kTextPause) CloseSend();
  if (tx_.empty()) {
    tx_ns_ = clock_();
    // The first byte decides for the whole group: a known command code begins a frame; anything
    // else is AT text before the first frame and raw bytes after it.
    tx_kind_ = KnownCommand(byte) ? Sent::kFrame : any_frame_ ? Sent::kRaw : Sent::kText;
    tx_length_ = 0;
    reply_due_ = false;
    received_since_send_ = false;
  }
  tx_.push_back(byte);
  scr_writes_since_tx_ = 0;
  if (tx_kind_ == Sent::kFrame) {
    if (tx_.size() == FRAME_HEAD) {
      // The length field counts the whole frame, check byte included: with 1036 here, the 1036th
      // byte closes the group.
      tx_length_ = Word(&tx_[FRAME_LENGTH]);
      if (tx_length_ <= FRAME_HEAD) tx_kind_ = Sent::kRaw;  // a length that delimits no frame
    }
    // Until the head is complete tx_length_ is 0, which the size of a group with a byte in it
    // cannot equal.
    if (tx_.size() == tx_length_) CloseSend();
  } else if (tx_kind_ == Sent::kText && byte == '\r') {
    CloseSend();
  }
}

std::string LineTrace::FrameText() const {
  char buf[160];
  // CloseSend calls this only with a complete head, so these fields are there to read.
  const std::uint8_t code = tx_[FRAME_CODE];
  const unsigned sequence = Word(&tx_[FRAME_SEQUENCE]);
  std::snprintf(buf, sizeof buf, "frame %s seq %u len %zu", Code(code).c_str(), sequence, tx_length_);
  std::string s = buf;
  const std::uint8_t* data = tx_.data() + FRAME_HEAD;
  const std::size_t data_bytes = tx_.size() > FRAME_HEAD ? tx_.size() - FRAME_HEAD : 0;
  // A frame cut short can end inside its payload header, so Location and Length are read only when
  // enough bytes came.
  if ((code == CMD_TEST || code == CMD_DATA) && data_bytes >= PAYLOAD_HEADER) {
    const std::uint8_t* at = data + PAYLOAD_LOCATION;
    // High byte first: 00 00 2C 00 gives 0x00002C00.
    const unsigned long location = static_cast<unsigned long>(Word(at)) << 16 | Word(at + 2);
    std::snprintf(buf, sizeof buf, " Location 0x%08lX Length %u", location, Word(data + PAYLOAD_LENGTH));
    s += buf;
  } else if (code == CMD_RATE && data_bytes >= 1) {
    s += " rate index " + std::to_string(data[0]);
  }
  if (tx_.size() < tx_length_) {
    std::snprintf(buf, sizeof buf, " cut short after %zu bytes", tx_.size());
    return s + buf;
  }
  // The check byte makes the sum of all bytes of the frame a multiple of 256.
  unsigned sum = 0;
  for (const std::uint8_t b : tx_) sum += b;
  const std::uint8_t check = tx_.back();
  if ((sum & 0xFF) == 0) {
    std::snprintf(buf, sizeof buf, " check 0x%02X ok", check);
  } else {
    // Check minus sum leaves the negated sum of the other bytes. If those add up to 0x1A6 and the
    // check is 0x5B, the sum is 0x201 and the right value comes out as 0x5A.
    std::snprintf(buf, sizeof buf, " check 0x%02X BAD (0x%02X would be right)", check,
                  static_cast<unsigned>((check - sum) & 0xFF));
  }
  s += buf;
  if (any_frame_ && code == last_code_ && sequence == last_sequence_) s += " (resend)";
  return s;
}

void LineTrace::CloseSend() {
  if (tx_.empty()) return;
  if (tx_kind_ == Sent::kFrame && tx_.size() < FRAME_HEAD) tx_kind_ = Sent::kRaw;  // not even a head
  switch (tx_kind_) {
    case Sent::kFrame:
      // FrameText compares with the frame before to mark a resend, so it must run before
      // last_code_ and last_sequence_ take the new values.
      Emit(tx_ns_, kPcToTa, FrameText());
      last_code_ = static_cast<char>(tx_[FRAME_CODE]);
      last_sequence_ = Word(&tx_[FRAME_SEQUENCE]);
      any_frame_ = true;
      reply_due_ = true;
      break;
    case Sent::kRaw:  // neither a frame nor AT text; the TA may still answer it
      Emit(tx_ns_, kPcToTa, "bytes " + Hex(tx_));
      reply_due_ = any_frame_;
      break;
    case Sent::kText:
    case Sent::kNothing:
      Emit(tx_ns_, kPcToTa, "text " + Quoted(tx_));
      break;
  }
  // Outlives the group, so that EndOfWait can still tell that a text went unanswered.
  last_sent_ = tx_kind_;
  tx_.clear();
  tx_kind_ = Sent::kNothing;
  tx_length_ = 0;
}

void LineTrace::Receive(std::uint8_t byte, std::uint8_t errors, Taken taken) {
  CloseSend();
  const std::uint64_t now = clock_();
  if (rx_group_ == Group::kNone) {
    rx_group_ = reply_due_ ? Group::kReply : any_frame_ ? Group::kFlush : Group::kText;
    rx_ns_ = now;
  }
  received_since_send_ = true;
  if (errors) {
    // A drain keeps nothing: its line lists the characters without errors, as the program's other
    // reads keep them.
    if (rx_group_ == Group::kFlush && taken == Taken::kKept) taken = Taken::kDropped;
    char buf[96];
    switch (taken) {
      case Taken::kKept:
        std::snprintf(buf, sizeof buf, ", byte 0x%02X, shown by an earlier status read: kept as good", byte);
        break;
      case Taken::kDropped:
        std::snprintf(buf, sizeof buf, ", byte 0x%02X", byte);
        break;
      case Taken::kLost:
        std::snprintf(buf, sizeof buf, ", a byte that was never read");
        break;
      case Taken::kNone:
        std::snprintf(buf, sizeof buf, ", no character");
        break;
    }
    deferred_.emplace_back(now, "receive error: " + ErrorNames(errors) + buf);
  }
  if (taken != Taken::kKept) return;
  rx_.push_back(byte);
  if (rx_group_ == Group::kReply && rx_.size() == REPLY_SIZE) CloseReceive();  // the program reads no more
}

std::string LineTrace::ReplyText() const {
  const std::vector<std::uint8_t>& bytes = rx_;
  // The group can be open with no bytes in it, when only damaged characters or bare error bits
  // came.
  if (bytes.empty()) return "no reply after " + Polls(lsr_reads_);
  if (bytes.size() < REPLY_SIZE) return "short reply after " + Polls(lsr_reads_) + ": " + Hex(bytes);
  // Four bytes alone do not make a reply: 4B 00 0C 00 reads as 'K' with sequence number 12, but a
  // fourth byte other than zero makes it garbled.
  if (!KnownReply(bytes[REPLY_CODE]) || bytes[REPLY_ZERO] != 0) return "garbled reply " + Hex(bytes);
  return "reply " + Code(bytes[REPLY_CODE]) + " seq " + std::to_string(Word(&bytes[REPLY_SEQUENCE]));
}

void LineTrace::CloseReceive() {
  const std::vector<std::uint8_t>& bytes = rx_;
  switch (rx_group_) {
    case Group::kReply:
      Emit(rx_ns_, kTaToPc, ReplyText());
      reply_due_ = false;
      break;
    case Group::kText:
      if (!bytes.empty()) Emit(rx_ns_, kTaToPc, "text " + Quoted(bytes));
      break;
    case Group::kFlush:
      if (!bytes.empty()) {
        Emit(rx_ns_, kTaToPc,
             "thrown away by a drain: " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte " : " bytes ") +
                 Hex(bytes));
      }
      break;
    case Group::kNone:
      return;
  }
  // Written even when the group printed no line of its own, as after a drain that met only damaged
  // characters.
  for (const auto& line : deferred_) Emit(line.first, kTaToPc, line.second);
  deferred_.clear();
  rx_.clear();
  rx_group_ = Group::kNone;
}

void LineTrace::LineControl(std::uint8_t lcr) {
  // What was sent before belongs to the old settings, so its line must come before the break or
  // the rate.
  CloseSend();
  const std::uint8_t before = lcr_;
  lcr_ = lcr;
  const bool on = (lcr & UART_LCR_SBC) != 0;
  if (on && !break_on_) {
    break_on_ = true;
    break_ns_ = clock_();
  } else if (!on && break_on_) {
    break_on_ = false;
    char buf[48];
    std::snprintf(buf, sizeof buf, "break %.3f ms", static_cast<double>(clock_() - break_ns_) / 1e6);
    // Written when the break ends, as its length is not known earlier, but stamped with the time
    // it began.
    Emit(break_ns_, kPcToTa, buf);
  }
  if (latch_.LineControl(before, lcr)) {
    const std::uint32_t divisor = platform::EffectiveDivisor(latch_.InForce());
    char buf[64];
    // Rates that divide evenly print as whole numbers, 300 for divisor 384; divisor 7 would print
    // 16457.1.
    if (platform::kUartBaseRate % divisor == 0) {
      std::snprintf(buf, sizeof buf, "rate %u bit/s (divisor %u)", platform::kUartBaseRate / divisor, divisor);
    } else {
      std::snprintf(buf, sizeof buf, "rate %.1f bit/s (divisor %u)", static_cast<double>(platform::kUartBaseRate) / divisor, divisor);
    }
    Emit(clock_(), kPc, buf);
  }
}

void LineTrace::ModemControl(std::uint8_t mcr) {
  CloseSend();
  // A repeated value gives no line. The initial -1 equals no byte, so the first write is told even
  // when it is 0.
  if (mcr == mcr_) return;
  mcr_ = mcr;
  std::string s = std::string("DTR ") + (mcr & UART_MCR_DTR ? "on" : "off") + " RTS " + (mcr & UART_MCR_RTS ? "on" : "off");
  Emit(clock_(), kPcToTa, s);
}

}  // namespace observe
