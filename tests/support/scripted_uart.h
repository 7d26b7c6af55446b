// The far end of a recording port, for register-level tests: a UART whose transmitter is always
// ready and whose receiver hands out characters that the test has queued, each with its own line
// error bits and its own moment of arrival. It also cuts the characters written to THR into command
// frames (by their length field) and can answer each frame with a reply chosen in advance.
#ifndef TABURNER_TESTS_SUPPORT_SCRIPTED_UART_H
#define TABURNER_TESTS_SUPPORT_SCRIPTED_UART_H

#include <cstddef>
#include <deque>
#include <vector>

#include "uart/divisor_latch.h"
#include "seam/port.h"
#include "uart/uart.h"
#include "support/bytes.h"
#include "support/frame_cutter.h"
#include "support/recording.h"

namespace support {

struct RxChar {
  unsigned char value;
  unsigned char errors = 0;  // LSR error bits (UART_LSR_OE, PE, FE, BI) shown with it
  int delay = 0;             // LSR reads that still show nothing once it is next in line
};

class ScriptedUart {
 public:
  // THRE and TEMT: transmitter empty, nothing received.
  static constexpr unsigned char kIdle = UART_LSR_THRE | UART_LSR_TEMT;

  ScriptedUart(RecordingPort& port, unsigned short base) : port_(port), base_(base) {
    port_.SetCallback([this](unsigned short address, std::size_t) { return Read(address); });
  }
  ~ScriptedUart() { port_.SetCallback(nullptr); }
  ScriptedUart(const ScriptedUart&) = delete;
  ScriptedUart& operator=(const ScriptedUart&) = delete;

  // Characters that are in the receiver from now on, in order.
  void Receive(const Bytes& chars, unsigned char errors = 0) {
    for (unsigned char c : chars) rx_.push_back({c, errors, 0});
  }
  void ReceiveChar(const RxChar& c) { rx_.push_back(c); }

  // The characters sent back once the n-th frame is complete; frames beyond the list get silence.
  void AnswerFrames(const std::vector<Bytes>& replies) { replies_ = replies; }

  const std::vector<Bytes>& Frames() {
    Scan();
    return frames_;
  }
  std::size_t Waiting() const { return rx_.size(); }

 private:
  int Read(unsigned short address) {
    Scan();
    if (address == base_ + UART_LSR) {
      if (rx_.empty()) return kIdle;
      if (rx_.front().delay > 0) {
        rx_.front().delay--;
        return kIdle;
      }
      return kIdle | UART_LSR_DR | rx_.front().errors;
    }
    if (address == base_ + UART_RX) {
      if (rx_.empty()) return 0;
      const unsigned char c = rx_.front().value;
      rx_.pop_front();
      return c;
    }
    return -1;
  }

  // Picks up what was written since the last read: THR bytes (the divisor latch not selected) go
  // into the frame being sent, and a frame whose length field is reached is complete.
  void Scan() {
    const auto& log = port_.Log();
    for (; scanned_ < log.size(); scanned_++) {
      const auto& a = log[scanned_];
      if (!a.write) continue;
      if (a.address == base_ + UART_LCR) lcr_ = a.value;
      if (a.address != base_ + UART_TX || platform::LatchSelected(lcr_, UART_TX)) continue;
      if (cutter_.Add(a.value)) {
        if (frames_.size() < replies_.size()) Receive(replies_[frames_.size()]);
        frames_.push_back(cutter_.frame());
      }
    }
  }

  RecordingPort& port_;
  unsigned short base_;
  std::deque<RxChar> rx_;
  std::vector<Bytes> replies_;
  std::vector<Bytes> frames_;
  FrameCutter cutter_;
  std::size_t scanned_ = 0;
  unsigned char lcr_ = 0;  // the line control register as last written
};

// A fresh recording port on the seam (in place of whatever was there) with a scripted UART at
// `base` behind it, for the life of the object: what each row of a table builds, so that what one
// row leaves behind cannot fail the next.
class ScriptedPort {
 public:
  explicit ScriptedPort(unsigned short base) : uart(port, base) { InstallRecording(&port); }
  ~ScriptedPort() { platform::Uninstall(); }
  ScriptedPort(const ScriptedPort&) = delete;
  ScriptedPort& operator=(const ScriptedPort&) = delete;

  // Characters that are in the receiver from now on, in order, each with its errors and delay.
  void Script(const std::vector<RxChar>& chars) {
    for (const RxChar& c : chars) uart.ReceiveChar(c);
  }
  const std::vector<RecordingPort::Access>& Log() const { return port.Log(); }

  RecordingPort port;
  ScriptedUart uart;
};

}  // namespace support

#endif
