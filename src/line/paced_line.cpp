#include "line/paced_line.h"

#include <algorithm>
#include <utility>

#include "line/line_parts.h"
#include "uart/wall_clock.h"
#include "text/diagnostic.h"

namespace platform {

namespace {

// The line: what the UART does, moved onto the port, with the parts of line_parts.h doing one job
// each.
class PacedLine final : public DeviceLine {
 public:
  PacedLine(std::unique_ptr<SystemPort> port, LineSteps steps, std::string name, StallReport on_stall)
      : port_(std::move(port)), steps_(steps), name_(std::move(name)), pacer_(*port_), stalls_(std::move(on_stall)),
        loss_(name_) {}

  ~PacedLine() override {
    FlushOutput();
    port_.reset();  // gives the device back
    // Without a trace to take them, the stalls are told once, at the end.
    const std::string stalls = stalls_.Summary(name_);
    if (!stalls.empty()) text::Diagnostic(stalls);
  }

  void Transmit(UartModel& uart, std::uint8_t byte, std::uint64_t at_ns) override {
    const auto at = static_cast<std::int64_t>(at_ns);
    pacer_.Start(at);
    const bool after_silence = out_.Sent(at, static_cast<std::int64_t>(uart.CharTimeNs()));
    if (loss_.Lost()) return;
    out_.Hold(byte, at);
    // The rest of a stream goes out a step at a time; the first character after a silence goes
    // out at its time, so an answer to input (the count is then on the clock) leaves at once.
    // A count that the process's being held up left behind goes on from here, as after a break or
    // a rate change: the wait for the reply then keeps its whole length.
    if (after_silence) {
      if (at > pacer_.Wall()) Wait(at, at, false);
      if (loss_.Lost()) return;
      pacer_.Rebase(at);
      FlushOutput();
      pacer_.next_check = std::min(pacer_.next_check, at + steps_.lead_ns);
    }
  }

  void Break(UartModel&, bool on, std::uint64_t at_ns) override {
    // Both edges at their time on the clock, so the break lasts as long as the program holds it;
    // what was sent before it goes out first.
    if (loss_.Lost()) return;
    Settle(at_ns, true);
    if (!loss_.Lost()) {
      const PortResult result = port_->SetBreak(on);
      if (result.gone()) Lose(result.why);
      if (result.kind == PortResult::kUnsupported && on) NoBreak(result.why);
    }
    Rebase(at_ns);
  }

  void Modem(UartModel&, bool dtr, bool rts, std::uint64_t at_ns) override {
    if (loss_.Lost()) return;
    Settle(at_ns, false);
    if (modem_lines_ && !loss_.Lost()) {
      const PortResult result = port_->SetModemLines(dtr, rts);
      if (result.gone()) Lose(result.why);
      // A device without modem-control lines (a pseudo-terminal, a virtual port): they are left
      // alone from now on.
      if (result.kind == PortResult::kUnsupported) modem_lines_ = false;
    }
    Rebase(at_ns);
  }

  void Divisor(UartModel&, std::uint16_t divisor, std::uint64_t at_ns) override {
    // What was sent before the change goes out at the old rate.
    if (loss_.Lost()) return;
    Settle(at_ns, true);
    if (!loss_.Lost()) {
      const PortResult result = port_->SetRate(divisor);
      if (result.gone()) Lose(result.why);
    }
    Rebase(at_ns);
  }

  std::uint64_t Advance(UartModel& uart, std::uint64_t now_ns) override {
    // Without the device the count runs free: every wait of the program ends at once.
    if (loss_.Lost()) return kNever;
    const auto now = static_cast<std::int64_t>(now_ns);
    pacer_.Start(now);
    if (now >= pacer_.next_check) Pace(now);
    input_.Deliver(uart, now);
    std::int64_t wake = pacer_.next_check;
    if (!input_.Empty()) wake = std::min(wake, input_.NextDelivery());
    return static_cast<std::uint64_t>(wake);
  }

  std::string Gone() const override { return loss_.Why(); }

  std::string NoBreak() const override { return no_break_; }

  std::string About() const override { return port_->About(); }

 private:
  // One step of the pacing at model time `now`: writes what the UART sent since the last step, then
  // keeps the count from running ahead of the clock, taking what arrives meanwhile.
  void Pace(std::int64_t now) {
    const bool sending = out_.Sending(now);
    stalls_.Check(out_, pacer_.Wall());
    FlushOutput();
    if (pacer_.Wall() - now > steps_.rebase_ns) pacer_.SetNow(now);
    const bool input = Wait(sending ? now - steps_.wake_early_ns : now, now, true);
    if (loss_.Lost()) return;
    // Input while the count is ahead and nothing is going out: the count comes back to the clock,
    // so that the answer to it leaves at once, not when the clock has caught up.
    if (input && !sending && now > pacer_.Wall()) pacer_.SetNow(now);
    // Ahead, the next step comes a lead from the clock; behind, a lead from the count, so that it
    // catches up a step at a time, reading and writing the port at each.
    pacer_.next_check =
        std::max(now + 1000, std::min(pacer_.Wall(), now) + (sending ? steps_.lead_ns : steps_.idle_lead_ns));
  }

  // Before a change on the line: lets the clock reach the moment the UART made it, and writes what
  // was sent before it; with `drain`, also waits until the port has sent that.
  void Settle(std::uint64_t at_ns, bool drain) {
    const auto at = static_cast<std::int64_t>(at_ns);
    pacer_.Start(at);
    Wait(at, at, false);
    FlushOutput();
    if (!drain || loss_.Lost()) return;
    const PortResult result = port_->Drain();
    if (result.gone()) Lose(result.why);
    // The port has the characters, the wire may not have sent them yet.
    if (!loss_.Lost() && steps_.drain_leaves_buffer && out_.WireEnd() > pacer_.Wall()) Wait(out_.WireEnd(), at, false);
  }

  // Sleeps on the port until the clock reaches model time `until`, reading whatever arrives (it can
  // reach the UART from model time `now`) and writing what the port would not take before. Always
  // looks at the port once. Returns true when input arrived; with `return_on_input` it returns
  // then.
  bool Wait(std::int64_t until, std::int64_t now, bool return_on_input) {
    bool got = false;
    for (;;) {
      if (loss_.Lost()) return got;  // nothing to wait for: the count runs free
      bool ready = false;
      const PortResult slept = port_->Sleep(pacer_.PortTime(until), !out_.Empty(), ready);
      if (ready || slept.gone()) {
        PortResult read;
        got = input_.Read(*port_, now, read) || got;
        if (read.gone()) Lose(read.why);
        FlushOutput();
        // A hang-up is the device gone; a read of nothing is not (another reader took it first).
        if (slept.gone()) Lose(slept.why);
      }
      if (loss_.Lost() || (got && return_on_input)) return got;
      if (pacer_.Wall() >= until) return got;
    }
  }

  // After a change on the line: a count left behind goes on from the moment of the change.
  void Rebase(std::uint64_t at_ns) {
    if (!loss_.Lost()) pacer_.Rebase(static_cast<std::int64_t>(at_ns));
  }

  void FlushOutput() {
    if (loss_.Lost()) return;
    const PortResult result = out_.Flush(*port_, pacer_);
    if (result.gone()) Lose(result.why);
  }

  // The device failed (unplugged, hung up, or the other end of a pseudo-terminal closed): from then
  // on the line is silent and its clock runs free, so the run reaches its end at once.
  void Lose(const std::string& why) {
    if (loss_.Lose(why)) out_.Drop();
  }

  // The device cannot send a break: said once. The program sends one only to reset the link, and
  // the TA, not seeing it, stays at the rate it has.
  void NoBreak(const std::string& why) {
    if (!no_break_.empty()) return;
    no_break_ = why.empty() ? "the driver refused it" : why;
    text::Diagnostic(name_ + ": the device cannot send a break (" + no_break_ +
                     "): the TA does not see the break that resets the link, and stays at the rate it has");
  }

  std::unique_ptr<SystemPort> port_;
  const LineSteps steps_;
  const std::string name_;
  bool modem_lines_ = true;  // false once the device turned out to have no DTR and RTS
  std::string no_break_;     // why the device could not send a break; empty while it could

  WallPacer pacer_;
  OutputBatch out_;
  InputQueue input_;
  StallWatch stalls_;
  DeviceLoss loss_;
};

}  // namespace

std::unique_ptr<DeviceLine> MakePacedLine(std::unique_ptr<SystemPort> port, LineSteps steps, std::string name,
                                          StallReport on_stall) {
  return std::make_unique<PacedLine>(std::move(port), steps, std::move(name), std::move(on_stall));
}

}  // namespace platform
