// taburner-sim: the program itself on an emulated UART wired to the simulated TA, on a virtual
// clock. Its own options come first, each starting with "--"; the rest is taburner's command line.
// Standard output is exactly taburner's; the simulator reports on standard error (and in a JSON
// file with --report).
#include <cstdio>
#include <string>
#include <vector>

#include "image_data.h"
#include "observe/json.h"
#include "options.h"
#include "os/files.h"
#include "seam/port.h"
#include "run_report.h"
#include "simulation.h"

namespace {

const std::string kHelp = std::string(
    "usage: taburner-sim [SIM-OPTIONS] [--] TABURNER-ARGUMENTS\n"
    "\n"
    "Runs taburner against a simulated terminal adapter on a virtual clock. Options take their\n"
    "value as --option=VALUE or --option VALUE.\n"
    "\n"
    "Terminal adapter:\n") +
    sim::kTaHelp +
    "  --no-uart                    no UART answers at any address: an empty bus\n"
    "\n"
    "Line:\n" +
    sim::kLineHelp +
    "\n"
    "Reports:\n"
    "  --report=FILE                write a JSON report (flash_matches_image, image_bytes,\n"
    "                               virtual_seconds, download_seconds, undetected_corruptions,\n"
    "                               image_file_closed, ...)\n" +
    sim::kLogHelp +
    "  --run-on=SECONDS             virtual time to let pass after the run (default 2)\n"
    "  --then-recover               after a failed run: switch the TA off and on, clear every fault,\n"
    "                               and run taburner once more, with -R when the TA came up in its\n"
    "                               flash recovery mode; the report's recovery_run tells how it went\n"
    "  --help                       this text\n"
    "  --version                    the version\n";

// The verdict on the TA's flash after a run: read from the image file, bounded (sim/ta/image_data.h).
void Judge(const sim::Simulation& s, const std::string& image_path, sim::RunReport& run) {
  if (image_path.empty()) {
    run.image_unjudged = "no image path";
    return;
  }
  const sim::ImageData image = sim::ReadImageData(image_path);
  run.flash_matches = sim::FlashVerdict(s.ta(), image);
  run.image_unjudged = image.why;
  run.image_bytes = static_cast<std::size_t>(image.length);
}

// The recovery story after a failed run: the same TA is switched off and on, every fault of the
// line and of the TA is cleared, and the program's arguments get "-R" exactly when the TA came up
// in its flash recovery mode. Returns whether they got it.
bool Recover(sim::Simulation& s, std::vector<std::string>& args) {
  sim::TaOptions& ta = s.ta().options();
  ta.at_answer = sim::AtAnswer::kAlways;
  ta.echo = false;
  ta.z5_selects_v120 = true;
  ta.silent_after_z5 = false;
  ta.ok_to_sf = true;
  ta.overrides.clear();
  ta.stop_after_location = -1;
  sim::LineOptions& line = s.line().options();
  line.error_rate = 0;
  line.loss_rate = 0;
  line.clean_rate_index = 10;
  s.PowerCycle();
  // Every argument that the program reads as -R begins with those two letters, in either case.
  std::vector<std::string> kept;
  for (const std::string& a : args) {
    if (a.size() < 2 || a[0] != '-' || (a[1] != 'R' && a[1] != 'r')) kept.push_back(a);
  }
  const bool with_r = s.ta().mode() == sim::TaMode::kRecovery;
  if (with_r) kept.insert(kept.begin(), "-R");
  args = kept;
  return with_r;
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::FillStandardDescriptors();
  sim::SimOptions options;
  sim::ReportOptions reports;
  bool no_uart = false;
  double run_on = 2.0;
  bool then_recover = false;
  sim::OptionParser parser;
  parser.AddTa(options.ta);
  parser.AddLine(options.line);
  parser.AddReports(reports);
  parser.AddFlag("no-uart", [&] { no_uart = true; });
  parser.AddNumber("run-on", run_on, 0, 3600);
  parser.AddFlag("then-recover", [&] { then_recover = true; });
  const sim::ParseResult parsed = parser.Parse(argc, argv, true);
  if (const int status = sim::EndOfParse(parsed, "taburner-sim", kHelp); status >= 0) return status;

  std::vector<std::string> args(argv + parsed.rest, argv + argc);

  // The reports are outputs of the run: the program refuses them with its own if they are the image.
  sim::Simulation::AddOutput("the report file", reports.report);
  sim::Simulation::AddOutput("the log file", reports.log_file);

  sim::Simulation s(options);
  if (no_uart) {
    platform::InstallEmptyBus();
  } else {
    s.Install();
  }
  const int status = s.Run(args);
  std::fflush(stdout);
  // Nothing is written where the program refused to write.
  if (!sim::Simulation::OutputsAccepted()) return status;
  s.RunOn(static_cast<std::uint64_t>(run_on * 1e6));

  // The image the program was given, by its own reading of the command line.
  const std::string image_path = sim::Simulation::ProgramImagePath(status);
  const bool closed = sim::Simulation::ImageFileClosed(image_path);
  sim::RunReport run;
  run.program = "taburner-sim";
  run.virtual_clock = true;
  run.ending_text = "exit status " + std::to_string(status);
  run.ending.Integer("exit_status", status);
  Judge(s, image_path, run);
  run.seconds = s.Seconds();
  run.more.Bool("image_file_closed", closed);
  if (!closed) run.ending_text += "; the image file was left open";

  if (then_recover) {
    if (sim::Simulation::RunFailed(status)) {
      const double before = s.Seconds();
      const bool with_r = Recover(s, args);
      const int again = s.Run(args);
      std::fflush(stdout);
      s.RunOn(static_cast<std::uint64_t>(run_on * 1e6));
      const std::string again_path = sim::Simulation::ProgramImagePath(again);
      sim::RunReport second;
      Judge(s, again_path, second);
      observe::JsonObject recovery;
      recovery.Integer("exit_status", again).Bool("recover_switch", with_r);
      sim::AddFlashVerdict(recovery, second.flash_matches);
      recovery.Bool("image_file_closed", sim::Simulation::ImageFileClosed(again_path))
          .Number("virtual_seconds", s.Seconds() - before);
      run.more.Object("recovery_run", recovery);
      // The line ends with the recovery run's flash, the first run's verdict inside its part.
      run.ending_text += ", flash " + sim::FlashText(run) + "; after a power cycle, a run on a clean line" +
                         std::string(with_r ? " with -R" : "") + ": exit status " + std::to_string(again);
      run.line_flash = sim::FlashText(second);
      run.line_seconds = s.Seconds();
    } else {
      run.more.Null("recovery_run");
    }
  }
  // Through the files that the program's check of its outputs began before the run.
  sim::WriteReports(reports, run, s.ta(), s.log(), [](const std::string& path, const std::string& text) {
    return sim::Simulation::WriteOutput(path, text);
  });
  return status;
}
