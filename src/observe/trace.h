// The line trace (-LOG): what went over the serial line, decoded from the register accesses alone.
//
// The trace is the seam's tap (seam/port.h): the seam hands it every access, whichever backend
// answers it, so the trace is the same
// for port I/O, a tty and the simulator. It writes one event per line: the time since the start in
// seconds with six decimals, the side ("PC>TA", "TA>PC", or "PC   " for the PC's own settings), the
// event. Bytes are grouped: a command frame, an AT line, a reply, the bytes a drain threw away each
// make one line, so a whole flash gives a line per frame.
//
//       1.203456 PC>TA frame 'D' seq 12 len 1036 Location 0x00002C00 Length 1024 check 0x5A ok
//       1.302001 TA>PC reply 'K' seq 12
//       6.302011 TA>PC no reply after 5000 poll units
//       6.302013 PC   rate 300 bit/s (divisor 384)
//       6.302020 PC>TA break 7.500 ms
//
// A reply is what follows a frame, up to the four characters the program reads. A receive error is
// shown on a line of its own after the group it came in. The program drops a character whose status
// read shows an error; one whose errors an earlier status read showed (and so cleared), while the
// program was sending or draining, it keeps: that character is both in the group and on the error's
// line.
#ifndef TABURNER_OBSERVE_TRACE_H
#define TABURNER_OBSERVE_TRACE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "uart/divisor_latch.h"
#include "seam/port.h"

namespace observe {

class LineTrace final : public platform::Tap {
 public:
  // Nanoseconds since the start of the run: the wall clock on a real port, the virtual clock in the
  // simulator. Asked only when an event begins, never per access.
  using Clock = std::function<std::uint64_t()>;

  // Writes to `out`, which stays open and belongs to the caller.
  // Called once, with the errno, when a write to the output fails (a full disk): the trace goes
  // on being decoded, but what it writes from then on is lost.
  using WriteError = std::function<void(int error)>;
  LineTrace(std::FILE* out, Clock clock, WriteError on_write_error = {});
  ~LineTrace() override;  // writes what is still pending
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

  // One register access at `offset` from the UART's base (0 to 7), with the value read or written.
  void Read(unsigned offset, std::uint8_t value) override;
  void Wrote(unsigned offset, std::uint8_t value) override;

  // A line about the port itself (the device, its driver, its settings), from the backend.
  void Note(const std::string& text);
  // A silence of `ns` on the wire between characters that the UART sent back to back: the process
  // did not get the processor in time, and the far end may have given up the frame. Its line
  // follows the lines of what began before it, in time order.
  void Stall(std::uint64_t ns) override;
  // Ends the wait the program was in, writing its line ("no reply after ..."), writes the stalls
  // still held back and flushes the output. Called before the program prints a message, so that
  // the trace's last lines come before the message they explain; the program is then in no wait.
  void Sync();
  // Writes what is still pending (a group that nothing has closed yet) and flushes the output.
  void Finish();

 private:
  enum class Sent { kNothing, kFrame, kText, kRaw };  // what the PC sends or sent last
  enum class Group { kNone, kReply, kText, kFlush };

  // Writes a line, after the stall lines held back from before its time.
  void Emit(std::uint64_t at_ns, const char* side, const std::string& text);
  void Write(std::uint64_t at_ns, const char* side, const std::string& text);
  void WriteStalls();
  void Transmit(std::uint8_t byte);
  // What became of a received character, as the program's reads show it.
  enum class Taken {
    kKept,     // read, its last status read clean: the program keeps it, whatever earlier reads showed
    kDropped,  // read, its last status read with error bits: the program drops it
    kLost,     // its error bits were shown, but it was never read (another came over it, or the run ended)
    kNone,     // error bits that came without a character
  };
  // A character the program took, or error bits without one that it took.
  void Receive(std::uint8_t byte, std::uint8_t errors, Taken taken);
  void EndOfWait();  // a write: a wait for characters, if one was running, is over
  void CloseSend();
  void CloseReceive();
  void LineControl(std::uint8_t lcr);
  void ModemControl(std::uint8_t mcr);
  std::string FrameText() const;
  std::string ReplyText() const;

  void CheckWrite();

  std::FILE* out_;
  Clock clock_;
  WriteError on_write_error_;
  bool write_failed_ = false;
  // Stall lines not yet written: each waits for the lines of what began before it.
  std::vector<std::pair<std::uint64_t, std::string>> stalls_;

  // The group the PC is sending.
  std::vector<std::uint8_t> tx_;
  std::uint64_t tx_ns_ = 0;
  Sent tx_kind_ = Sent::kNothing;  // a frame is delimited by its length field, text by CR or a pause
  std::size_t tx_length_ = 0;      // the frame's length field, once known
  std::uint64_t scr_writes_since_tx_ = 0;  // delay writes since the last character sent
  Sent last_sent_ = Sent::kNothing;
  bool reply_due_ = false;    // a frame went out and its reply has not been closed
  char last_code_ = 0;        // the last frame's code and sequence number, to mark a resend
  unsigned last_sequence_ = 0;
  bool any_frame_ = false;    // the packet protocol is in use: received text is no longer AT text

  // The group the TA is sending, as the program read it.
  Group rx_group_ = Group::kNone;
  std::vector<std::uint8_t> rx_;  // characters without error bits: those the program keeps
  std::uint64_t rx_ns_ = 0;
  std::vector<std::pair<std::uint64_t, std::string>> deferred_;  // error lines, after the group
  bool received_since_send_ = false;

  // The wait the program is in: line status reads since the last write.
  std::uint64_t lsr_reads_ = 0;
  std::uint8_t lsr_ = 0;      // the last value read
  std::uint8_t rbr_errors_ = 0;   // error bits status reads showed for the character not yet read
  std::uint8_t lost_errors_ = 0;  // those of characters that came over it, never read

  // The PC's line settings, as written.
  std::uint8_t lcr_ = 0;
  bool break_on_ = false;
  std::uint64_t break_ns_ = 0;
  platform::DivisorLatch latch_{0};  // the divisor in force is 0 until the program sets one
  int mcr_ = -1;              // -1 until the program writes MCR
};

}  // namespace observe

#endif
