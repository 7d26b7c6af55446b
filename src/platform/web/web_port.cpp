#include "platform/web/web_port.h"

#include "os/device.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "uart/rates.h"
#include "platform/web/web_serial.h"

namespace platform {

namespace {

// The rate a divisor is opened at: the nearest standard rate to 115200 / divisor bit/s among those
// that termios names (uart/rates.h; every divisor of a standard rate hits it exactly): a browser
// hands the rate to the system's serial driver, and those rates every driver takes.
unsigned long RateOfDivisor(std::uint16_t divisor) { return NearestStandardRate(divisor, &StandardRate::termios); }

// Why the port is gone, or Ok.
PortResult Checked() {
  const std::string gone = WebSerialGone();
  return gone.empty() ? PortResult::Ok() : PortResult::Gone(gone);
}

class WebPort final : public SystemPort {
 public:
  explicit WebPort(std::string label) : label_(std::move(label)) {}
  ~WebPort() override { WebSerialClose(); }

  std::int64_t Now() override { return PageNowNs(); }

  PortResult Write(const std::uint8_t* data, std::size_t n, std::size_t& taken) override {
    taken = 0;
    const PortResult result = Checked();
    if (!result.ok()) return result;
    WebSerialWrite(data, n);
    taken = n;
    return result;
  }

  PortResult Read(std::vector<ReceivedChar>& out) override {
    std::uint8_t bytes[1024];
    std::uint8_t errors[1024];
    for (;;) {
      const std::size_t n = WebSerialRead(bytes, errors, sizeof bytes);
      for (std::size_t i = 0; i < n; i++) out.push_back({bytes[i], errors[i]});
      if (n < sizeof bytes) break;
    }
    return Checked();
  }

  PortResult Sleep(std::int64_t until, bool, bool& ready) override {
    // The writer takes everything at once: there is always room.
    ready = WebSerialWait(until);
    return Checked();
  }

  PortResult Drain() override {
    WebSerialDrain();
    return Checked();
  }

  PortResult SetRate(std::uint16_t divisor) override {
    const unsigned long rate = RateOfDivisor(divisor);
    if (rate == rate_) return Checked();
    if (WebSerialReopen(rate) < 0) return Checked();
    rate_ = rate;
    // The port came back with the lines as the browser opens it: the program's are put back.
    if (modem_set_) WebSerialModem(dtr_, rts_);
    return Checked();
  }

  PortResult SetBreak(bool on) override { return Signals(WebSerialBreak(on)); }

  PortResult SetModemLines(bool dtr, bool rts) override {
    const PortResult result = Signals(WebSerialModem(dtr, rts));
    if (result.ok()) {
      modem_set_ = true;
      dtr_ = dtr;
      rts_ = rts;
    }
    return result;
  }

  std::string About() override {
    return std::string(kChosenPort) + " (" + (label_.empty() ? "the port chosen in the page" : label_) +
           "), Web Serial at " + std::to_string(rate_) + " bit/s";
  }

 private:
  // What a setSignals call came to: the port gone, refused, or done.
  static PortResult Signals(const std::string& refused) {
    const PortResult gone = Checked();
    if (!gone.ok()) return gone;
    return refused.empty() ? PortResult::Ok() : PortResult::Unsupported(refused);
  }

  const std::string label_;
  unsigned long rate_ = RateOfDivisor(kPowerOnDivisor);
  bool modem_set_ = false;
  bool dtr_ = false, rts_ = false;
};

}  // namespace

std::unique_ptr<DeviceLine> OsTakeDevice(const std::string& path, StallReport on_stall, Refusal& refusal) {
  refusal = Refusal{};
  refusal.path = path;
  if (path != kChosenPort) {
    refusal.reason = path + ": a page reaches only the port chosen in it, as -TTY" + kChosenPort;
    refusal.error = ENOENT;
    return nullptr;
  }
  if (!ChosenPortKnown()) {
    refusal.reason = path + ": no port was chosen in the page";
    refusal.error = ENOENT;
    return nullptr;
  }
  const std::string why = WebSerialOpen(RateOfDivisor(kPowerOnDivisor));
  if (!why.empty()) {
    refusal.reason = path + ": " + why;
    refusal.error = EBUSY;
    return nullptr;
  }
  refusal.path.clear();
  return MakePacedLine(std::make_unique<WebPort>(ChosenPortLabel()), kWebSteps, path, std::move(on_stall));
}

}  // namespace platform
