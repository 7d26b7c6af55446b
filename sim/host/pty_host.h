// The simulated line and TA served on the master side of a pseudo-terminal, on the wall clock
// (nanoseconds since the host was made): the host that tasim runs.
//
// What the program writes to the slave arrives on the master as characters sent at the speed the
// program has set (read from its termios), each leaving when it arrived or when the one before it
// ends; what the TA sends is written to the master as the line delivers it.
//
// A pseudo-terminal carries data and the speed only:
// - it has no break and no modem lines, so the TA sees neither the program's break nor DTR. A TA
//   that answers only after a DTR drop (--at=after-dtr) stays silent.
// - The program's link reset sets 300 bit/s and then sends a break; the host takes the change to
//   300 bit/s as that break (a reset-length break reaches the TA at the moment of the change).
//   A reset while the program is already at 300 bit/s goes unseen.
// - It carries no receive-error marks: a character that reaches the program's side with a
//   framing error is not delivered (the program would drop it), a wrong byte is delivered wrong.
// Rate-dependent faults (--clean-rate) apply to the speed the program's side actually has.
#ifndef TABURNER_SIM_PTY_HOST_H
#define TABURNER_SIM_PTY_HOST_H

#include <csignal>
#include <cstdint>
#include <deque>

#include "line.h"
#include "log.h"
#include "uart/uart_model.h"
#include "sim_options.h"
#include "ta.h"

namespace sim {

class PtyHost {
 public:
  // `master`: the master side of the terminal, non-blocking; the caller keeps and closes it.
  PtyHost(int master, const SimOptions& options);

  enum class Ended { kReboot, kTimeout, kInterrupted };

  // Serves the program until the TA's reboot (once the program has closed the terminal, or two
  // seconds later), until `timeout_s` seconds from the host's making, or until `interrupted` is
  // set (by a signal handler).
  Ended Serve(double timeout_s, const volatile std::sig_atomic_t& interrupted);

  const Ta& ta() const { return ta_; }
  const Log& log() const { return log_; }
  double Seconds() const { return static_cast<double>(Now()) / 1e9; }

 private:
  std::uint64_t Now() const;
  void FollowSpeed(std::uint64_t now);
  void ReadProgram(std::uint64_t now);
  void Pump(std::uint64_t now);
  void Step(std::uint64_t until);
  void TakeForProgram();
  void WriteProgram();
  void Sleep(std::uint64_t now);

  static constexpr std::uint64_t kSpeedLookNs = 2000000;

  const int master_;
  Log log_;
  Ta ta_;
  Line line_;
  platform::UartModel pc_;  // stands for the program's UART: its divisor and its receiver
  const std::int64_t start_;
  std::uint64_t cursor_ = 0;      // the line has run up to here
  std::uint64_t next_event_ = 0;  // its next event
  std::uint64_t pc_free_ = 0;     // the program's next character cannot start before this
  std::uint64_t break_end_ = 0;   // the end of the break taken from a reset, when one is on
  bool closed_ = false;
  std::deque<std::uint8_t> to_program_;
};

}  // namespace sim

#endif
