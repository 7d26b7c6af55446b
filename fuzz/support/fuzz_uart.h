// A 16550 on the platform seam whose far end the fuzz input scripts.
#ifndef TABURNER_FUZZ_SUPPORT_FUZZ_UART_H
#define TABURNER_FUZZ_SUPPORT_FUZZ_UART_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "uart/divisor_latch.h"
#include "seam/port.h"
#include "uart/rates.h"
#include "uart/uart.h"

namespace fuzz {

// A 16550 at kBase on the platform seam, every other address an empty bus. Its transmitter is
// always ready, so a frame costs only its register accesses; what the program writes to THR goes
// to on_transmit. The far end answers with Send(): each character arrives one character time at
// 115200 bit/s after the one before it. The clock counts register accesses, one microsecond each.
// The divisor latch is decoded as the emulated UART decodes it.
//
// Built without the fuzzer's coverage and the sanitizers (fuzz/CMakeLists.txt): the program's
// waits are millions of accesses, and the UART is not what is under test. The UART made last is
// the one the waits are fast-forwarded on (fast_forward.h).
class FuzzUart : public platform::Bus {
 public:
  static constexpr unsigned short kBase = 0x2F8;
  static constexpr std::uint64_t kCharUs = 87;  // ten bit times at 115200 bit/s

  struct Received {
    std::uint8_t value;
    std::uint64_t at_us;  // when the program read it from RBR
    bool error;           // it came with a line error bit
  };

  std::function<void(std::uint8_t)> on_transmit;
  std::function<void(std::uint16_t divisor)> on_divisor;
  std::function<void(bool on)> on_break;
  std::function<void(std::uint8_t mcr)> on_modem;

  FuzzUart();
  // With FUZZ_DIGEST set in the environment, prints to standard error a digest of what the
  // program did on the line (every access but the reads of LSR that found nothing and the writes to
  // SCR, each with its time, and the clock at the end), which a run with its waits fast-forwarded
  // and one without must share, and then how many accesses were skipped.
  ~FuzzUart() override;
  FuzzUart(const FuzzUart&) = delete;
  FuzzUart& operator=(const FuzzUart&) = delete;

  // The UART made last and not yet gone; null when there is none.
  static FuzzUart* Current();

  std::uint64_t Now() const { return accesses_; }
  std::uint64_t CharsSent() const { return chars_sent_; }
  std::uint16_t Divisor() const { return latch_.InForce(); }
  const std::vector<Received>& Read() const { return read_; }
  bool Idle() const { return rx_.empty(); }

  // Characters from the far end; `errors` (LSR bits) per character, missing ones 0. The first
  // arrives `delay_us` from now, or after the last one already under way.
  void Send(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& errors = {},
            std::uint64_t delay_us = kCharUs);

  std::uint8_t In(unsigned short address) override;
  void Out(unsigned short address, std::uint8_t value) override;

  // What the fast-forward of the program's waits looks at.
  // The clock at the last access that was not a read of LSR finding no character.
  std::uint64_t LastBusy() const { return last_busy_; }
  // The clock at the last access that was not a write to SCR.
  std::uint64_t LastNotScratch() const { return last_not_scratch_; }
  std::size_t Queued() const { return rx_.size(); }
  // When the next and the last character from the far end are due; only while Queued() > 0.
  std::uint64_t NextDue() const { return rx_.front().due; }
  std::uint64_t LastDue() const { return rx_.back().due; }
  // Runs the clock on by `n` reads of LSR that find nothing: fails if a character would be due
  // among them.
  void SkipIdleReads(std::uint64_t n);
  // Runs the clock on by `n` writes to SCR that leave it as it is.
  void SkipScratchWrites(std::uint64_t n);
  // The accesses that were skipped so far.
  std::uint64_t Skipped() const { return skipped_; }

 private:
  struct Char {
    std::uint8_t value;
    std::uint8_t errors;
    std::uint64_t due;
  };
  void Busy(unsigned offset, std::uint8_t value, bool write);

  std::uint64_t accesses_ = 0;
  std::uint8_t lcr_ = 0, mcr_ = 0, scr_ = 0;
  platform::DivisorLatch latch_{platform::kPowerOnDivisor};
  std::deque<Char> rx_;
  std::uint64_t chars_sent_ = 0;
  std::vector<Received> read_;
  std::uint64_t last_busy_ = 0;
  std::uint64_t last_not_scratch_ = 0;
  std::uint64_t skipped_ = 0;
  bool digest_on_;
  std::uint64_t digest_ = 0xcbf29ce484222325ULL;  // FNV-1a over the busy accesses
  FuzzUart* previous_ = nullptr;
};

}  // namespace fuzz

#endif
