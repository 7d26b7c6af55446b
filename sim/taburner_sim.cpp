// taburner-sim: the program itself on an emulated UART wired to the simulated TA, on a virtual
// clock. Its own options come first, each starting with "--"; the rest is taburner's command line.
// Standard output is exactly taburner's; the simulator reports on standard error (and in a JSON
// file with --report).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/port.h"
#include "platform/recording.h"
#include "simulation.h"

namespace {

const char kHelp[] =
    "usage: taburner-sim [SIM-OPTIONS] [--] TABURNER-ARGUMENTS\n"
    "\n"
    "Runs taburner against a simulated terminal adapter on a virtual clock. Options take their\n"
    "value as --option=VALUE or --option VALUE.\n"
    "\n"
    "Terminal adapter:\n"
    "  --at=always|after-dtr|never  when it answers AT in command mode (default always)\n"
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
    "                               Example: --reply=E:cmd=T,rate=10\n"
    "  --stop-after=LOCATION        stops answering after the 'D' block at LOCATION\n"
    "  --no-uart                    no UART answers at any address: an empty bus\n"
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
    "                               virtual_seconds, download_seconds, ...)\n"
    "  --log                        write the log of what crossed the line to standard error\n"
    "  --log-file=FILE              write that log to FILE\n"
    "  --run-on=SECONDS             virtual time to let pass after the run (default 2)\n"
    "  --help                       this text\n";

struct Settings {
  sim::SimOptions sim;
  std::string report;
  std::string log_file;
  bool log = false;
  bool no_uart = false;
  double run_on = 2.0;
};

[[noreturn]] void Refuse(const std::string& why) {
  std::fprintf(stderr, "taburner-sim: %s (see --help)\n", why.c_str());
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

sim::ReplyOverride ParseReply(const std::string& text) {
  static const std::map<std::string, sim::ReplyAction> actions = {
      {"S", sim::ReplyAction::kS},
      {"E", sim::ReplyAction::kE},
      {"U", sim::ReplyAction::kU},
      {"silence", sim::ReplyAction::kSilence},
      {"wrong-seq", sim::ReplyAction::kWrongSequence},
      {"short", sim::ReplyAction::kShort},
      {"garbled", sim::ReplyAction::kGarbled},
  };
  sim::ReplyOverride o;
  const std::size_t colon = text.find(':');
  const auto action = actions.find(text.substr(0, colon));
  if (action == actions.end()) Refuse("bad reply action in --reply=" + text);
  o.action = action->second;
  if (colon == std::string::npos) return o;
  std::string rest = text.substr(colon + 1);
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
      Refuse("bad key in --reply=" + text + ": " + item);
    }
  }
  return o;
}

// Reads the simulator's options; returns the index of taburner's first argument.
int ParseOptions(int argc, char* argv[], Settings& s) {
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
      {"no-uart", [&] { s.no_uart = true; }},
      {"help", [&] { std::fputs(kHelp, stdout); std::exit(0); }},
  };
  const std::map<std::string, Valued> valued = {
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
      {"run-on", [&](const std::string& v) { s.run_on = Number("run-on", v, 0, 3600); }},
  };

  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return i + 1;
    if (arg.compare(0, 2, "--") != 0) break;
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
  return i;
}

std::string ModeName(sim::TaMode mode) {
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

}  // namespace

int main(int argc, char* argv[]) {
  Settings settings;
  const int first = ParseOptions(argc, argv, settings);

  std::vector<std::string> args(argv + first, argv + argc);
  std::string image_path;  // taburner's path argument: the one that is no option
  for (const std::string& a : args) {
    if (!a.empty() && a[0] != '-') image_path = a;
  }

  sim::Simulation s(settings.sim);
  platform::RecordingPort empty_bus;  // every read gives 0xFF, as with no card in the slot
  empty_bus.SetCallback([](unsigned short, std::size_t) { return 0xFF; });
  if (settings.no_uart) {
    platform::InstallRecording(&empty_bus);
  } else {
    s.Install();
  }
  const int status = s.Run(args);
  std::fflush(stdout);
  s.RunOn(static_cast<std::uint64_t>(settings.run_on * 1e6));

  const std::vector<std::uint8_t> image =
      image_path.empty() ? std::vector<std::uint8_t>() : sim::Simulation::ImageData(image_path);
  const bool matches = !image_path.empty() && s.ta().FlashHolds(image);
  std::fprintf(stderr,
               "taburner-sim: exit status %d; TA in %s mode at rate index %d; flash %s the image "
               "(%zu bytes); %.3f virtual s, download %.3f s\n",
               status, ModeName(s.ta().mode()).c_str(), s.ta().RateIndex(),
               matches ? "holds" : "does not hold", image.size(), s.Seconds(), s.DownloadSeconds());

  if (settings.log) std::fputs(s.log().Text().c_str(), stderr);
  if (!settings.log_file.empty()) {
    if (std::FILE* f = std::fopen(settings.log_file.c_str(), "w")) {
      std::fputs(s.log().Text().c_str(), f);
      std::fclose(f);
    } else {
      std::perror(settings.log_file.c_str());
    }
  }
  if (!settings.report.empty()) {
    std::FILE* f = std::fopen(settings.report.c_str(), "w");
    if (!f) {
      std::perror(settings.report.c_str());
    } else {
      std::fprintf(f,
                   "{\"flash_matches_image\": %s, \"image_bytes\": %zu, \"virtual_seconds\": %.6f, "
                   "\"download_seconds\": %.6f, \"exit_status\": %d, \"ta_mode\": \"%s\", "
                   "\"ta_rate_index\": %d, \"reboots\": %d, \"frames\": %zu}\n",
                   matches ? "true" : "false", image.size(), s.Seconds(), s.DownloadSeconds(), status,
                   ModeName(s.ta().mode()).c_str(), s.ta().RateIndex(), s.ta().Reboots(),
                   s.log().Frames().size());
      std::fclose(f);
    }
  }
  return status;
}
