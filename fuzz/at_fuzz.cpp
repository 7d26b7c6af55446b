// The AT dialogue: the attention handshake and the switch into FLASH download mode, as the run
// sequence calls them, against a TA that answers each line of the program's with text from the
// input (any bytes: none, "OK" anywhere or nowhere, zero bytes, more than the program reads at a
// time), and each packet after "AT*SF" as the link target's far end does. Once the input is used up
// it answers as a well-behaved TA.
//
// Every answer arrives at once, so the text that each of the program's waits collects is known: its
// first 256 characters of what is waiting. It checks:
//  - AutoBaud makes at most four probes, stops at the first whose text holds "OK", says TRUE
//    exactly then, drops DTR once between the second and third probe for 2000 delay units, and
//    prints its message exactly when it fails;
//  - "AT*SF" only after an answer to "AT!Z?" that holds "5"; "AT!Z=5" only after one that does
//    not; the first packet only after "OK" to "AT*SF";
//  - FlashDownloadMode's result agrees with its message, which is the one for the step that failed;
//  - nothing else is printed, and it ends within the worst case of its time-outs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "atcmd.h"
#include "link.h"
#include "run_state.h"
#include "settings.h"
#include "support/captured_stdout.h"
#include "support/check.h"
#include "support/frames.h"
#include "support/fast_forward.h"
#include "support/fuzz_uart.h"
#include "support/input.h"
#include "support/messages.h"
#include "worst_case.h"

namespace {

fuzz::CapturedStdout* captured;

const char kAutoBaudFailed[] = "Unable to establish communications with Terminal Adapter!\n\n";
const char kV120Failed[] = "Unable to place Terminal Adapter into V.120 mode!\n\n";
const char kSfFailed[] = "Unable to place Terminal Adapter into FLASH download mode!\n\n";
const char kPacketsFailed[] = "Unable to establish communications while in FLASH download mode!\n\n";

const std::vector<std::string> kMessages = {
    kAutoBaudFailed,
    kV120Failed,
    kSfFailed,
    kPacketsFailed,
    std::string("Testing COM port at ") + fuzz::kRate + " baud....\r",
    std::string("COM port set to ") + fuzz::kRate + " baud.             \n\n",
    "\n\nUnable to Re-establish communications with TA!\n\n",
    "\n\nUnable to establish reliable communications with TA!\n\n",
    "\nUnable to find reliable baudrate!\n",
    "ERROR - Command/Response out of sequence !!!!!\n\n",
};

enum class Line { kProbe, kQuery, kSelect, kFlash, kOther };

struct Event {
  Line line;
  bool found;  // the text the program's wait collects holds what it looks for
};

// The TA's side in command mode.
class Ta {
 public:
  Ta(fuzz::FuzzUart& uart, fuzz::Input& in) : uart_(uart), in_(in) {}

  std::vector<Event> events;
  bool packets = false;  // after "OK" to "AT*SF"

  void Byte(std::uint8_t b) {
    if (b == '\r') {
      Answer(Classify(text_), true);
      text_.clear();
      return;
    }
    text_ += static_cast<char>(b);
    if (text_.size() >= 6 && text_.compare(text_.size() - 6, 6, "AT!Z=5") == 0) {
      Answer(Line::kSelect, false);
      text_.clear();
    }
  }

 private:
  static Line Classify(const std::string& t) {
    if (t == "AT") return Line::kProbe;
    if (t == "AT!Z?") return Line::kQuery;
    if (t == "AT*SF") return Line::kFlash;
    return Line::kOther;
  }

  void Answer(Line line, bool waited_for) {
    std::string answer;
    if (in_.Empty()) {
      answer = line == Line::kQuery ? "\r\n!Z: 5\r\n\r\nOK\r\n" : line == Line::kSelect ? "" : "\r\nOK\r\n";
    } else {
      const std::size_t n = in_.Byte();
      for (std::uint8_t c : in_.Bytes(n)) answer += static_cast<char>(c);
    }
    uart_.Send(std::vector<std::uint8_t>(answer.begin(), answer.end()));
    waiting_ += answer;
    if (line == Line::kSelect) {
      events.push_back({line, false});
      return;
    }
    if (!waited_for) return;
    // The program's wait takes up to 256 characters of what is waiting, and reads it as a string.
    const std::string window = waiting_.substr(0, 256);
    waiting_.erase(0, window.size());
    const std::string text = window.substr(0, window.find('\0'));
    const char* wanted = line == Line::kQuery ? "5" : "OK";
    events.push_back({line, text.find(wanted) != std::string::npos});
    if (line == Line::kFlash && events.back().found) packets = true;
  }

  fuzz::FuzzUart& uart_;
  fuzz::Input& in_;
  std::string text_;
  std::string waiting_;
};

// AutoBaud's probes from `at` on: returns the index after them; *ok is whether the last found "OK".
std::size_t Probes(const std::vector<Event>& e, std::size_t at, bool* ok) {
  std::size_t n = 0;
  *ok = false;
  while (at < e.size() && e[at].line == Line::kProbe && n < 4) {
    fuzz::Check(!*ok, "another probe after \"OK\"");
    *ok = e[at].found;
    ++at;
    ++n;
  }
  fuzz::Check(n >= 1 && (*ok || n == 4), std::to_string(n) + " probes without \"OK\"");
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  captured = new fuzz::CapturedStdout;
  fuzz::CalibrateFastForward();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  fuzz::FuzzUart uart;
  Ta ta(uart, in);
  fuzz::FrameCutter cutter;
  std::size_t frames = 0;
  std::vector<std::pair<std::uint8_t, std::uint64_t>> mcr;
  uart.on_modem = [&](std::uint8_t v) { mcr.push_back({v, uart.Now()}); };
  uart.on_transmit = [&](std::uint8_t byte) {
    if (!ta.packets) {
      ta.Byte(byte);
      return;
    }
    if (!cutter.Add(byte)) return;
    ++frames;
    fuzz::CheckFrame(cutter.Frame());
    const std::uint16_t seq = fuzz::FrameSequence(cutter.Frame());
    // Mostly 'K': every recovery costs seconds of the program's time.
    const std::uint8_t kind = in.Empty() ? 0 : in.Byte();
    if (kind >= 0xF0) return;  // silence
    const char code = kind < 0xC0 ? 'K' : "KSE"[kind % 3];
    uart.Send({static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0});
  };

  platform::InstallBus(&uart);
  ResetSettings();
  ResetRun();
  comport = fuzz::FuzzUart::kBase;
  captured->Take();
  const int attention = AutoBaud();
  const std::string after_autobaud = captured->Take();
  const std::size_t autobaud_events = ta.events.size();
  const std::vector<std::pair<std::uint8_t, std::uint64_t>> autobaud_mcr = mcr;
  const int flash = attention ? FlashDownloadMode() : FALSE;
  const std::string printed = captured->Take();
  platform::Uninstall();

  const worst_case::Line line = {2e-6, 1.0};
  const double bound = (worst_case::AutoBaud(line) + worst_case::FlashDownloadMode(line)) * 1e6 +
                       static_cast<double>(uart.CharsSent());
  fuzz::Check(static_cast<double>(uart.Now()) <= bound, "took " + std::to_string(uart.Now()) + " us");

  // AutoBaud.
  const std::vector<Event>& e = ta.events;
  bool ok = false;
  const std::size_t probes = Probes(e, 0, &ok);
  fuzz::Check(probes == autobaud_events, "AutoBaud sent something other than probes");
  fuzz::Check((attention == TRUE) == ok, "AutoBaud's result is not whether \"OK\" came");
  fuzz::Check(after_autobaud == (ok ? "" : kAutoBaudFailed), "AutoBaud printed " + fuzz::Shown(after_autobaud));
  if (probes >= 3) {
    fuzz::Check(autobaud_mcr.size() == 2 && autobaud_mcr[0].first == UART_MCR_RTS &&
                    autobaud_mcr[1].first == (UART_MCR_RTS | UART_MCR_DTR) &&
                    autobaud_mcr[1].second - autobaud_mcr[0].second >= 3000000,
                "no DTR drop of 2000 delay units before the third probe");
  } else {
    fuzz::Check(autobaud_mcr.empty(), "the modem lines touched before the third probe");
  }
  if (!attention) return 0;

  // FlashDownloadMode, step by step.
  fuzz::Messages(printed, kMessages);
  auto ends_with = [&printed](const std::string& tail) {
    return printed.size() >= tail.size() && printed.compare(printed.size() - tail.size(), tail.size(), tail) == 0;
  };
  std::size_t at = probes;
  auto failed_with = [&](const char* message) {
    fuzz::Check(!flash && ends_with(message), std::string("no \"") + fuzz::Shown(message) + "\" at the end");
    fuzz::Check(at == e.size() && frames == 0, "the dialogue went on after its failure");
    return 0;
  };
  fuzz::Check(at < e.size() && e[at].line == Line::kQuery, "FlashDownloadMode did not begin with \"AT!Z?\"");
  if (!e[at++].found) {
    fuzz::Check(at < e.size() && e[at++].line == Line::kSelect, "no \"AT!Z=5\" after an answer without \"5\"");
    bool answered = false;
    at = Probes(e, at, &answered);
    if (!answered) {
      fuzz::Check(ends_with(std::string(kAutoBaudFailed) + kV120Failed), "AutoBaud's and the V.120 message");
      return failed_with(kV120Failed);
    }
    fuzz::Check(at < e.size() && e[at].line == Line::kQuery, "no second \"AT!Z?\"");
    if (!e[at++].found) return failed_with(kV120Failed);
  }
  fuzz::Check(at < e.size() && e[at].line == Line::kFlash, "no \"AT*SF\" after V.120 was confirmed");
  if (!e[at++].found) return failed_with(kSfFailed);
  fuzz::Check(at == e.size(), "command text after FLASH download mode was entered");
  fuzz::Check(frames >= 1, "no packet after \"OK\" to \"AT*SF\"");
  fuzz::Check(flash == TRUE || ends_with(kPacketsFailed), "FlashDownloadMode failed without its message");
  if (flash == TRUE) {
    fuzz::Check(!ends_with(kPacketsFailed) && !ends_with(kV120Failed) && !ends_with(kSfFailed),
                "FlashDownloadMode succeeded after a failure message");
  }

  return 0;
}
