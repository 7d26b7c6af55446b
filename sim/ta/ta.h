// The simulated terminal adapter: a byte-level state machine.
//
// It knows nothing of a clock beyond the timestamps it is given (nanoseconds, increasing), so the
// same model runs behind the virtual-clock line of taburner-sim and in real time on a
// pseudo-terminal. The host tells it what arrives (OnByte, OnBreak, OnModem), calls OnTime when
// NextWakeNs() has come, and sends what it queues (PeekOutput/PopOutput) at the message's rate,
// calling OutputDone once the last byte of a message has left.
//
// Behaviour:
// - Command mode, 19200 bit/s: a command line ends with CR. "AT" is answered "OK"; "AT!Z?" with a
//   text holding "5" once V.120 is selected (and none otherwise); "AT*SF" with "OK", after which the
//   packet protocol runs at the same rate. "AT!Z=5" has no terminator: it is recognised as soon as
//   its last character arrives; the TA then selects V.120 and restarts, ignoring the line for
//   `z5_restart_ns`. DTR held low for at least `dtr_revive_ns` makes a silent TA answer again.
// - Download and recovery mode: frames of code, sequence (2), length (2), data, check byte, with
//   an 8-bit sum of zero. Each frame gets a 4-byte reply: code, the frame's sequence number, 0.
//   'H' -> 'K'; 'P' -> 'K' with the previous sequence number; 'B' n -> 'K' at the old rate, then
//   rate n once the reply has gone out; 'T' -> 'K', payload discarded; 'D' -> 'K', payload stored
//   at its Location; 'R' -> 'K', then a reboot once the reply has gone out; other codes -> 'U'; a
//   'B' or 'D' with an inconsistent payload -> 'E'.
// - Bad frames: a complete frame whose sum is not zero, or holding a character with a framing
//   error, is answered 'S'. Resync rule: a frame that stops short (lost characters, a length field
//   out of range) is dropped after a silence of `gap_chars` character times at the TA's rate (or
//   `gap_floor_ns`, when that is longer); it is answered 'S' when its five header bytes had
//   arrived, and not at all otherwise. A break drops a
//   partial frame without an answer; a break of at least `reset_break_ns` also returns the TA to
//   rate index 1 (300 bit/s).
// - Collisions: the 8-bit sum cannot see two faults that cancel. The host, which knows what the PC
//   sent, tells through SetSentCheck whether a frame's bytes are the PC's; a frame that the TA acts
//   on although they are not is marked in the log and counted (UndetectedCorruptions), with the
//   Location of each such 'D'.
// - Flash: the first 'D' of a download session erases it. The session has written a complete
//   image when a block shorter than 1024 bytes arrived and every byte before its end was written.
//   After the 'R' reboot (or a PowerCycle) the TA comes up in command mode if the flash holds a
//   complete image, and in recovery mode (packet protocol at 19200 bit/s) otherwise.
#ifndef TABURNER_SIM_TA_H
#define TABURNER_SIM_TA_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "flash.h"
#include "frame.h"
#include "log.h"
#include "rate_index.h"

namespace sim {

enum class TaMode { kCommand, kDownload, kRecovery };

// How the TA answers in command mode.
enum class AtAnswer {
  kAlways,        // from power-on
  kAfterDtrDrop,  // silent until DTR has been dropped for long enough
  kNever,         // silent in command mode, whatever happens
};

// What a reply override puts in place of the normal reply.
enum class ReplyAction {
  kS, kE, kU,      // that reply code instead (the frame is not acted on)
  kSilence,        // no reply (the frame is not acted on)
  kWrongSequence,  // 'K' with the frame's sequence number plus one (the frame is acted on)
  kStaleSequence,  // 'K' with the frame's sequence number minus one (the frame is not acted on)
  kShort,          // only the first three bytes of a 'K' reply (the frame is not acted on)
  kGarbled,        // four bytes whose first is no reply code (the frame is not acted on)
};

// Overrides the reply to the frames that match every given criterion. Match counts and the stop
// below persist across PowerCycle, so a fault once spent does not come back on a second run.
struct ReplyOverride {
  ReplyAction action = ReplyAction::kS;
  char command = 0;        // command code; 0 for any
  long long sequence = -1;  // sequence number; -1 for any
  long long location = -1;  // Location of a 'D' or 'T' payload; -1 for any (a frame without one
                            // does not match a given location)
  int rate_index = 0;      // the TA's current rate index; 0 for any
  long long count = -1;     // applies to the first `count` matching frames; -1 for all
};

struct TaOptions {
  AtAnswer at_answer = AtAnswer::kAlways;
  bool echo = false;                 // echo command-mode characters
  bool v120_selected = true;         // V.120 selected at first
  bool z5_selects_v120 = true;       // "AT!Z=5" selects V.120
  bool silent_after_z5 = false;      // after "AT!Z=5" the TA never answers in command mode again
  bool ok_to_sf = true;              // "AT*SF" answered "OK" (else "ERROR", staying in command mode)
  bool start_in_recovery = false;    // power-on in recovery mode (flash holds no complete image)
  std::vector<ReplyOverride> overrides;
  long long stop_after_location = -1;  // after the 'D' at this Location is answered, no more replies
                                       // until a power cycle (fires once); -1 never

  std::uint64_t z5_restart_ns = 1000000000ULL;    // deaf after "AT!Z=5": 1 s
  std::uint64_t dtr_revive_ns = 1000000000ULL;    // DTR low this long revives a silent TA: 1 s
  std::uint64_t reset_break_ns = 7500000ULL;      // 5 delay units of 1500 us
  unsigned gap_chars = 16;                        // silence that drops a partial frame
  std::uint64_t gap_floor_ns = 0;                 // that silence is never shorter than this: a
                                                  // host on the wall clock sets it, so that a
                                                  // sender's scheduling stall drops no frame
};

// A message the TA wants sent: its bytes, all at one rate.
struct TaOutput {
  std::vector<std::uint8_t> bytes;
  int rate_index = 7;
  std::uint64_t ready_ns = 0;  // not before this time
  bool reply = false;          // a packet reply (else command-mode text)
};

class Ta {
 public:
  explicit Ta(TaOptions options = {}, Log* log = nullptr);

  // Input, in time order. `at_ns` is when the character's stop bit ended. `byte` and
  // `framing_error` are what the TA's receiver made of the character at the TA's rate (the host
  // decodes a character sent at another rate into the garbage a UART would see); `sent_rate_index`
  // is the rate it was sent at, kept in the log's frame entries. Text in command mode is logged by
  // the host, which sees it whether or not the TA listens.
  void OnByte(std::uint8_t byte, int sent_rate_index, bool framing_error, std::uint64_t at_ns);
  void OnBreak(bool on, std::uint64_t at_ns);
  void OnModem(bool dtr, bool rts, std::uint64_t at_ns);

  // Whether `bytes` are exactly what the PC sent as the characters that started from
  // `first_start_ns` to `last_start_ns`. Without a check every frame counts as sent as received.
  using SentCheck = std::function<bool(std::uint64_t first_start_ns, std::uint64_t last_start_ns,
                                       const std::vector<std::uint8_t>& bytes)>;
  void SetSentCheck(SentCheck check) { sent_check_ = std::move(check); }

  // Timers: call OnTime(now) once now >= NextWakeNs() (UINT64_MAX: nothing pending).
  std::uint64_t NextWakeNs() const;
  void OnTime(std::uint64_t now_ns);

  // Output, one message at a time, in order.
  bool HasOutput() const { return !output_.empty(); }
  const TaOutput& PeekOutput() const { return output_.front(); }
  TaOutput PopOutput();
  // The last byte of the message popped last has left the TA, at `at_ns`. A rate change or reboot
  // waiting for its reply takes effect now.
  void OutputDone(std::uint64_t at_ns);

  // Power off and on at `at_ns`: command mode if the flash holds a complete image, else recovery
  // mode; rate index 7 (19200 bit/s); pending input and output dropped. Options stay as they are.
  void PowerCycle(std::uint64_t at_ns);

  // State.
  TaMode mode() const { return mode_; }
  int RateIndex() const { return rate_index_; }    // the rate the TA receives and sends at
  bool V120Selected() const { return v120_; }
  bool Answering() const;                          // answers in command mode now
  const std::vector<std::uint8_t>& Flash() const { return flash_.Bytes(); }
  // True when the flash holds exactly `image`: every byte written, equal, and nothing beyond.
  bool FlashHolds(const std::vector<std::uint8_t>& image) const { return flash_.Holds(image); }
  bool FlashComplete() const { return flash_.Complete(); }
  int Reboots() const { return reboots_; }
  // Frames acted on although the line had changed them, and the Location of each such 'D'.
  int UndetectedCorruptions() const { return undetected_corruptions_; }
  const std::vector<std::uint32_t>& CorruptedLocations() const { return corrupted_locations_; }
  TaOptions& options() { return options_; }

 private:
  struct Pending {  // what happens once a queued message has gone out
    int new_rate = 0;     // 1..10: change to this rate
    bool reboot = false;
  };

  void CommandByte(std::uint8_t byte, std::uint64_t at_ns);
  void CommandLine(const std::string& line, std::uint64_t at_ns);
  void PacketByte(std::uint8_t byte, int sent_rate_index, bool bad, std::uint64_t at_ns);
  void FinishFrame(std::uint64_t at_ns);
  void DropFrame(std::uint64_t at_ns, bool answer);
  // Acts on a frame whose check byte matched; false when it did not take it (refused, overridden
  // or silent).
  bool Execute(const Frame& frame, std::uint64_t at_ns);
  void Reply(char code, std::uint16_t seq, std::uint64_t at_ns);
  void Reply(char code, std::uint16_t seq, std::uint64_t at_ns, Pending after, std::size_t length);
  void Send(const std::string& text, std::uint64_t at_ns);
  void LogFrame(const Frame& frame, std::uint64_t end_ns, bool complete, bool checksum_ok,
                bool corrupted = false);
  void LogTa(const std::string& text, std::uint64_t at_ns);
  void Boot(std::uint64_t at_ns, const char* why);
  void SetRate(int rate_index, std::uint64_t at_ns);
  const ReplyOverride* MatchOverride(char code, std::uint16_t seq, bool has_loc, std::uint32_t loc);
  std::uint64_t CharNs() const;

  TaOptions options_;
  Log* log_;
  std::vector<long> override_matches_;  // per override: matching frames so far

  TaMode mode_ = TaMode::kCommand;
  int rate_index_ = 7;
  bool v120_ = true;
  bool revived_ = false;        // a DTR drop made an AfterDtrDrop TA answer
  bool z5_silenced_ = false;    // "AT!Z=5" silenced it (silent_after_z5)
  std::uint64_t deaf_until_ns_ = 0;
  bool dtr_ = true;
  std::uint64_t dtr_low_since_ns_ = 0;

  std::string line_;            // command-mode characters since the last command

  std::vector<std::uint8_t> frame_;  // packet-mode characters of the frame in progress
  bool frame_bad_ = false;           // a character of it had a framing error
  int frame_rate_ = 0;               // the rate its first character was sent at
  std::uint64_t frame_start_ns_ = 0;
  std::uint64_t last_byte_ns_ = 0;
  bool stopped_ = false;             // stop_after_location fired: no more replies
  bool stop_spent_ = false;

  SentCheck sent_check_;
  int undetected_corruptions_ = 0;
  std::vector<std::uint32_t> corrupted_locations_;

  FlashStore flash_;
  bool session_erased_ = false;  // the flash was erased in this download session
  int reboots_ = 0;

  std::deque<TaOutput> output_;
  std::deque<Pending> pending_;  // one per message popped and not yet done
  std::deque<Pending> queued_after_;  // one per message still queued
  bool break_on_ = false;
  std::uint64_t break_start_ns_ = 0;
};

}  // namespace sim

#endif
