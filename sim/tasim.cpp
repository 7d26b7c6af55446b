// tasim: the simulated terminal adapter on a pseudo-terminal, in real time.
//
// It creates the terminal and prints the path of its slave side as the first line of standard
// output; `taburner -TTY<path> image.bin` then flashes the simulated TA through the Linux serial
// stack. The TA and the line are the simulator's own (sim/ta.h, sim/line.h), with the same
// behaviour and fault options as taburner-sim, run on the wall clock. What the program writes to
// the slave arrives on the master as characters sent at the speed the program has set (read from
// its termios); what the TA sends is written to the master as the line delivers it.
//
// A pseudo-terminal carries data and the speed only:
// - it has no break and no modem lines, so the TA sees neither the program's break nor DTR. A TA
//   that answers only after a DTR drop (--at=after-dtr) stays silent.
// - The program's link reset sets 300 bit/s and then sends a break; tasim takes the change to
//   300 bit/s as that break (a reset-length break reaches the TA at the moment of the change).
//   A reset while the program is already at 300 bit/s goes unseen.
// - It carries no receive-error marks: a character that reaches the program's side with a
//   framing error is not delivered (the program would drop it), a wrong byte is delivered wrong.
// Rate-dependent faults (--clean-rate) apply to the speed the program's side actually has.
//
// It ends after the TA's reboot (once the program has closed the terminal, or two seconds later)
// or after --timeout seconds, reports like taburner-sim, and exits 0 only when the TA's flash
// holds exactly the image data of --image.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "line.h"
#include "log.h"
#include "platform/uart.h"
#include "platform/uart_model.h"
#include "simulation.h"
#include "ta.h"

namespace {

const char kHelp[] =
    "usage: tasim --image FILE [OPTIONS]\n"
    "\n"
    "Serves one flash by a simulated terminal adapter on a pseudo-terminal, in real time. The first\n"
    "line of standard output is the terminal's path: run taburner -TTY<path> FILE against it.\n"
    "Options take their value as --option=VALUE or --option VALUE.\n"
    "\n"
    "  --image=FILE                 the image file the program flashes (required): the verdict\n"
    "  --link=PATH                  also make a symbolic link PATH to the terminal\n"
    "  --timeout=SECONDS            give up after this long (default 300)\n"
    "\n"
    "Terminal adapter:\n"
    "  --at=always|after-dtr|never  when it answers AT in command mode (default always; DTR is\n"
    "                               not seen on a pseudo-terminal, so after-dtr never answers)\n"
    "  --echo                       echo command-mode characters\n"
    "  --no-v120                    V.120 not selected at first\n"
    "  --z5-no-v120                 \"AT!Z=5\" does not select V.120\n"
    "  --z5-silent                  after \"AT!Z=5\" it never answers AT again\n"
    "  --no-sf-ok                   \"AT*SF\" answered ERROR instead of OK\n"
    "  --recovery                   starts in flash recovery mode (use taburner's -R)\n"
    "  --reply=ACTION[:KEY=VALUE,...]\n"
    "                               override replies (repeatable). ACTION: S, E, U, silence,\n"
    "                               wrong-seq, short, garbled. KEY: cmd (a command letter),\n"
    "                               seq, loc (block Location), rate (TA rate index 1-10),\n"
    "                               count (first N matching frames; default all).\n"
    "  --stop-after=LOCATION        stops answering after the 'D' block at LOCATION\n"
    "\n"
    "Line:\n"
    "  --seed=N                     seed of the line faults (default 1)\n"
    "  --error-rate=P               probability that a character arrives with a bit flipped\n"
    "  --loss-rate=P                probability that a character is lost\n"
    "  --clean-rate=INDEX           highest rate index carried without errors (default 10)\n"
    "  --over-rate-error=P          error probability above it (default 0.01)\n"
    "\n"
    "Reports:\n"
    "  --report=FILE                write a JSON report (flash_matches_image, image_bytes,\n"
    "                               seconds, download_seconds, ended, ...)\n"
    "  --log                        write the log of what crossed the line to standard error\n"
    "  --log-file=FILE              write that log to FILE\n"
    "  --help                       this text\n";

struct Settings {
  sim::SimOptions sim;
  std::string image;
  std::string link;
  double timeout = 300;
  std::string report;
  std::string log_file;
  bool log = false;
};

[[noreturn]] void Refuse(const std::string& why) {
  std::fprintf(stderr, "tasim: %s (see --help)\n", why.c_str());
  std::exit(2);
}

double Number(const std::string& name, const std::string& value, double lo, double hi) {
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || v < lo || v > hi) Refuse("bad value for --" + name + ": " + value);
  return v;
}

long Integer(const std::string& name, const std::string& value, long lo, long hi) {
  char* end = nullptr;
  const long v = std::strtol(value.c_str(), &end, 0);
  if (value.empty() || *end != '\0' || v < lo || v > hi) Refuse("bad value for --" + name + ": " + value);
  return v;
}

sim::ReplyOverride ParseReply(const std::string& spec) {
  static const std::map<std::string, sim::ReplyAction> actions = {
      {"S", sim::ReplyAction::kS},          {"E", sim::ReplyAction::kE},
      {"U", sim::ReplyAction::kU},          {"silence", sim::ReplyAction::kSilence},
      {"wrong-seq", sim::ReplyAction::kWrongSequence}, {"short", sim::ReplyAction::kShort},
      {"garbled", sim::ReplyAction::kGarbled},
  };
  sim::ReplyOverride o;
  const std::size_t colon = spec.find(':');
  const auto action = actions.find(spec.substr(0, colon));
  if (action == actions.end()) Refuse("bad reply action in --reply=" + spec);
  o.action = action->second;
  if (colon == std::string::npos) return o;
  std::string rest = spec.substr(colon + 1);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const std::size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (key == "cmd" && value.size() == 1) {
      o.command = value[0];
    } else if (key == "seq") {
      o.sequence = Integer("reply seq", value, 0, 65535);
    } else if (key == "loc") {
      o.location = Integer("reply loc", value, 0, 0xFFFFFFFFL);
    } else if (key == "rate") {
      o.rate_index = static_cast<int>(Integer("reply rate", value, 1, 10));
    } else if (key == "count") {
      o.count = Integer("reply count", value, 0, 1L << 30);
    } else {
      Refuse("bad key in --reply=" + spec + ": " + item);
    }
  }
  return o;
}

void ParseOptions(int argc, char* argv[], Settings& s) {
  sim::TaOptions& ta = s.sim.ta;
  sim::LineOptions& line = s.sim.line;
  using Flag = std::function<void()>;
  using Valued = std::function<void(const std::string&)>;
  const std::map<std::string, Flag> flags = {
      {"echo", [&] { ta.echo = true; }},
      {"no-v120", [&] { ta.v120_selected = false; }},
      {"z5-no-v120", [&] { ta.z5_selects_v120 = false; }},
      {"z5-silent", [&] { ta.silent_after_z5 = true; }},
      {"no-sf-ok", [&] { ta.ok_to_sf = false; }},
      {"recovery", [&] { ta.start_in_recovery = true; }},
      {"log", [&] { s.log = true; }},
      {"help", [&] { std::fputs(kHelp, stdout); std::exit(0); }},
  };
  const std::map<std::string, Valued> valued = {
      {"image", [&](const std::string& v) { s.image = v; }},
      {"link", [&](const std::string& v) { s.link = v; }},
      {"timeout", [&](const std::string& v) { s.timeout = Number("timeout", v, 0, 86400); }},
      {"at",
       [&](const std::string& v) {
         if (v == "always") {
           ta.at_answer = sim::AtAnswer::kAlways;
         } else if (v == "after-dtr") {
           ta.at_answer = sim::AtAnswer::kAfterDtrDrop;
         } else if (v == "never") {
           ta.at_answer = sim::AtAnswer::kNever;
         } else {
           Refuse("bad value for --at: " + v);
         }
       }},
      {"reply", [&](const std::string& v) { ta.overrides.push_back(ParseReply(v)); }},
      {"stop-after", [&](const std::string& v) { ta.stop_after_location = Integer("stop-after", v, 0, 0xFFFFFFFFL); }},
      {"seed", [&](const std::string& v) { line.seed = static_cast<std::uint64_t>(Integer("seed", v, 0, 0x7FFFFFFFL)); }},
      {"error-rate", [&](const std::string& v) { line.error_rate = Number("error-rate", v, 0, 1); }},
      {"loss-rate", [&](const std::string& v) { line.loss_rate = Number("loss-rate", v, 0, 1); }},
      {"clean-rate", [&](const std::string& v) { line.clean_rate_index = static_cast<int>(Integer("clean-rate", v, 0, 10)); }},
      {"over-rate-error", [&](const std::string& v) { line.over_rate_error = Number("over-rate-error", v, 0, 1); }},
      {"report", [&](const std::string& v) { s.report = v; }},
      {"log-file", [&](const std::string& v) { s.log_file = v; }},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, 2, "--") != 0) Refuse("unexpected argument " + arg);
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (const auto f = flags.find(name); f != flags.end()) {
      if (eq != std::string::npos) Refuse("--" + name + " takes no value");
      f->second();
    } else if (const auto v = valued.find(name); v != valued.end()) {
      if (eq != std::string::npos) {
        v->second(arg.substr(eq + 1));
      } else if (i + 1 < argc) {
        v->second(argv[++i]);
      } else {
        Refuse("--" + name + " needs a value");
      }
    } else {
      Refuse("unknown option " + arg);
    }
  }
  if (s.image.empty()) Refuse("--image FILE is required");
}

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The divisor of a 1.8432 MHz UART for a termios speed; 0 for one it cannot give (B0, or above
// 115200 bit/s).
std::uint16_t DivisorOfSpeed(speed_t speed) {
  static const std::map<speed_t, unsigned> rates = {
      {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},     {B150, 150},
      {B200, 200},     {B300, 300},     {B600, 600},     {B1200, 1200},   {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}};
  const auto r = rates.find(speed);
  if (r == rates.end()) return 0;
  return static_cast<std::uint16_t>(115200 / r->second);
}

const char* ModeName(sim::TaMode mode) {
  switch (mode) {
    case sim::TaMode::kCommand:
      return "command";
    case sim::TaMode::kDownload:
      return "download";
    case sim::TaMode::kRecovery:
      return "recovery";
  }
  return "";
}

// From the start of the first 'D' frame to the end of the reply to the last one.
double DownloadSeconds(const sim::Log& log) {
  bool started = false, after_d = false;
  std::uint64_t first = 0, last = 0;
  for (const sim::Entry& e : log.entries()) {
    if (e.kind == sim::EntryKind::kFrame) {
      after_d = e.code == 'D';
      if (after_d && !started) {
        started = true;
        first = e.start_ns;
        last = e.end_ns;
      }
    } else if (e.kind == sim::EntryKind::kReply && after_d) {
      last = e.end_ns;
      after_d = false;
    }
  }
  return started ? static_cast<double>(last - first) / 1e9 : 0.0;
}

volatile std::sig_atomic_t interrupted = 0;

// The pseudo-terminal, the line and the TA, on the wall clock (nanoseconds since start).
class Host {
 public:
  Host(int master, const sim::SimOptions& options)
      : master_(master), ta_(options.ta, &log_), line_(ta_, &log_, options.line), start_(MonotonicNs()) {}

  enum class Ended { kReboot, kTimeout, kInterrupted };

  Ended Serve(double timeout_s) {
    const auto deadline = static_cast<std::uint64_t>(timeout_s * 1e9);
    std::uint64_t reboot_at = 0;
    for (;;) {
      const std::uint64_t now = Now();
      FollowSpeed(now);
      ReadProgram(now);
      Pump(now);
      WriteProgram();
      if (reboot_at == 0 && ta_.Reboots() > 0) reboot_at = now;
      // After the reboot, the program has had its reply: wait for it to let go of the terminal.
      if (reboot_at != 0 && (closed_ || now >= reboot_at + 2000000000ULL)) return Ended::kReboot;
      if (now >= deadline) return Ended::kTimeout;
      if (interrupted) return Ended::kInterrupted;
      Sleep(now);
    }
  }

  const sim::Ta& ta() const { return ta_; }
  const sim::Log& log() const { return log_; }
  double Seconds() const { return static_cast<double>(Now()) / 1e9; }

 private:
  std::uint64_t Now() const { return static_cast<std::uint64_t>(MonotonicNs() - start_); }

  // The program's speed, as its termios shows through the master. The program's link reset (300
  // bit/s, then a break) shows only as the change of speed: the TA gets the break then.
  void FollowSpeed(std::uint64_t now) {
    termios tio{};
    if (tcgetattr(master_, &tio) != 0) return;
    const std::uint16_t divisor = DivisorOfSpeed(cfgetospeed(&tio));
    if (divisor == 0 || divisor == pc_.Divisor()) return;
    Pump(now);
    pc_.Write(UART_LCR, UART_LCR_DLAB | UART_LCR_WLEN8);
    pc_.Write(UART_DLL, static_cast<std::uint8_t>(divisor & 0xFF));
    pc_.Write(UART_DLM, static_cast<std::uint8_t>(divisor >> 8));
    pc_.Write(UART_LCR, UART_LCR_WLEN8);
    line_.Divisor(pc_, divisor, now);
    if (divisor == sim::DivisorOfRateIndex(1) && ta_.RateIndex() != 1 && break_end_ == 0) {
      line_.Break(pc_, true, now);
      break_end_ = now + ta_.options().reset_break_ns;
    }
  }

  // What the program wrote: characters at its speed, back to back at the most.
  void ReadProgram(std::uint64_t now) {
    std::uint8_t buf[4096];
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) {
        // EIO: the program's side is closed (before it opened, reads just find nothing).
        if (n < 0 && errno == EIO) closed_ = true;
        return;
      }
      closed_ = false;
      // Characters read together were sent back to back and ended by now (this process may have
      // woken late); a pause the program did not make must not show on the line.
      const std::uint64_t char_ns = pc_.CharTimeNs();
      const std::uint64_t burst = char_ns * static_cast<std::uint64_t>(n);
      std::uint64_t start = std::max(now > burst ? now - burst : 0, pc_free_);
      for (ssize_t i = 0; i < n; ++i) {
        line_.Transmit(pc_, buf[i], start);
        start += char_ns;
      }
      pc_free_ = start;
    }
  }

  // Runs the line and the TA up to `now`, one event at a time, so that each character for the
  // program is taken from the UART stand-in before the next one arrives.
  void Pump(std::uint64_t now) {
    if (break_end_ != 0 && break_end_ <= now) {
      Step(break_end_);
      line_.Break(pc_, false, break_end_);
      break_end_ = 0;
    }
    Step(now);
  }

  void Step(std::uint64_t until) {
    for (;;) {
      const std::uint64_t next = line_.Advance(pc_, cursor_);
      TakeForProgram();
      if (next > until) {
        next_event_ = next;
        break;
      }
      cursor_ = next;
    }
    cursor_ = std::max(cursor_, until);
  }

  void TakeForProgram() {
    const std::uint8_t lsr = pc_.Read(UART_LSR);
    if (!(lsr & UART_LSR_DR)) return;
    const std::uint8_t byte = pc_.Read(UART_RX);
    // A pseudo-terminal cannot mark an error: such a character is left out.
    if (lsr & (UART_LSR_FE | UART_LSR_PE | UART_LSR_BI)) return;
    to_program_.push_back(byte);
  }

  void WriteProgram() {
    while (!to_program_.empty()) {
      const std::uint8_t byte = to_program_.front();
      const ssize_t n = write(master_, &byte, 1);
      if (n == 1) {
        to_program_.pop_front();
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }

  // Until the next event of the line, a look at the speed, or input from the program.
  void Sleep(std::uint64_t now) {
    std::uint64_t wake = std::min(next_event_, now + kSpeedLookNs);
    if (break_end_ != 0) wake = std::min(wake, break_end_);
    const std::uint64_t left = wake > now ? wake - now : 0;
    timespec timeout{static_cast<time_t>(left / 1000000000ULL), static_cast<long>(left % 1000000000ULL)};
    // While the program's side is closed the master reports a hang-up at once: just sleep then.
    pollfd pfd{master_, static_cast<short>(POLLIN | (to_program_.empty() ? 0 : POLLOUT)), 0};
    ppoll(&pfd, closed_ ? 0 : 1, &timeout, nullptr);
  }

  static constexpr std::uint64_t kSpeedLookNs = 2000000;

  const int master_;
  sim::Log log_;
  sim::Ta ta_;
  sim::Line line_;
  platform::UartModel pc_;  // stands for the program's UART: its divisor and its receiver
  const std::int64_t start_;
  std::uint64_t cursor_ = 0;      // the line has run up to here
  std::uint64_t next_event_ = 0;  // its next event
  std::uint64_t pc_free_ = 0;     // the program's next character cannot start before this
  std::uint64_t break_end_ = 0;   // the end of the break taken from a reset, when one is on
  bool closed_ = false;
  std::deque<std::uint8_t> to_program_;
};

void WriteReport(const Settings& settings, const Host& host, const char* ended, bool matches,
                 std::size_t image_bytes) {
  const sim::Ta& ta = host.ta();
  std::fprintf(stderr,
               "tasim: ended by %s; TA in %s mode at rate index %d; flash %s the image (%zu bytes); "
               "%.3f s, download %.3f s\n",
               ended, ModeName(ta.mode()), ta.RateIndex(), matches ? "holds" : "does not hold",
               image_bytes, host.Seconds(), DownloadSeconds(host.log()));
  if (settings.log) std::fputs(host.log().Text().c_str(), stderr);
  if (!settings.log_file.empty()) {
    if (std::FILE* f = std::fopen(settings.log_file.c_str(), "w")) {
      std::fputs(host.log().Text().c_str(), f);
      std::fclose(f);
    } else {
      std::perror(settings.log_file.c_str());
    }
  }
  if (settings.report.empty()) return;
  std::FILE* f = std::fopen(settings.report.c_str(), "w");
  if (!f) {
    std::perror(settings.report.c_str());
    return;
  }
  std::fprintf(f,
               "{\"flash_matches_image\": %s, \"image_bytes\": %zu, \"seconds\": %.6f, "
               "\"download_seconds\": %.6f, \"ended\": \"%s\", \"ta_mode\": \"%s\", "
               "\"ta_rate_index\": %d, \"reboots\": %d, \"frames\": %zu}\n",
               matches ? "true" : "false", image_bytes, host.Seconds(), DownloadSeconds(host.log()),
               ended, ModeName(ta.mode()), ta.RateIndex(), ta.Reboots(), host.log().Frames().size());
  std::fclose(f);
}

}  // namespace

int main(int argc, char* argv[]) {
  Settings settings;
  ParseOptions(argc, argv, settings);
  const std::vector<std::uint8_t> image = sim::Simulation::ImageData(settings.image);
  if (image.empty()) Refuse("no image data in " + settings.image);

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "tasim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const std::string path = ptsname(master);
  if (!settings.link.empty()) {
    unlink(settings.link.c_str());  // a link left by an earlier run
    if (symlink(path.c_str(), settings.link.c_str()) != 0) {
      std::fprintf(stderr, "tasim: %s: %s\n", settings.link.c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::printf("%s\n", path.c_str());
  std::fflush(stdout);

  std::signal(SIGINT, [](int) { interrupted = 1; });
  std::signal(SIGTERM, [](int) { interrupted = 1; });
  prctl(PR_SET_TIMERSLACK, 1UL);

  Host host(master, settings.sim);
  const Host::Ended ended = host.Serve(settings.timeout);
  const bool matches = host.ta().FlashHolds(image);
  const char* how = ended == Host::Ended::kReboot ? "reboot"
                    : ended == Host::Ended::kTimeout ? "timeout"
                                                     : "signal";
  WriteReport(settings, host, how, matches, image.size());
  if (!settings.link.empty()) unlink(settings.link.c_str());
  close(master);
  return matches ? 0 : 1;
}
