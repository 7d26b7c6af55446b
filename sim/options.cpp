/*
 * Turns a command line into settings and, when a run is over, writes its reports. The Add
 * functions register actions by option name that store into structures the caller owns, so they
 * must run before Parse, which looks each name up and calls its action at once. Values that need
 * checking pass through Number, Integer or ParseReply, and a rejected one ends the program in
 * Refuse. WriteReports stands apart from the parser and works from the filled-in ReportOptions and
 * the results of the run.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sim {

// This is text alone: the accepted names and ranges are in AddTa and ParseReply, so a change there
// has to be repeated here.
const char kTaHelp[] =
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
    "  --stop-after=LOCATION        stops answering after the 'D' block at LOCATION\n";

const char kLineHelp[] =
    "  --seed=N                     seed of the line faults (default 1)\n"
    "  --error-rate=P               probability that a character arrives with a bit flipped\n"
    "  --loss-rate=P                probability that a character is lost\n"
    "  --clean-rate=INDEX           highest rate index carried without errors (default 10)\n"
    "  --over-rate-error=P          error probability above it (default 0.01)\n";

// AddReports also registers --report, so a program that uses that group has to describe --report
// in its own help.
const char kLogHelp[] =
    "  --log                        write the log of what crossed the line to standard error\n"
    "  --log-file=FILE              write that log to FILE\n";

OptionParser::OptionParser(std::string program, std::string help)
    : program_(std::move(program)), help_(std::move(help)) {
  // Help is an ordinary flag and acts when Parse reaches it, so a bad option earlier on the
  // command line is refused before any help is printed.
  AddFlag("help", [this] {
    std::fputs(help_.c_str(), stdout);
    std::exit(0);
  });
}

void OptionParser::AddFlag(const std::string& name, Flag action) { flags_[name] = std::move(action); }

void OptionParser::AddValued(const std::string& name, Valued action) { valued_[name] = std::move(action); }

void OptionParser::AddTa(TaOptions& ta) {
  AddFlag("echo", [&ta] { ta.echo = true; });
  AddFlag("no-v120", [&ta] { ta.v120_selected = false; });
  AddFlag("z5-no-v120", [&ta] { ta.z5_selects_v120 = false; });
  AddFlag("z5-silent", [&ta] { ta.silent_after_z5 = true; });
  AddFlag("no-sf-ok", [&ta] { ta.ok_to_sf = false; });
  AddFlag("recovery", [&ta] { ta.start_in_recovery = true; });
  AddValued("at", [this, &ta](const std::string& v) {
    static const std::map<std::string, AtAnswer> answers = {
        {"always", AtAnswer::kAlways},
        {"after-dtr", AtAnswer::kAfterDtrDrop},
        {"never", AtAnswer::kNever},
    };
    const auto a = answers.find(v);
    // Refuse does not return, which is why the iterator can be used on the next line without
    // another test.
    if (a == answers.end()) Refuse("bad value for --at: " + v);
    ta.at_answer = a->second;
  });
  // Each --reply is appended in command-line order, whereas repeating one of the other options in
  // this group overwrites its value.
  AddValued("reply", [this, &ta](const std::string& v) { ta.overrides.push_back(ParseReply(v)); });
  AddValued("stop-after", [this, &ta](const std::string& v) {
    ta.stop_after_location = Integer("stop-after", v, 0, 0xFFFFFFFFL);
  });
}

void OptionParser::AddLine(LineOptions& line) {
  AddValued("seed", [this, &line](const std::string& v) {
    line.seed = static_cast<std::uint64_t>(Integer("seed", v, 0, 0x7FFFFFFFL));
  });
  AddValued("error-rate", [this, &line](const std::string& v) { line.error_rate = Number("error-rate", v, 0, 1); });
  AddValued("loss-rate", [this, &line](const std::string& v) { line.loss_rate = Number("loss-rate", v, 0, 1); });
  AddValued("clean-rate", [this, &line](const std::string& v) {
    line.clean_rate_index = static_cast<int>(Integer("clean-rate", v, 0, 10));
  });
  AddValued("over-rate-error", [this, &line](const std::string& v) {
    line.over_rate_error = Number("over-rate-error", v, 0, 1);
  });
}

void OptionParser::AddReports(ReportOptions& reports) {
  AddFlag("log", [&reports] { reports.log = true; });
  AddValued("report", [&reports](const std::string& v) { reports.report = v; });
  AddValued("log-file", [&reports](const std::string& v) { reports.log_file = v; });
}

int OptionParser::Parse(int argc, char* argv[], bool rest_follows) const {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // This has to come before the prefix test, which "--" itself would pass, to be looked up as an
    // option with an empty name. Without rest_follows that is what happens, and it is refused as
    // unknown.
    if (rest_follows && arg == "--") return i + 1;
    if (arg.compare(0, 2, "--") != 0) {
      if (rest_follows) return i;
      Refuse("unexpected argument " + arg);
    }
    // Splitting at the first '=' leaves later ones in the value: in --reply=E:cmd=T it is at index
    // 7, so the name is the 5 characters from index 2 and the value is E:cmd=T.
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (const auto f = flags_.find(name); f != flags_.end()) {
      if (eq != std::string::npos) Refuse("--" + name + " takes no value");
      f->second();
    } else if (const auto v = valued_.find(name); v != valued_.end()) {
      if (eq != std::string::npos) {
        v->second(arg.substr(eq + 1));
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like, so in "--seed --log" the text --log
        // becomes the seed's value and Integer refuses it. The increment keeps the loop from
        // reading it again as an option.
        v->second(argv[++i]);
      } else {
        Refuse("--" + name + " needs a value");
      }
    } else {
      Refuse("unknown option " + arg);
    }
  }
  return argc;
}

void OptionParser::Refuse(const std::string& why) const {
  std::fprintf(stderr, "%s: %s (see --help)\n", program_.c_str(), why.c_str());
  std::exit(2);
}

double OptionParser::Number(const std::string& name, const std::string& value, double lo, double hi) const {
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  // strtod stops at the first character it cannot use, so asking for the end of the string refuses
  // "0.5x". An empty value needs its own test: there the end is reached at once and the result
  // would pass as 0.
  if (value.empty() || *end != '\0' || v < lo || v > hi) Refuse("bad value for --" + name + ": " + value);
  return v;
}

long OptionParser::Integer(const std::string& name, const std::string& value, long lo, long hi) const {
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: 0x10 is 16 and 010 is 8.
  const long v = std::strtol(value.c_str(), &end, 0);
  if (value.empty() || *end != '\0' || v < lo || v > hi) Refuse("bad value for --" + name + ": " + value);
  return v;
}

// ACTION[:KEY=VALUE,...], e.g. "E:cmd=T,rate=10".
ReplyOverride OptionParser::ParseReply(const std::string& text) const {
  static const std::map<std::string, ReplyAction> actions = {
      {"S", ReplyAction::kS},
      {"E", ReplyAction::kE},
      {"U", ReplyAction::kU},
      {"silence", ReplyAction::kSilence},
      {"wrong-seq", ReplyAction::kWrongSequence},
      {"short", ReplyAction::kShort},
      {"garbled", ReplyAction::kGarbled},
  };
  ReplyOverride o;
  const std::size_t colon = text.find(':');
  const auto action = actions.find(text.substr(0, colon));
  if (action == actions.end()) Refuse("bad reply action in --reply=" + text);
  o.action = action->second;
  if (colon == std::string::npos) return o;
  std::string rest = text.substr(colon + 1);
  // Each pass cuts one item off the front: "cmd=T,rate=10" gives "cmd=T" and leaves "rate=10",
  // which has no comma and so empties rest. A trailing comma is accepted, since nothing is left
  // after it, but an empty item between two commas has an empty key and is refused.
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const std::size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    // A cmd value that is not exactly one character falls through to the last branch, so "cmd=TT"
    // is reported as a bad key.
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

namespace {

const char* ModeName(TaMode mode) {
  switch (mode) {
    case TaMode::kCommand:
      return "command";
    case TaMode::kDownload:
      return "download";
    case TaMode::kRecovery:
      return "recovery";
  }
  return "";
}

}  // namespace

void WriteReports(const ReportOptions& reports, const RunReport& run, const Ta& ta, const Log& log) {
  const char* mode = ModeName(ta.mode());
  const double download = log.DownloadSeconds();
  std::fprintf(stderr,
               "%s: %s; TA in %s mode at rate index %d; flash %s the image (%zu bytes); %.3f %s, "
               "download %.3f s\n",
               run.program, run.ending_text.c_str(), mode, ta.RateIndex(),
               run.flash_matches ? "holds" : "does not hold", run.image_bytes, run.seconds,
               run.virtual_clock ? "virtual s" : "s", download);

  if (reports.log) std::fputs(log.Text().c_str(), stderr);
  if (!reports.log_file.empty()) {
    if (std::FILE* f = std::fopen(reports.log_file.c_str(), "w")) {
      std::fputs(log.Text().c_str(), f);
      std::fclose(f);
    } else {
      std::perror(reports.log_file.c_str());
    }
  }
  // This return skips just the JSON part, so output that does not depend on --report has to stay
  // above it.
  if (reports.report.empty()) return;
  std::FILE* f = std::fopen(reports.report.c_str(), "w");
  if (!f) {
    std::perror(reports.report.c_str());
    return;
  }
  // ending_json is inserted as it stands between two commas, so it must be a complete member with
  // its quotes already escaped; an empty one would leave two commas in a row and break the JSON.
  std::fprintf(f,
               "{\"flash_matches_image\": %s, \"image_bytes\": %zu, \"%s\": %.6f, "
               "\"download_seconds\": %.6f, %s, \"ta_mode\": \"%s\", "
               "\"ta_rate_index\": %d, \"reboots\": %d, \"frames\": %zu}\n",
               run.flash_matches ? "true" : "false", run.image_bytes,
               run.virtual_clock ? "virtual_seconds" : "seconds", run.seconds, download,
               run.ending_json.c_str(), mode, ta.RateIndex(), ta.Reboots(), log.Frames().size());
  std::fclose(f);
}

}  // namespace sim
