/*
 * Turns received characters, breaks, DTR changes and timer calls into queued messages, flash
 * writes and log entries. Input goes by mode_ either to a command line collected in line_ or to a
 * frame collected in frame_, which FinishFrame checks and Execute acts on. Answers from both sides
 * are queued in output_, each with its after-effect in queued_after_. PopOutput moves that effect
 * to pending_ and OutputDone applies it, so the host owes one OutputDone for each message popped,
 * in the same order. OnTime ends a frame that stalls.
 */
#include "ta.h"

#include <algorithm>
#include <cctype>

#include "uart/wall_clock.h"

namespace sim {

namespace {

using platform::kNever;
// Boot sets this rate, but the constructor does not, so the initial rate_index_ in ta.h has to
// agree with it.
constexpr int kCommandRate = 7;             // 19200 bit/s
constexpr std::size_t kMaxCommandLine = 256;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// flash_ is built from options_, not from the moved-from parameter. This works because options_ is
// declared before flash_ in the class.
Ta::Ta(TaOptions options, Log* log)
    : options_(std::move(options)), log_(log), flash_(!options_.start_in_recovery) {
  v120_ = options_.v120_selected;
  mode_ = flash_.Complete() ? TaMode::kCommand : TaMode::kRecovery;
}

std::uint64_t Ta::CharNs() const { return CharNsOfRate(rate_index_); }

// z5_silenced_ comes before at_answer: once it is set, even kAlways stays silent.
bool Ta::Answering() const {
  if (mode_ != TaMode::kCommand || z5_silenced_) return false;
  switch (options_.at_answer) {
    case AtAnswer::kAlways:
      return true;
    case AtAnswer::kAfterDtrDrop:
      return revived_;
    case AtAnswer::kNever:
      return false;
  }
  return false;
}

void Ta::OnByte(std::uint8_t byte, int sent_rate_index, bool framing_error, std::uint64_t at_ns) {
  if (break_on_) return;
  if (mode_ == TaMode::kCommand) {
    if (!framing_error) CommandByte(byte, at_ns);  // a broken character is no command text
  } else {
    PacketByte(byte, sent_rate_index, framing_error, at_ns);
  }
}

void Ta::OnBreak(bool on, std::uint64_t at_ns) {
  if (on) {
    break_on_ = true;
    break_start_ns_ = at_ns;
    return;
  }
  // The length of a break is known only at its end, so the return to rate index 1 happens here. In
  // command mode a break of whatever length only discards the typed line.
  if (!break_on_) return;
  break_on_ = false;
  if (mode_ == TaMode::kCommand) {
    line_.clear();
    return;
  }
  if (!frame_.empty()) DropFrame(at_ns, false);
  if (at_ns - break_start_ns_ >= options_.reset_break_ns) SetRate(1, at_ns);
}

void Ta::OnModem(bool dtr, bool /*rts*/, std::uint64_t at_ns) {
  if (dtr_ && !dtr) dtr_low_since_ns_ = at_ns;
  // The line is cleared after a long enough DTR drop for every at_answer setting; only the revival
  // is specific to kAfterDtrDrop.
  if (!dtr_ && dtr && mode_ == TaMode::kCommand &&
      at_ns - dtr_low_since_ns_ >= options_.dtr_revive_ns) {
    line_.clear();
    if (options_.at_answer == AtAnswer::kAfterDtrDrop && !revived_) {
      revived_ = true;
      LogTa("answers AT after the DTR drop", at_ns);
    }
  }
  dtr_ = dtr;
}

std::uint64_t Ta::NextWakeNs() const {
  if (frame_.empty()) return kNever;
  // With the defaults at rate index 7 a character takes 520833 ns, so the frame is dropped 16 *
  // 520833 = 8333328 ns after its last byte.
  return last_byte_ns_ + std::max<std::uint64_t>(options_.gap_chars * CharNs(), options_.gap_floor_ns);
}

void Ta::OnTime(std::uint64_t now_ns) {
  if (!frame_.empty() && now_ns >= NextWakeNs()) {
    // The drop is dated at the deadline, not at now_ns, so a late call does not shift the time of
    // the 'S' reply. An answer needs the full header, because it carries the frame's sequence
    // number.
    DropFrame(NextWakeNs(), frame_.size() >= kFrameHeader);
  }
}

// Call only when HasOutput() is true: front() on an empty deque is undefined. output_ and
// queued_after_ have to shrink together, or an effect would attach to the wrong message.
TaOutput Ta::PopOutput() {
  TaOutput out = std::move(output_.front());
  output_.pop_front();
  pending_.push_back(queued_after_.front());
  queued_after_.pop_front();
  return out;
}

void Ta::OutputDone(std::uint64_t at_ns) {
  if (pending_.empty()) return;
  const Pending p = pending_.front();
  pending_.pop_front();
  if (p.new_rate != 0) SetRate(p.new_rate, at_ns);
  if (p.reboot) {
    ++reboots_;
    Boot(at_ns, "rebooted");
  }
}

void Ta::PowerCycle(std::uint64_t at_ns) {
  // The three queues are emptied together to stay in step, so rate changes and reboots still
  // waiting are lost too. v120_, override_matches_ and stop_spent_ are left as they are.
  output_.clear();
  pending_.clear();
  queued_after_.clear();
  break_on_ = false;
  dtr_ = true;
  revived_ = false;
  z5_silenced_ = false;
  Boot(at_ns, "power cycled");
}

// Shared by the 'R' reboot and PowerCycle. revived_ and z5_silenced_ are not touched here, so they
// outlast a reboot and end only with a power cycle.
void Ta::Boot(std::uint64_t at_ns, const char* why) {
  mode_ = flash_.Complete() ? TaMode::kCommand : TaMode::kRecovery;
  SetRate(kCommandRate, at_ns);
  line_.clear();
  frame_.clear();
  deaf_until_ns_ = 0;
  session_erased_ = false;
  stopped_ = false;
  LogTa(std::string(why) + (mode_ == TaMode::kCommand ? ", command mode" : ", flash recovery mode"),
        at_ns);
}

void Ta::SetRate(int rate_index, std::uint64_t at_ns) {
  if (rate_index == rate_index_) return;
  rate_index_ = rate_index;
  if (log_) {
    Entry e = Entry::At(EntryKind::kRate, End::kTa, at_ns);
    e.rate_index = rate_index;
    log_->Add(std::move(e));
  }
}

// Command mode.

void Ta::CommandByte(std::uint8_t byte, std::uint64_t at_ns) {
  // Characters that arrive while the TA is deaf or silent are lost, not kept for later, and are
  // not echoed either.
  if (at_ns < deaf_until_ns_ || !Answering()) return;
  if (options_.echo) Send(std::string(1, static_cast<char>(byte)), at_ns);
  if (byte == '\r') {
    // CommandLine takes a reference, so it gets a copy and line_ can be emptied before the command
    // changes the mode.
    const std::string line = line_;
    line_.clear();
    CommandLine(line, at_ns);
    return;
  }
  // Dropping the oldest character keeps the newest 256, so a command that follows a long run of
  // noise is still found.
  if (line_.size() >= kMaxCommandLine) line_.erase(0, 1);
  line_ += static_cast<char>(byte);
  // "AT!Z=5" comes with no terminator: it is acted on as soon as it is complete.
  if (EndsWith(Upper(line_), "AT!Z=5")) {
    line_.clear();
    if (options_.z5_selects_v120) v120_ = true;
    if (options_.silent_after_z5) z5_silenced_ = true;
    // This restart is only a deaf period: Boot is not called, and mode, rate and flash stay as
    // they are.
    deaf_until_ns_ = at_ns + options_.z5_restart_ns;
    LogTa(v120_ ? "V.120 selected, restarting" : "restarting, V.120 not selected", at_ns);
  }
}

void Ta::CommandLine(const std::string& line, std::uint64_t at_ns) {
  std::string cmd = Upper(line);
  // The last "AT" counts, which strips noise in front: "x~AT!Z?" becomes "AT!Z?". It also cuts
  // into a line that holds two: "ATDATA" becomes "ATA" and gets ERROR.
  const std::size_t at = cmd.rfind("AT");
  if (at == std::string::npos) return;  // no command in it: noise
  cmd.erase(0, at);
  while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n')) cmd.pop_back();

  if (cmd == "AT") {
    Send("\r\nOK\r\n", at_ns);
  } else if (cmd == "AT!Z?") {
    Send(v120_ ? "\r\n!Z: 5\r\n\r\nOK\r\n" : "\r\n!Z: 0\r\n\r\nOK\r\n", at_ns);
  } else if (cmd == "AT*SF") {
    if (!options_.ok_to_sf) {
      Send("\r\nERROR\r\n", at_ns);
      return;
    }
    Send("\r\nOK\r\n", at_ns);
    // The mode changes at once, while the OK may still be queued, so the next character received
    // already belongs to a frame. Clearing session_erased_ makes the first accepted 'D' erase the
    // flash.
    mode_ = TaMode::kDownload;
    session_erased_ = false;
    frame_.clear();
    LogTa("flash download mode", at_ns);
  } else {
    Send("\r\nERROR\r\n", at_ns);
  }
}

void Ta::Send(const std::string& text, std::uint64_t at_ns) {
  TaOutput out;
  out.bytes.assign(text.begin(), text.end());
  // The rate is fixed when the message is queued; a later SetRate does not alter it.
  out.rate_index = rate_index_;
  out.ready_ns = at_ns;
  out.reply = false;
  output_.push_back(std::move(out));
  // An empty effect is queued even for plain text, to keep one entry per message.
  queued_after_.push_back({});
}

// Packet mode.

void Ta::PacketByte(std::uint8_t byte, int sent_rate_index, bool bad, std::uint64_t at_ns) {
  if (frame_.empty()) {
    // at_ns is the end of the stop bit, so the character began one character time earlier.
    frame_start_ns_ = at_ns - CharNs();
    frame_bad_ = false;
    frame_rate_ = sent_rate_index;
  }
  // A frame with an unusable length field grows until the line falls silent; the cap bounds its
  // memory. Bytes beyond it still move last_byte_ns_ and so put off the drop.
  if (frame_.size() < 2 * kMaxFrame) frame_.push_back(byte);
  frame_bad_ = frame_bad_ || bad;
  last_byte_ns_ = at_ns;
  if (frame_.size() < kFrameHeader) return;
  // The length is big-endian and counts the whole frame, header and check byte included: bytes
  // 0x01 0x02 mean 258.
  const std::size_t length = static_cast<std::size_t>(frame_[3] << 8 | frame_[4]);
  // A length out of range cannot be waited for: the frame ends at the next silence.
  if (length < kMinFrame || length > kMaxFrame) return;
  if (frame_.size() == length) FinishFrame(at_ns);
}

// Reads frame_ as well as the decoded frame, so callers must clear frame_ only afterwards.
void Ta::LogFrame(const Frame& frame, std::uint64_t end_ns, bool complete, bool checksum_ok, bool corrupted) {
  if (!log_) return;
  Entry e;
  e.kind = EntryKind::kFrame;
  e.from = End::kPc;
  e.start_ns = frame_start_ns_;
  e.end_ns = end_ns;
  e.bytes = frame_.size();
  e.data = frame_;
  e.rate_index = frame_rate_;
  e.code = frame.code;
  e.sequence = frame.sequence;
  e.length = frame.length;
  e.complete = complete;
  e.checksum_ok = checksum_ok;
  e.corrupted = corrupted;
  e.has_block = frame.has_block;
  e.block_length = frame.block_length;
  e.location = frame.location;
  log_->Add(std::move(e));
}

void Ta::DropFrame(std::uint64_t at_ns, bool answer) {
  const Frame frame = DecodeFrame(frame_);
  LogFrame(frame, last_byte_ns_, false, false);
  frame_.clear();
  if (answer && !stopped_) Reply('S', frame.sequence, at_ns);
}

void Ta::FinishFrame(std::uint64_t at_ns) {
  // The sum wraps at 256. For 'H' with sequence 1 and length 6, 0x48 + 0x01 + 0x06 = 0x4F, so a
  // check byte of 0xB1 brings it to 0.
  std::uint8_t sum = 0;
  for (std::uint8_t b : frame_) sum = static_cast<std::uint8_t>(sum + b);
  const bool ok = sum == 0 && !frame_bad_;
  const Frame frame = DecodeFrame(frame_);
  bool corrupted = false;
  if (!ok) {
    if (!stopped_) Reply('S', frame.sequence, at_ns);
  } else {
    // A mismatch counts as a corruption only if Execute took the frame; one that was refused or
    // overridden did no harm.
    const bool as_sent = !sent_check_ || sent_check_(frame_start_ns_, at_ns - CharNs(), frame_);
    if (Execute(frame, at_ns) && !as_sent) {
      corrupted = true;
      ++undetected_corruptions_;
      if (frame.code == 'D' && frame.has_block) corrupted_locations_.push_back(frame.location);
    }
  }
  // Logged after it was acted on, to say whether it was a collision; entries keep their order by
  // start time.
  LogFrame(frame, at_ns, true, ok, corrupted);
  frame_.clear();
}

const ReplyOverride* Ta::MatchOverride(char code, std::uint16_t seq, bool has_loc, std::uint32_t loc) {
  // Resizing here lets overrides be added through options() after construction; their counts start
  // at 0.
  override_matches_.resize(options_.overrides.size(), 0);
  for (std::size_t i = 0; i < options_.overrides.size(); ++i) {
    const ReplyOverride& o = options_.overrides[i];
    if (o.command != 0 && o.command != code) continue;
    if (o.sequence >= 0 && o.sequence != seq) continue;
    if (o.location >= 0 && (!has_loc || static_cast<std::uint32_t>(o.location) != loc)) continue;
    if (o.rate_index != 0 && o.rate_index != rate_index_) continue;
    // A match is counted even when the override is used up. With count 2, the third matching frame
    // raises it to 3 and the search goes on to the next override.
    ++override_matches_[i];
    if (o.count < 0 || override_matches_[i] <= o.count) return &o;
  }
  return nullptr;
}

bool Ta::Execute(const Frame& frame, std::uint64_t at_ns) {
  if (stopped_) return false;
  const char code = frame.code;
  const std::uint16_t seq = frame.sequence;
  const std::uint8_t* data = frame_.data() + kFrameHeader;
  // Cannot wrap, because PacketByte finishes only frames of at least kMinFrame bytes.
  const std::size_t n = frame_.size() - kMinFrame;  // the payload, before the check byte
  // The payload must hold the whole block header: in a frame of 11 bytes the decoder's Location
  // takes in the check byte.
  const bool has_loc = frame.has_block && n >= kBlockHeader;
  const std::size_t block_length = has_loc ? frame.block_length : 0;
  const std::uint32_t loc = has_loc ? frame.location : 0;

  std::uint16_t reply_seq = seq;
  if (const ReplyOverride* o = MatchOverride(code, seq, has_loc, loc)) {
    switch (o->action) {
      case ReplyAction::kS:
        Reply('S', seq, at_ns);
        return false;
      case ReplyAction::kE:
        Reply('E', seq, at_ns);
        return false;
      case ReplyAction::kU:
        Reply('U', seq, at_ns);
        return false;
      case ReplyAction::kSilence:
        return false;
      case ReplyAction::kShort:
        Reply('K', seq, at_ns, Pending{}, 3);
        return false;
      case ReplyAction::kGarbled:
        Reply(static_cast<char>('K' ^ 0x01), seq, at_ns);  // 'J': a complete reply with no reply code
        return false;
      case ReplyAction::kStaleSequence:
        Reply('K', static_cast<std::uint16_t>(seq - 1), at_ns);
        return false;
      case ReplyAction::kWrongSequence:
        // Only the number changes; the frame runs on below, so an 'E' or 'U' reply carries the
        // shifted number too.
        reply_seq = static_cast<std::uint16_t>(seq + 1);
        break;
    }
  }

  switch (code) {
    case 'H':
    case 'T':
      Reply('K', reply_seq, at_ns);
      return true;
    case 'P':
      // Sequence 0 is answered with 65535.
      Reply('K', static_cast<std::uint16_t>(reply_seq - 1), at_ns);
      return true;
    case 'B': {
      // The size test comes first; without it data[0] could be the check byte of an empty payload.
      if (n != 1 || data[0] < 1 || data[0] > 10) {
        Reply('E', reply_seq, at_ns);
        return false;
      }
      Pending after;
      after.new_rate = data[0];
      Reply('K', reply_seq, at_ns, after, 4);
      return true;
    }
    case 'D': {
      // has_loc is tested first because n - kBlockHeader would wrap for a shorter payload. A
      // refused block returns before the erase and leaves the flash intact.
      if (!has_loc || block_length != n - kBlockHeader || !FlashStore::Fits(loc, block_length)) {
        Reply('E', reply_seq, at_ns);
        return false;
      }
      if (!session_erased_) {
        flash_.Erase();
        session_erased_ = true;
        LogTa("flash erased", at_ns);
      }
      flash_.Write(loc, data + kBlockHeader, block_length);
      Reply('K', reply_seq, at_ns);
      // Set after the reply is queued, so this block is still answered. stop_spent_ is never
      // reset, so sending the same Location again after a power cycle does not stop the TA.
      if (options_.stop_after_location >= 0 && !stop_spent_ &&
          static_cast<std::uint32_t>(options_.stop_after_location) == loc) {
        stopped_ = true;
        stop_spent_ = true;
        LogTa("stops answering", at_ns);
      }
      return true;
    }
    case 'R': {
      Pending after;
      // The reboot waits for OutputDone; frames that arrive before then are still acted on.
      after.reboot = true;
      Reply('K', reply_seq, at_ns, after, 4);
      return true;
    }
    default:
      Reply('U', reply_seq, at_ns);
      return false;
  }
}

void Ta::Reply(char code, std::uint16_t seq, std::uint64_t at_ns) {
  Reply(code, seq, at_ns, Pending{}, 4);
}

// A length below 4 cuts the reply from its end: with 3, the final zero is missing. The sequence
// goes out high byte first.
void Ta::Reply(char code, std::uint16_t seq, std::uint64_t at_ns, Pending after, std::size_t length) {
  TaOutput out;
  out.bytes = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(seq >> 8),
               static_cast<std::uint8_t>(seq & 0xFF), 0};
  out.bytes.resize(std::min<std::size_t>(length, 4));
  out.rate_index = rate_index_;
  out.ready_ns = at_ns;
  out.reply = true;
  output_.push_back(std::move(out));
  queued_after_.push_back(after);
}

void Ta::LogTa(const std::string& text, std::uint64_t at_ns) {
  if (!log_) return;
  Entry e = Entry::At(EntryKind::kTa, End::kTa, at_ns);
  e.text = text;
  log_->Add(std::move(e));
}

}  // namespace sim
