// tasim: the simulated terminal adapter on a pseudo-terminal, in real time.
//
// It creates the terminal and prints the path of its slave side as the first line of standard
// output; `taburner -TTY<path> image.bin` then flashes the simulated TA through the Linux serial
// stack. The TA and the line are the simulator's own (sim/ta/ta.h, sim/line/line.h), with the same
// behaviour and fault options as taburner-sim, run on the wall clock by the pseudo-terminal host
// (sim/host/pty_host.h, which also tells what a pseudo-terminal cannot carry and how the host makes
// up for that).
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
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "fs/files.h"
#include "image_data.h"
#include "link_owner.h"
#include "options.h"
#include "os/files.h"
#include "pty_host.h"
#include "run_report.h"
#include "sim_options.h"
#include "text/printable.h"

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

// The outputs of tasim: none may be the image file that the verdict reads, nor the terminal that
// the program flashes through (`terminal`, once it is made). Returns why one is refused, or an
// empty string.
std::string RefusedOutput(const std::string& image_path, const std::string& terminal, const sim::ReportOptions& reports) {
  const fs::FileId image = fs::PathId(image_path);
  const fs::FileId device = fs::PathId(terminal);
  const struct {
    std::string what;
    fs::FileId id;
  } outputs[] = {
      {"standard output", fs::DescriptorId(STDOUT_FILENO)},
      {"standard error", fs::DescriptorId(STDERR_FILENO)},
      {"the report file " + reports.report, fs::PathId(reports.report)},
      {"the log file " + reports.log_file, fs::PathId(reports.log_file)},
  };
  for (const auto& out : outputs) {
    if (image.regular && fs::SameFile(out.id, image)) return out.what + " is the image file " + image_path;
    if (device.character_device && fs::SameFile(out.id, device)) return out.what + " is the terminal " + terminal;
  }
  return "";
}

// The link that --link makes: a symbolic link to a pseudo-terminal. Only such a link is replaced,
// one that an earlier run left (no running tasim holds it: LinkOwner); anything else at the path is
// the user's and stays.
bool IsTerminalLink(const std::string& link) {
  struct stat st {};
  if (lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char target[256];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strncmp(target, "/dev/pts/", 9) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::FillStandardDescriptors();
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
  if (const std::string why = RefusedOutput(image_path, "", reports); !why.empty()) {
    return sim::RefuseCommandLine("tasim", why);
  }
  // The report files are begun now, by the means that write them at the end: one that cannot be
  // written is refused before the terminal is made.
  if (!reports.report.empty() && fs::SameTarget(reports.report, reports.log_file)) {
    return sim::RefuseCommandLine("tasim", "the log file " + reports.log_file + " is the report file " + reports.report +
                                               ": each needs a file of its own");
  }
  fs::WholeFile report_file, log_file;
  for (const auto& [file, path, what] : {std::tuple<fs::WholeFile&, const std::string&, const char*>{
                                             report_file, reports.report, "the report file"},
                                         {log_file, reports.log_file, "the log file"}}) {
    std::string why;
    if (!path.empty() && !file.Begin(path, why)) {
      return sim::RefuseCommandLine("tasim", std::string("cannot write ") + what + " " + path + ": " + why);
    }
  }
  // The link's name is this run's while it runs: another tasim that runs with it keeps it.
  sim::LinkOwner link_owner;
  if (!link.empty()) {
    std::string why;
    const sim::LinkOwner::Taken taken = link_owner.Take(link, why);
    if (taken == sim::LinkOwner::Taken::kOwnedByAnother) {
      return sim::RefuseCommandLine("tasim", "--link " + link + " is the link of another tasim, which is running");
    }
    if (taken == sim::LinkOwner::Taken::kFailed) {
      std::fprintf(stderr, "tasim: cannot hold --link %s: %s\n", text::Printable(link).c_str(), why.c_str());
      return 1;
    }
  }
  struct stat at_link {};
  if (!link.empty() && lstat(link.c_str(), &at_link) == 0 && !IsTerminalLink(link)) {
    return sim::RefuseCommandLine("tasim", "--link " + link + " is there already and is not a link that tasim made");
  }

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "tasim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const std::string path = ptsname(master);
  if (const std::string why = RefusedOutput(image_path, path, reports); !why.empty()) {
    return sim::RefuseCommandLine("tasim", why);
  }
  if (!link.empty()) {
    if (IsTerminalLink(link)) unlink(link.c_str());  // a link left by an earlier run
    if (symlink(path.c_str(), link.c_str()) != 0) {
      std::fprintf(stderr, "tasim: %s: %s\n", text::Printable(link).c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::printf("%s\n", path.c_str());
  std::fflush(stdout);

  std::signal(SIGINT, [](int) { interrupted = 1; });
  std::signal(SIGTERM, [](int) { interrupted = 1; });
  prctl(PR_SET_TIMERSLACK, 1UL);

  sim::PtyHost host(master, options);
  const sim::PtyHost::Ended ended = host.Serve(timeout, interrupted);
  const std::string how = ended == sim::PtyHost::Ended::kReboot    ? "reboot"
                          : ended == sim::PtyHost::Ended::kTimeout ? "timeout"
                                                                   : "signal";
  sim::RunReport run;
  run.program = "tasim";
  run.ending_text = "ended by " + how;
  run.ending.String("ended", how);
  run.flash_matches = sim::FlashVerdict(host.ta(), image);
  run.image_bytes = static_cast<std::size_t>(image.length);
  run.seconds = host.Seconds();
  sim::WriteReports(reports, run, host.ta(), host.log(), [&](const std::string& path, const std::string& text) {
    fs::WholeFile& file = path == reports.report ? report_file : log_file;
    std::string why;
    file.Commit(text, why);
    return why;
  });
  // The link goes only while it is still the one made here.
  char target[256];
  const ssize_t n = link.empty() ? -1 : readlink(link.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) unlink(link.c_str());
  close(master);
  return run.flash_matches.value_or(false) ? 0 : 1;
}
