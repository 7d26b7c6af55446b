// taburner-sim: the program itself on an emulated UART wired to the simulated TA, on a virtual
// clock. Its own options come first, each starting with "--"; the rest is taburner's command line.
// Standard output is exactly taburner's; the simulator reports on standard error (and in a JSON
// file with --report).
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "platform/port.h"
#include "report.h"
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
    "                               virtual_seconds, download_seconds, ...)\n" +
    sim::kLogHelp +
    "  --run-on=SECONDS             virtual time to let pass after the run (default 2)\n"
    "  --help                       this text\n"
    "  --version                    the version\n";

}  // namespace

int main(int argc, char* argv[]) {
  sim::SimOptions options;
  sim::ReportOptions reports;
  bool no_uart = false;
  double run_on = 2.0;
  sim::OptionParser parser;
  parser.AddTa(options.ta);
  parser.AddLine(options.line);
  parser.AddReports(reports);
  parser.AddFlag("no-uart", [&] { no_uart = true; });
  parser.AddNumber("run-on", run_on, 0, 3600);
  const sim::ParseResult parsed = parser.Parse(argc, argv, true);
  if (const int status = sim::EndOfParse(parsed, "taburner-sim", kHelp); status >= 0) return status;

  std::vector<std::string> args(argv + parsed.rest, argv + argc);
  std::string image_path;  // taburner's path argument: the one that is no option
  for (const std::string& a : args) {
    if (!a.empty() && a[0] != '-') image_path = a;
  }

  sim::Simulation s(options);
  if (no_uart) {
    platform::InstallEmptyBus();
  } else {
    s.Install();
  }
  const int status = s.Run(args);
  std::fflush(stdout);
  s.RunOn(static_cast<std::uint64_t>(run_on * 1e6));

  const std::vector<std::uint8_t> image =
      image_path.empty() ? std::vector<std::uint8_t>() : sim::Simulation::ImageData(image_path);
  sim::RunReport run;
  run.program = "taburner-sim";
  run.virtual_clock = true;
  run.ending_text = "exit status " + std::to_string(status);
  run.ending.Integer("exit_status", status);
  run.flash_matches = !image_path.empty() && s.ta().FlashHolds(image);
  run.image_bytes = image.size();
  run.seconds = s.Seconds();
  sim::WriteReports(reports, run, s.ta(), s.log());
  return status;
}
