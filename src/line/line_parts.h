// The parts of the paced line (paced_line.cpp), one job each. Times are model time in nanoseconds
// (the UART model's access count), which the pacer maps onto the port's clock.
//
//   WallPacer     where model time stands on the port's clock, and when the next pacing step is due
//   OutputBatch   what the UART sent and the port has not taken yet, and where the wire stands
//   InputQueue    what the port gave, handed to the UART a character time apart, with the queue's
//                 own overruns marked on the character after those it dropped
//   StallWatch    a stream the line could not keep going, counted and handed on or summed up
//   DeviceLoss    the device failing: said once, and from then on the line is silent and its clock
//                 runs free
#ifndef TABURNER_LINE_LINE_PARTS_H
#define TABURNER_LINE_LINE_PARTS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "line/system_port.h"
#include "os/device.h"
#include "uart/uart_model.h"

namespace platform {

// Model time `at` is the port's time origin + at. The first Start fixes the origin.
class WallPacer {
 public:
  explicit WallPacer(SystemPort& clock) : clock_(clock) {}
  void Start(std::int64_t at);
  // Model time that the port's clock shows now.
  std::int64_t Wall() const;
  // The port's time of model time `at`.
  std::int64_t PortTime(std::int64_t at) const { return origin_ + at; }
  // From now on the clock shows model time `now`.
  void SetNow(std::int64_t now);
  // After a call that may have blocked (a USB adapter's control transfer takes a while), or where
  // the line was silent: a count left behind goes on from the clock, so the waits that follow keep
  // their full length.
  void Rebase(std::int64_t at);

  std::int64_t next_check = 0;  // model time of the next pacing step

 private:
  SystemPort& clock_;
  bool started_ = false;
  std::int64_t origin_ = 0;
};

class OutputBatch {
 public:
  // A character the UART sent, starting at `at` and lasting `char_ns`. True when the wire was
  // silent before it (nothing sent ended after `at`).
  bool Sent(std::int64_t at, std::int64_t char_ns);
  // Keeps it to be written (the oldest is dropped past a bound: a wire with nobody listening).
  void Hold(std::uint8_t byte, std::int64_t at);
  // Hands the port what it takes; `wall` gives the time of each write.
  PortResult Flush(SystemPort& port, const WallPacer& wall);
  void Drop() { out_.clear(); }

  bool Empty() const { return out_.empty(); }
  // Characters are held, or the last one sent has not ended by `now`.
  bool Sending(std::int64_t now) const { return !out_.empty() || now < queued_end_; }
  // The held characters follow the last ones written without a gap: a stream in progress.
  bool Continues() const { return !out_.empty() && out_start_ == written_end_; }
  std::int64_t WireEnd() const { return wire_end_; }
  std::int64_t CharNs() const { return char_ns_; }

 private:
  std::vector<std::uint8_t> out_;  // sent by the UART, not yet written
  std::int64_t out_start_ = 0;     // when the first of them started
  std::int64_t queued_end_ = 0;    // when the last character sent ends
  std::int64_t written_end_ = 0;   // when the last character written ends
  std::int64_t wire_end_ = 0;      // when the wire has sent what was written, sent as it came
  std::int64_t char_ns_ = 0;       // a character's time at the rate of the last one sent
};

class InputQueue {
 public:
  // Reads everything waiting on the port and queues it; the first of them can reach the UART at
  // `now`. True when a character was queued. The port's result is handed back in `result`.
  bool Read(SystemPort& port, std::int64_t now, PortResult& result);
  // Hands the first character to `uart` once its time has come at `now`; the next follows a
  // character time later, as on the wire.
  void Deliver(UartModel& uart, std::int64_t now);
  bool Empty() const { return pending_.empty(); }
  std::int64_t NextDelivery() const { return next_delivery_; }

 private:
  std::vector<ReceivedChar> read_;
  std::deque<ReceivedChar> pending_;
  std::int64_t next_delivery_ = 0;
};

class StallWatch {
 public:
  // Each stall goes to `report`; without one they are summed up by Summary.
  explicit StallWatch(StallReport report) : report_(std::move(report)) {}
  // Looks at the output before it is written at model time `wall`: a stream whose wire has been
  // silent for 16 character times is a stall.
  void Check(const OutputBatch& out, std::int64_t wall);
  // The line for standard error about the stalls nobody took, "" when there is nothing to say.
  std::string Summary(const std::string& name) const;

 private:
  StallReport report_;
  unsigned stalls_ = 0;
  std::uint64_t longest_ns_ = 0;
};

class DeviceLoss {
 public:
  explicit DeviceLoss(std::string name) : name_(std::move(name)) {}
  // The device failed: says so on standard error the first time ("taburner: NAME: the device went
  // away (WHY)"). True then, false when it was lost before.
  bool Lose(const std::string& why);
  bool Lost() const { return lost_; }
  // Why, as Lose was told; empty while the device is there.
  const std::string& Why() const { return why_; }

 private:
  std::string name_;
  bool lost_ = false;
  std::string why_;
};

}  // namespace platform

#endif
