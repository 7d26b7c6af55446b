// tasim: the simulated terminal adapter on a pseudo-terminal, in real time.
//
// It creates the terminal and prints the path of its slave side as the first line of standard
// output; `taburner -TTY<path> image.bin` then flashes the simulated TA through the Linux serial
// stack. The TA and the line are the simulator's own (sim/ta.h, sim/line.h), with the same
// behaviour and fault options as taburner-sim, run on the wall clock. What the program writes to
// the slave arrives on the master as characters sent at the speed the program has set (read from
// its termios), each leaving when it arrived or when the one before it ends; what the TA sends is
// written to the master as the line delivers it.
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
// On the wall clock a partial frame is dropped only after a silence of at least 200 ms, not after
// the TA's 16 character times (1.4 ms at 115200 bit/s): a sending program that the scheduler holds
// up for a few milliseconds would otherwise lose good frames on a loaded machine. Every reply
// time-out of the program is far longer, so only the moment of an 'S' for a short frame changes.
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
#include <string>
#include <vector>

#include "image_data.h"
#include "line.h"
#include "log.h"
#include "options.h"
#include "platform/rates.h"
#include "platform/uart.h"
#include "platform/uart_model.h"
#include "platform/wall_clock.h"
#include "report.h"
#include "simulation.h"
#include "ta.h"

namespace {

// The shortest silence that drops a partial frame (see the top of this file).
constexpr std::uint64_t kRealTimeGapFloorNs = 200000000;

const std::string kHelp = std::string(
    "usage: tasim --image FILE [OPTIONS]\n"
    "\n"
    "Serves one flash by a simulated terminal adapter on a pseudo-terminal, in real time. The first\n"
    "line of standard output is the terminal's path: run taburner -TTY<path> FILE against it.\n"
    "Options take their value as --option=VALUE or --option VALUE.\n"
    "\n"
    "  --image=FILE                 the image file the program flashes (required): the verdict;\n"
    "                               a regular file\n"
    "  --link=PATH                  also make a symbolic link PATH to the terminal\n"
    "  --timeout=SECONDS            give up after this long (default 300)\n"
    "\n"
    "Terminal adapter (DTR is not seen on a pseudo-terminal, so with --at=after-dtr it never\n"
    "answers; a partial frame is dropped after a silence of 200 ms at the least, so that a\n"
    "program held up by the scheduler loses no frame):\n") +
    sim::kTaHelp +
    "\n"
    "Line:\n" +
    sim::kLineHelp +
    "\n"
    "Reports:\n"
    "  --report=FILE                write a JSON report (flash_matches_image, image_bytes,\n"
    "                               seconds, download_seconds, ended, ...)\n" +
    sim::kLogHelp +
    "  --help                       this text\n"
    "  --version                    the version\n";

volatile std::sig_atomic_t interrupted = 0;

// The pseudo-terminal, the line and the TA, on the wall clock (nanoseconds since start).
class Host {
 public:
  Host(int master, const sim::SimOptions& options)
      : master_(master), ta_(options.ta, &log_), line_(ta_, &log_, options.line), start_(platform::MonotonicNs()) {}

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
  std::uint64_t Now() const { return static_cast<std::uint64_t>(platform::MonotonicNs() - start_); }

  // The program's speed, as its termios shows through the master. The program's link reset (300
  // bit/s, then a break) shows only as the change of speed: the TA gets the break then.
  void FollowSpeed(std::uint64_t now) {
    termios tio{};
    if (tcgetattr(master_, &tio) != 0) return;
    const std::uint16_t divisor = platform::DivisorOfTermiosSpeed(cfgetospeed(&tio));
    if (divisor == 0 || divisor == pc_.Divisor()) return;
    Pump(now);
    pc_.SetDivisor(divisor);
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
      // Characters go out from when they arrived, back to back after those before them: the
      // program's side writes ahead of the line, as a kernel's output queue holds characters for
      // a UART, and none can be on the wire before it was written.
      const std::uint64_t char_ns = pc_.CharTimeNs();
      std::uint64_t start = std::max(now, pc_free_);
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

}  // namespace

int main(int argc, char* argv[]) {
  sim::SimOptions options;
  options.ta.gap_floor_ns = kRealTimeGapFloorNs;
  sim::ReportOptions reports;
  std::string image_path, link;
  double timeout = 300;
  sim::OptionParser parser;
  parser.AddTa(options.ta);
  parser.AddLine(options.line);
  parser.AddReports(reports);
  parser.AddString("image", image_path);
  parser.AddString("link", link);
  parser.AddNumber("timeout", timeout, 0, 86400);
  const sim::ParseResult parsed = parser.Parse(argc, argv, false);
  if (const int status = sim::EndOfParse(parsed, "tasim", kHelp); status >= 0) return status;
  if (image_path.empty()) return sim::RefuseCommandLine("tasim", "--image FILE is required");
  // Read once, bounded and without waiting: a directory, a FIFO or /dev/zero is refused here.
  const sim::ImageData image = sim::ReadImageData(image_path);
  if (!image.known) return sim::RefuseCommandLine("tasim", "cannot judge --image " + image_path + ": " + image.why);
  if (image.length == 0) return sim::RefuseCommandLine("tasim", "no image data in " + image_path);

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "tasim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const std::string path = ptsname(master);
  if (!link.empty()) {
    unlink(link.c_str());  // a link left by an earlier run
    if (symlink(path.c_str(), link.c_str()) != 0) {
      std::fprintf(stderr, "tasim: %s: %s\n", link.c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::printf("%s\n", path.c_str());
  std::fflush(stdout);

  std::signal(SIGINT, [](int) { interrupted = 1; });
  std::signal(SIGTERM, [](int) { interrupted = 1; });
  prctl(PR_SET_TIMERSLACK, 1UL);

  Host host(master, options);
  const Host::Ended ended = host.Serve(timeout);
  const std::string how = ended == Host::Ended::kReboot    ? "reboot"
                          : ended == Host::Ended::kTimeout ? "timeout"
                                                           : "signal";
  sim::RunReport run;
  run.program = "tasim";
  run.ending_text = "ended by " + how;
  run.ending.String("ended", how);
  run.flash_matches = sim::FlashVerdict(host.ta(), image);
  run.image_bytes = static_cast<std::size_t>(image.length);
  run.seconds = host.Seconds();
  sim::WriteReports(reports, run, host.ta(), host.log());
  if (!link.empty()) unlink(link.c_str());
  close(master);
  return run.flash_matches.value_or(false) ? 0 : 1;
}
