// The system's calls beneath the paced line (paced_line.h): one serial device, as narrow as a
// system can give it. Each system implements SystemPort in a small file of its own (a Linux tty, a
// Windows communications handle, a browser's Web Serial port); everything else about the line (the
// pacing against the clock, the output held back, the input handed to the UART a character time
// apart, stalls, the device going away) is written once, in the paced line, over these calls.
//
// The contract, for every call:
//   - it never waits, except Sleep and Drain, which wait as documented (a system whose calls are
//     asynchronous, as a browser's, makes them block the caller until their promise settles);
//   - it writes nothing to standard output or standard error; what went wrong comes back in a
//     PortResult, and the paced line says it;
//   - a call that fails leaves the port as it was before the call, unless the result is kGone,
//     after which the paced line makes no call but About and the destructor (and, after a Sleep
//     that said it, one Read for what came before);
//   - times are nanoseconds on the port's own monotonic clock (Now): the paced line reads the
//     clock only there, so a test can run it on a clock of its own.
// Nothing in here is a system type: no descriptors, no handles, no system error numbers.
//
// Destroying the port gives the device back as it was found; what was written and not yet sent
// may be dropped.
#ifndef TABURNER_LINE_SYSTEM_PORT_H
#define TABURNER_LINE_SYSTEM_PORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A character the device received, with the UART's receive-error bits of its line status
// register (uart.h): UART_LSR_FE, UART_LSR_PE, UART_LSR_BI (a break, with byte 0), and UART_LSR_OE
// when the system lost characters before this one.
struct ReceivedChar {
  std::uint8_t byte;
  std::uint8_t errors;
  bool operator==(const ReceivedChar& o) const { return byte == o.byte && errors == o.errors; }
};

// What a call of the port came to.
struct PortResult {
  enum Kind {
    kOk,           // done
    kUnsupported,  // this device cannot do it (no break, no modem lines); the port is unchanged
                   // and the call may be tried again later with the same answer
    kGone,         // the device went away (unplugged, hung up, its far side closed); final
  };
  Kind kind = kOk;
  // kUnsupported: why, in the system's words ("Inappropriate ioctl for device"); kGone: why the
  // device is gone, as the user reads it after "the device went away (": "it hung up" where the
  // device hung up, the system's text of the error otherwise. Empty for kOk.
  std::string why;

  static PortResult Ok() { return {}; }
  static PortResult Unsupported(std::string why) { return {kUnsupported, std::move(why)}; }
  static PortResult Gone(std::string why) { return {kGone, std::move(why)}; }
  bool ok() const { return kind == kOk; }
  bool gone() const { return kind == kGone; }
};

class SystemPort {
 public:
  virtual ~SystemPort() = default;

  // The port's monotonic clock in nanoseconds: never steps back, unmoved by changes of the date.
  virtual std::int64_t Now() = 0;

  // Hands the port what it takes of `n` bytes at `data`, at once and without waiting: `taken` is
  // set to how many it took (0 when it has no room now; the caller offers the rest again after a
  // Sleep that said there is room). The bytes taken are the port's: it copies them, and sends them
  // in order, at the rate last set, after what it took before. On kGone, `taken` is 0.
  virtual PortResult Write(const std::uint8_t* data, std::size_t n, std::size_t& taken) = 0;

  // Appends to `out` every character that the device has received and the port has not handed
  // over yet, in order, without waiting (none is no error: another reader may have taken them).
  // On kGone, `out` holds what came before the device went away.
  virtual PortResult Read(std::vector<ReceivedChar>& out) = 0;

  // Waits until Now() reaches `until`, or sooner when the port has something to say: a character
  // received (or a receive error, a break, the device going away) or, with `want_room`, room for
  // more output. Sets `ready` when it ended for the port rather than for the time (a Read or Write
  // then has something to do, or says kGone); may end early for neither, with `ready` false (the
  // caller looks at the clock). With `until` already past it looks once and returns at once. Its
  // result is kGone once the device is gone.
  virtual PortResult Sleep(std::int64_t until, bool want_room, bool& ready) = 0;

  // Waits until what was written has left the port, as far as the system can tell (see
  // LineSteps::drain_leaves_buffer in paced_line.h for a system that can tell only that the
  // driver has it).
  virtual PortResult Drain() = 0;

  // Sets the rate to the UART's divisor `divisor` (115200 / divisor bit/s; 0 acts as 65536), for
  // both directions, taking effect for what is written after it. A system that can set only
  // standard rates takes the nearest. The divisor the port starts at is the UART's power-on one
  // (rates.h). A port that must be closed and opened again for it does so, keeping everything
  // else; input arriving meanwhile may be lost.
  virtual PortResult SetRate(std::uint16_t divisor) = 0;

  // Holds the line at space (on) or lets it go (off). kUnsupported: this device cannot send a
  // break (its driver refuses it); nothing reached the far end.
  virtual PortResult SetBreak(bool on) = 0;

  // Sets DTR and RTS. kUnsupported: the device has no modem-control lines (a pseudo-terminal, a
  // virtual port); neither line was changed.
  virtual PortResult SetModemLines(bool dtr, bool rts) = 0;

  // What the trace says about the port, after "port ": the device, its driver, and what the
  // system says of its latency. May ask the system, so it is called only when a trace shows it.
  virtual std::string About() = 0;
};

}  // namespace platform

#endif
