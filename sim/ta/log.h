// A log of what crossed the simulated line, with virtual timestamps.
//
// The line and the terminal adapter add entries as things happen; tests inspect them as structs,
// and Text() renders them for a person. Times are in nanoseconds of the virtual clock. Entries are
// kept in order of their start times (entries that start together in the order they were added),
// whenever they were added: a frame dropped at a silence is logged only after the silence.
#ifndef TABURNER_SIM_LOG_H
#define TABURNER_SIM_LOG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The two ends of the line.
enum class End { kPc, kTa };

enum class EntryKind {
  kFrame,     // a command frame the TA received (or the part of one it dropped)
  kReply,     // a packet reply the TA sent
  kAtText,    // AT text: a line the PC sent while the TA was in command mode, whether or not the TA
              // took it (from kPc), or text the TA sent (from kTa)
  kBreak,     // a break held by the PC, start to end
  kRate,      // an end changed its rate
  kModem,     // the PC changed DTR or RTS
  kGarbled,   // a character that arrived wrong: sent at another rate, or hit by a line fault
  kLost,      // a character the line dropped (line fault)
  kTa,        // something the TA did of itself: mode change, reboot, power cycle (text says what)
};

struct Entry {
  EntryKind kind = EntryKind::kTa;
  End from = End::kPc;          // the end that sent it (kRate: the end that changed)
  std::uint64_t start_ns = 0;   // first bit on the line (or the moment of a change)
  std::uint64_t end_ns = 0;     // last bit on the line (equal to start_ns for a change)

  // kFrame and kReply
  char code = 0;                // command or reply code as it arrived or went out
  std::uint16_t sequence = 0;   // sequence number in the frame or reply
  std::uint16_t length = 0;     // kFrame: the frame's length field
  std::size_t bytes = 0;        // bytes that arrived (kFrame) or went out (kReply)
  bool complete = false;        // kFrame: all `length` bytes arrived (else dropped at a silence)
  bool checksum_ok = false;     // kFrame: complete and the 8-bit sum of all bytes is zero
  bool corrupted = false;       // kFrame: the TA acted on it although its bytes are not those the
                                // PC sent (the line changed them and the check byte still matched)
  bool has_block = false;       // kFrame: 'D' or 'T' with its six payload header bytes
  std::uint16_t block_length = 0;  // the payload's Length field
  std::uint32_t location = 0;      // the payload's Location field
  std::vector<std::uint8_t> data;  // kFrame: the bytes as the TA received them; kReply: the bytes sent

  // kRate: the new rate index (1..10; 0 for a divisor outside the table). kFrame: the PC's rate
  // when it sent the frame's first character. kReply and kAtText: the rate the sender used.
  int rate_index = 0;
  // kBreak: held long enough to reset the TA's rate. kModem: dtr and rts.
  bool reset = false;
  bool dtr = false, rts = false;
  // kGarbled: the byte as received, its error bits (UART_LSR_FE), and whether a line fault (rather
  // than a rate mismatch) caused it.
  std::uint8_t byte = 0;
  std::uint8_t errors = 0;
  bool injected = false;

  std::string text;  // kAtText: the characters; kTa: what happened

  // An entry for something that happened at one moment (a change, a lost character, a TA event).
  static Entry At(EntryKind kind, End from, std::uint64_t at_ns) {
    Entry e;
    e.kind = kind;
    e.from = from;
    e.start_ns = e.end_ns = at_ns;
    return e;
  }
};

class Log {
 public:
  // Puts `entry` after every entry that starts no later than it. Text the TA sends in pieces without
  // a pause (an echo character by character, then the answer) joins the TA text that is the last
  // entry, and reads as one.
  void Add(Entry entry);
  const std::vector<Entry>& entries() const { return entries_; }
  void Clear() { entries_.clear(); }

  // Entries of one kind, in order; frames optionally of one command code.
  std::vector<Entry> Of(EntryKind kind) const;
  std::vector<Entry> Frames(char code = 0) const;
  std::vector<Entry> Replies(char code = 0) const;

  // From the start of the first 'D' frame to the end of the reply to the last 'D' frame, in
  // seconds (0 when no 'D' frame went over the line).
  double DownloadSeconds() const;

  // One line per entry, in time order, e.g.
  //   "   12.345678 PC>TA frame 'D' seq 12 len 1036 Location 0x00000400 Length 1024 ok at 115200 bit/s,
  //    bytes 44 00 0C 04 0C 04 00 00 00 04 00 FF 00 FF 00 FF ..." (on one line)
  std::string Text() const;
  static std::string Describe(const Entry& entry);

 private:
  std::vector<Entry> entries_;
};

}  // namespace sim

#endif
