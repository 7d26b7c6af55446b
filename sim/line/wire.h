// One direction of a serial line, as the receiving UART sees it.
//
// Characters are kept as the sender put them on the line (start time, ten-bit time, byte) and
// decoded at the receiver's own rate: when both rates agree the character arrives as sent, and
// otherwise the waveform is sampled as a UART does (start bit on a falling edge, each bit sampled
// in its middle), so it arrives as garbage, often with a framing error. Times in nanoseconds.
#ifndef TABURNER_SIM_WIRE_H
#define TABURNER_SIM_WIRE_H

#include <cstdint>
#include <deque>

namespace sim {

class Wire {
 public:
  struct Received {
    std::uint64_t at_ns = 0;  // end of the stop bit at the receiver's rate
    std::uint8_t byte = 0;
    bool framing_error = false;
    bool garbled = false;     // not a character as it was sent
    std::uint64_t sent_char_ns = 0;  // the character time of the one its start bit fell in: the
                                     // sender's rate
  };

  explicit Wire(std::uint64_t receiver_char_ns) : rx_char_ns_(receiver_char_ns) {}

  // Characters are sent in order and never overlap.
  void Send(std::uint64_t start_ns, std::uint64_t char_ns, std::uint8_t byte);
  void SetReceiverCharNs(std::uint64_t char_ns);
  // The receiver sees nothing before `until_ns` (the line was held at space): characters that
  // started before it are gone.
  void Hold(std::uint64_t until_ns);
  // Drops everything not yet received.
  void Clear();

  // The next character the receiver completes, judged from what has been sent so far; null when
  // none is under way. Valid until the next call of any other member.
  const Received* Peek();
  // Consumes the character Peek returned.
  void Take();

 private:
  struct Char {
    std::uint64_t start_ns;
    std::uint64_t char_ns;
    std::uint8_t byte;
    std::uint64_t end() const { return start_ns + char_ns; }
  };
  int Level(std::uint64_t t) const;  // 1 mark (idle), 0 space
  bool FindStart(std::uint64_t from, std::uint64_t& start) const;
  void Decode();

  std::deque<Char> chars_;
  std::uint64_t rx_char_ns_;
  std::uint64_t hunt_ns_ = 0;   // the receiver looks for a start bit from here on
  bool valid_ = false;          // next_ is up to date
  bool has_next_ = false;
  bool next_fast_ = false;      // next_ is chars_.front() received cleanly
  std::uint64_t next_hunt_ns_ = 0;
  Received next_;
};

}  // namespace sim

#endif
