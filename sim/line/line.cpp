/*
 * Carries characters both ways between the PC's UART and the TA in simulated time, adding the
 * faults that the options ask for. Transmit puts the PC's characters on to_ta_, and StartTaOutput
 * puts the TA's on to_pc_. Advance then delivers them in order of time, together with the TA's
 * timers and the ends of its outputs. Break, Modem and Divisor first advance to their own moment,
 * so that earlier events still meet the old state. After the TA has acted, AfterTa picks up its
 * new rate and starts its next output.
 */
#include "line.h"

#include <algorithm>

#include "uart/uart.h"
#include "uart/wall_clock.h"

namespace sim {

namespace {

using platform::kNever;
constexpr std::uint64_t kTextPauseNs = 500000000;  // a pause that ends a line of the PC's text

}  // namespace

// Line

Line::Line(Ta& ta, Log* log, LineOptions options)
    : ta_(ta),
      log_(log),
      options_(options),
      rng_(options.seed),
      to_ta_(CharNsOfRate(ta.RateIndex())),
      to_pc_(platform::UartModel::CharTimeNs(platform::kPowerOnDivisor)),
      ta_rate_(ta.RateIndex()) {
  // Half a character time of slack: the TA times a character by its own rate.
  ta_.SetSentCheck([this](std::uint64_t first, std::uint64_t last, const std::vector<std::uint8_t>& bytes) {
    // ta_rate_ is read at each call, so the slack follows the TA's rate. The lambda holds `this`,
    // so the TA must not use the check once this Line is gone.
    return sent_.Matches(first, last, CharNsOfRate(ta_rate_) / 2, bytes);
  });
}


// Returns false when the character is lost; otherwise `byte` may come back changed. A random
// number is drawn only for a fault whose rate is above 0, so adding, dropping or reordering draws
// changes which characters are hit for a given seed.
bool Line::Fault(std::uint8_t& byte, int rate_index, End from, std::uint64_t at_ns) {
  if (options_.loss_rate > 0 && uniform_(rng_) < options_.loss_rate) {
    if (log_) {
      Entry e = Entry::At(EntryKind::kLost, from, at_ns);
      e.byte = byte;
      log_->Add(std::move(e));
    }
    return false;
  }
  bool corrupt = options_.error_rate > 0 && uniform_(rng_) < options_.error_rate;
  // Tried only when the first draw spared the character, so it is flipped once at most. With
  // error_rate 0.1 and over_rate_error 0.5, a character above the clean rate is hit with a chance
  // of 0.1 + 0.9 * 0.5 = 0.55.
  if (!corrupt && rate_index > options_.clean_rate_index && options_.over_rate_error > 0) {
    corrupt = uniform_(rng_) < options_.over_rate_error;
  }
  if (corrupt) {
    // Flipping one bit ensures that the byte really changes: 'K' (0x4B) with bit 3 flipped becomes
    // 'C' (0x43).
    byte = static_cast<std::uint8_t>(byte ^ (1u << (rng_() % 8)));
    if (log_) {
      Entry e = Entry::At(EntryKind::kGarbled, from, at_ns);
      e.byte = byte;
      e.injected = true;
      log_->Add(std::move(e));
    }
  }
  return true;
}

void Line::Transmit(platform::UartModel& uart, std::uint8_t byte, std::uint64_t at_ns) {
  if (break_on_) return;  // the line is held at space
  const int rate = RateIndexOfDivisor(uart.Divisor());
  if (log_) PcText(byte, rate, at_ns, uart.CharTimeNs());
  // Recorded before Fault, so that the TA's check compares with what the PC sent, not with what
  // the line made of it.
  sent_.Add(at_ns, byte);
  // A divisor with rate index 0 is treated as index 10, the highest that RateOfCharNs looks for,
  // so over-rate faults can reach it too.
  if (!Fault(byte, rate == 0 ? 10 : rate, End::kPc, at_ns)) return;
  to_ta_.Send(at_ns, uart.CharTimeNs(), byte);
}

void Line::PcText(std::uint8_t byte, int rate_index, std::uint64_t at_ns, std::uint64_t char_ns) {
  const bool command = ta_.mode() == TaMode::kCommand;
  // A line of text also ends when the TA leaves command mode or the PC pauses. After a character
  // that ended at 1.0 s, one that starts at 1.5 s or later opens a new entry.
  if (text_open_ && (!command || at_ns >= text_.end_ns + kTextPauseNs)) EndText();
  if (!command) return;  // frames: the TA logs them
  if (!text_open_) {
    text_ = Entry{};
    text_.kind = EntryKind::kAtText;
    text_.from = End::kPc;
    text_.start_ns = at_ns;
    text_.rate_index = rate_index;
    text_open_ = true;
  }
  text_.text += static_cast<char>(byte);
  text_.end_ns = at_ns + char_ns;
  if (byte == '\r') EndText();
}

void Line::EndText() {
  // Also guards log_, which may be null: text is opened only by PcText, and Transmit calls that
  // only with a log.
  if (!text_open_) return;
  text_open_ = false;
  log_->Add(std::move(text_));
}

int Line::RateOfCharNs(std::uint64_t char_ns) {
  // Remembers the last answer, as characters in a row mostly share one speed. The match must be
  // exact; 0 means that no rate index has this character time.
  if (char_ns != rate_char_ns_) {
    rate_char_ns_ = char_ns;
    rate_of_char_ns_ = 0;
    for (int i = 1; i <= 10; ++i) {
      if (CharNsOfRate(i) == char_ns) rate_of_char_ns_ = i;
    }
  }
  return rate_of_char_ns_;
}

void Line::Break(platform::UartModel& uart, bool on, std::uint64_t at_ns) {
  Advance(uart, at_ns);
  if (on) {
    EndText();
    break_on_ = true;
    break_start_ns_ = at_ns;
    ta_.OnBreak(true, at_ns);
    return;
  }
  if (!break_on_) return;
  break_on_ = false;
  to_ta_.Hold(at_ns);
  if (log_) {
    Entry e;
    e.kind = EntryKind::kBreak;
    e.from = End::kPc;
    e.start_ns = break_start_ns_;
    e.end_ns = at_ns;
    // A break of exactly reset_break_ns already counts as a reset.
    e.reset = at_ns - break_start_ns_ >= ta_.options().reset_break_ns;
    log_->Add(std::move(e));
  }
  ta_.OnBreak(false, at_ns);
  AfterTa(at_ns);
}

void Line::Modem(platform::UartModel& uart, bool dtr, bool rts, std::uint64_t at_ns) {
  Advance(uart, at_ns);
  if (log_) {
    Entry e = Entry::At(EntryKind::kModem, End::kPc, at_ns);
    e.dtr = dtr;
    e.rts = rts;
    log_->Add(std::move(e));
  }
  ta_.OnModem(dtr, rts, at_ns);
  AfterTa(at_ns);
}

void Line::Divisor(platform::UartModel& uart, std::uint16_t divisor, std::uint64_t at_ns) {
  Advance(uart, at_ns);
  // An entry of text has a single rate index, so text sent at the new speed needs a new entry.
  EndText();
  to_pc_.SetReceiverCharNs(platform::UartModel::CharTimeNs(divisor));
  if (log_) {
    Entry e = Entry::At(EntryKind::kRate, End::kPc, at_ns);
    e.rate_index = RateIndexOfDivisor(divisor);
    log_->Add(std::move(e));
  }
}

void Line::AfterTa(std::uint64_t at_ns) {
  if (ta_.RateIndex() != ta_rate_) {
    ta_rate_ = ta_.RateIndex();
    to_ta_.SetReceiverCharNs(CharNsOfRate(ta_rate_));
  }
  // One output at a time: while one is being sent, the next waits until Advance reaches
  // ta_done_ns_ and comes back here.
  if (!ta_sending_ && ta_.HasOutput()) StartTaOutput(at_ns);
}

void Line::StartTaOutput(std::uint64_t at_ns) {
  TaOutput out = ta_.PopOutput();
  const std::uint64_t char_ns = CharNsOfRate(out.rate_index);
  const std::uint64_t start = std::max(at_ns, out.ready_ns);
  std::uint64_t t = start;
  for (std::uint8_t byte : out.bytes) {
    // Faults change a copy, so the entry logged below shows what the TA sent.
    std::uint8_t b = byte;
    if (Fault(b, out.rate_index, End::kTa, t)) to_pc_.Send(t, char_ns, b);
    // A lost character still takes its time on the line, so those after it keep their places.
    t += char_ns;
  }
  ta_sending_ = true;
  ta_done_ns_ = t;
  if (!log_) return;
  Entry e;
  e.from = End::kTa;
  e.start_ns = start;
  e.end_ns = t;
  e.rate_index = out.rate_index;
  if (out.reply) {
    e.kind = EntryKind::kReply;
    e.code = out.bytes.empty() ? 0 : static_cast<char>(out.bytes[0]);
    // The high byte comes first: 0x01 and 0x2E give 256 + 46 = 302.
    if (out.bytes.size() >= 3) e.sequence = static_cast<std::uint16_t>(out.bytes[1] << 8 | out.bytes[2]);
    e.bytes = out.bytes.size();
    e.data = out.bytes;
  } else {
    e.kind = EntryKind::kAtText;
    e.text.assign(out.bytes.begin(), out.bytes.end());
  }
  log_->Add(std::move(e));
}

std::uint64_t Line::Advance(platform::UartModel& uart, std::uint64_t now_ns) {
  for (;;) {
    const Wire::Received* in = to_ta_.Peek();
    const Wire::Received* out = to_pc_.Peek();
    const std::uint64_t t_in = in ? in->at_ns : kNever;
    const std::uint64_t t_out = out ? out->at_ns : kNever;
    const std::uint64_t t_timer = ta_.NextWakeNs();
    const std::uint64_t t_done = ta_sending_ ? ta_done_ns_ : kNever;
    const std::uint64_t t_text = text_open_ ? text_.end_ns + kTextPauseNs : kNever;
    const std::uint64_t t = std::min({t_in, t_out, t_timer, t_done, t_text});
    // Everything up to now_ns is done. The caller gets the time of the next event, which
    // PtyHost::Step uses to move on one event at a time.
    if (t > now_ns) return t;

    // Events at the same moment go in the order of these branches, one each time round the loop.
    // Text comes first, so its entry is logged before what the others log.
    if (t == t_text) {
      EndText();
    } else if (t == t_done) {
      ta_sending_ = false;
      ta_.OutputDone(t);
      AfterTa(t);
    } else if (t == t_in) {
      // Copied before Take, which removes the character that `in` points to.
      const Wire::Received r = *in;
      to_ta_.Take();
      LogGarbled(End::kPc, r, CharNsOfRate(ta_rate_), r.framing_error ? UART_LSR_FE : 0);
      // During a break the character is taken off the wire but kept from the TA.
      if (!break_on_) ta_.OnByte(r.byte, RateOfCharNs(r.sent_char_ns), r.framing_error, r.at_ns);
      AfterTa(t);
    } else if (t == t_out) {
      const Wire::Received r = *out;
      to_pc_.Take();
      std::uint8_t errors = r.framing_error ? UART_LSR_FE : 0;
      if (r.framing_error && r.byte == 0) errors |= UART_LSR_BI;  // space for the whole character
      LogGarbled(End::kTa, r, uart.CharTimeNs(), errors);
      uart.Receive(r.byte, errors);
    } else {
      ta_.OnTime(t);
      AfterTa(t);
    }
  }
}

void Line::LogGarbled(End from, const Wire::Received& r, std::uint64_t rx_char_ns, std::uint8_t errors) {
  // These are the characters that the wire marked as garbled; unlike those from Fault, their
  // entries do not set `injected`.
  if (!r.garbled || !log_) return;
  Entry e;
  e.kind = EntryKind::kGarbled;
  e.from = from;
  e.start_ns = r.at_ns - rx_char_ns;
  e.end_ns = r.at_ns;
  e.byte = r.byte;
  e.errors = errors;
  log_->Add(std::move(e));
}

void Line::PowerCycleTa(std::uint64_t at_ns) {
  to_pc_.Clear();
  // Cleared along with the characters still on their way to the PC, so that the TA is not told of
  // the end of an output from before the power cycle, and AfterTa can start a new one at once.
  ta_sending_ = false;
  ta_.PowerCycle(at_ns);
  AfterTa(at_ns);
}

}  // namespace sim
