// The simulated serial line between the PC's emulated UART and the simulated TA, on the virtual
// clock of the UART model (nanoseconds).
//
// Each character takes ten bit times at its sender's rate. The receiving end samples the waveform
// at its own rate, as a UART does (start bit found on a falling edge, each bit sampled in its
// middle), so a character sent at one rate and received at another arrives as garbage, often with
// a framing error. The break, DTR and RTS of the PC reach the TA with their times. The TA's
// messages are paced at the rate each was queued at and handed to the UART with uart.Receive at
// their arrival.
//
// The line logs the text the PC sends while the TA is in command mode, whether or not the TA takes
// it (a silent TA, or one restarting after "AT!Z=5"), as the PC sent it: one kAtText entry per
// line, which ends with CR, before a pause of half a second, at a break or a change of the PC's
// rate, and when the TA has left command mode. The program's AT probe pauses 150 ms between its
// letters and is still one line; "AT!Z=5", which has no CR, is followed by seconds of silence.
// Frames are logged by the TA, once each, with the rate the line says they were sent at.
//
// The line keeps what the PC sent, so that the TA can tell a frame it accepted although the line
// changed it (the check byte cannot see every change): see Ta::SetSentCheck.
//
// Line faults, each off by default and repeatable from the seed: a character error rate (one bit of
// the character flipped), a character loss rate, and a highest rate index that the line carries
// cleanly, above which characters are corrupted with their own probability.
#ifndef TABURNER_SIM_LINE_H
#define TABURNER_SIM_LINE_H

#include <cstdint>
#include <random>

#include "log.h"
#include "uart/uart_model.h"
#include "sent_record.h"
#include "rate_index.h"
#include "ta.h"
#include "wire.h"

namespace sim {

struct LineOptions {
  std::uint64_t seed = 1;
  double error_rate = 0.0;       // probability that a character arrives with one bit flipped
  double loss_rate = 0.0;        // probability that a character does not arrive
  int clean_rate_index = 10;     // highest rate index carried without errors
  double over_rate_error = 0.01; // above it: probability that a character is corrupted
};

class Line : public platform::LineSide {
 public:
  Line(Ta& ta, Log* log, LineOptions options = {});

  void Transmit(platform::UartModel& uart, std::uint8_t byte, std::uint64_t at_ns) override;
  void Break(platform::UartModel& uart, bool on, std::uint64_t at_ns) override;
  void Modem(platform::UartModel& uart, bool dtr, bool rts, std::uint64_t at_ns) override;
  void Divisor(platform::UartModel& uart, std::uint16_t divisor, std::uint64_t at_ns) override;
  std::uint64_t Advance(platform::UartModel& uart, std::uint64_t now_ns) override;

  // Power-cycles the TA at `at_ns`; what it was sending is cut off.
  void PowerCycleTa(std::uint64_t at_ns);

  const LineOptions& options() const { return options_; }
  LineOptions& options() { return options_; }

 private:
  // Applies the line faults to one character at a sender's rate index: false when it is lost.
  bool Fault(std::uint8_t& byte, int rate_index, End from, std::uint64_t at_ns);
  void AfterTa(std::uint64_t at_ns);
  void StartTaOutput(std::uint64_t at_ns);
  // A character of the PC's, for the line of text being logged.
  void PcText(std::uint8_t byte, int rate_index, std::uint64_t at_ns, std::uint64_t char_ns);
  void EndText();
  // Logs a character that `from` sent and the other end received garbled (else nothing):
  // `rx_char_ns` is the character time at the receiver's rate, `errors` its LSR error bits.
  void LogGarbled(End from, const Wire::Received& r, std::uint64_t rx_char_ns, std::uint8_t errors);
  // The rate index of a character time (0 for none in the table).
  int RateOfCharNs(std::uint64_t char_ns);

  Ta& ta_;
  Log* log_;
  LineOptions options_;
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};

  Wire to_ta_;
  Wire to_pc_;
  int ta_rate_;
  bool break_on_ = false;
  std::uint64_t break_start_ns_ = 0;

  bool ta_sending_ = false;           // a TA message is on the line
  std::uint64_t ta_done_ns_ = 0;      // when its last byte ends

  bool text_open_ = false;            // text_ holds a line of the PC's text, not yet logged
  Entry text_;
  std::uint64_t rate_char_ns_ = 0;    // RateOfCharNs: the last character time asked about
  int rate_of_char_ns_ = 0;           // and its rate index

  SentRecord sent_;  // the PC's characters as it sent them, for the TA's collision check
};

}  // namespace sim

#endif
