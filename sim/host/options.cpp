/*
 * Turns a command line into settings through two tables, flags_ and valued_, that map an option's
 * name to a callback. The Add methods fill them with lambdas, many holding references to the
 * caller's structures, so they must run before Parse, which walks the arguments in order and runs
 * the callback of each option it meets. A refusal travels as text: a valued callback returns an
 * empty string when it took the value and otherwise the reason, which Parse stores in its result
 * and EndOfParse prints and turns into an exit status.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "text/printable.h"

namespace sim {

// Plain text that the parser never reads: an option added, renamed or dropped in AddTa, or a key
// in ReadReply, has to be changed here by hand as well.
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
    "                               wrong-seq (acted on), stale-seq (the number before it,\n"
    "                               not acted on), short, garbled. KEY: cmd (a command letter),\n"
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

const char kLogHelp[] =
    "  --log                        write the log of what crossed the line to standard error\n"
    "  --log-file=FILE              write that log to FILE\n";

namespace {

// Reads a number within [lo, hi] into `out`; returns why it is refused, or an empty string.
std::string ReadNumber(const std::string& name, const std::string& value, double lo, double hi, double& out) {
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  // strtod stops at the first character it cannot use, so "0.5x" leaves end on the x and is
  // refused. An empty value needs its own test, because there end already points at the
  // terminator. On refusal out keeps what it had.
  if (value.empty() || *end != '\0' || v < lo || v > hi) return "bad value for --" + name + ": " + value;
  out = v;
  return "";
}

// The same for an integer, in any base strtoll reads (0x... for hexadecimal). Sixty-four bits on
// every target, so that a Location up to 0xFFFFFFFF is read where long has thirty-two.
std::string ReadInteger(const std::string& name, const std::string& value, long long lo, long long hi,
                        long long& out) {
  char* end = nullptr;
  // Base 0 also reads a leading 0 as octal, so "010" gives 8. A number too large for long long
  // comes back as the nearest limit of the type, which lies outside every range used here and is
  // refused below.
  const long long v = std::strtoll(value.c_str(), &end, 0);
  if (value.empty() || *end != '\0' || v < lo || v > hi) return "bad value for --" + name + ": " + value;
  out = v;
  return "";
}

// ACTION[:KEY=VALUE,...], e.g. "E:cmd=T,rate=10", into `o`; returns why it is refused, or an empty
// string.
std::string ReadReply(const std::string& text, ReplyOverride& o) {
  static const std::map<std::string, ReplyAction> actions = {
      {"S", ReplyAction::kS},
      {"E", ReplyAction::kE},
      {"U", ReplyAction::kU},
      {"silence", ReplyAction::kSilence},
      {"wrong-seq", ReplyAction::kWrongSequence},
      {"stale-seq", ReplyAction::kStaleSequence},
      {"short", ReplyAction::kShort},
      {"garbled", ReplyAction::kGarbled},
  };
  const std::size_t colon = text.find(':');
  // Without a colon the count is npos and substr takes the whole text, so a bare "silence" is
  // looked up as it stands.
  const auto action = actions.find(text.substr(0, colon));
  if (action == actions.end()) return "bad reply action in --reply=" + text;
  o.action = action->second;
  if (colon == std::string::npos) return "";
  std::string rest = text.substr(colon + 1);
  // Takes one item off the front each time round: "cmd=T,rate=10" gives "cmd=T" and leaves
  // "rate=10", which has no comma, so rest becomes empty and the loop ends after it.
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const std::size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    std::string why;
    long long n = 0;
    // A cmd value that is not exactly one character fails this test, matches no other key and ends
    // in the bad key refusal.
    if (key == "cmd" && value.size() == 1) {
      o.command = value[0];
    } else if (key == "seq") {
      why = ReadInteger("reply seq", value, 0, 65535, o.sequence);
    } else if (key == "loc") {
      why = ReadInteger("reply loc", value, 0, 0xFFFFFFFFLL, o.location);
    } else if (key == "rate") {
      why = ReadInteger("reply rate", value, 1, 10, n);
      // On a refusal n is still 0 and is stored all the same, but why is then returned and the
      // caller drops o.
      o.rate_index = static_cast<int>(n);
    } else if (key == "count") {
      why = ReadInteger("reply count", value, 0, 1LL << 30, o.count);
    } else {
      why = "bad key in --reply=" + text + ": " + item;
    }
    if (!why.empty()) return why;
  }
  return "";
}

}  // namespace

// Adding a name again replaces its earlier action.
void OptionParser::AddFlag(const std::string& name, Flag action) { flags_[name] = std::move(action); }

void OptionParser::AddValued(const std::string& name, Valued action) { valued_[name] = std::move(action); }

void OptionParser::AddString(const std::string& name, std::string& value) {
  AddValued(name, [&value](const std::string& v) {
    value = v;
    return std::string();
  });
}

void OptionParser::AddNumber(const std::string& name, double& value, double lo, double hi) {
  // The name is captured by copy because the lambda runs later, in Parse, when the string passed
  // here may be gone. value is captured by reference because it is where the result goes.
  AddValued(name, [name, &value, lo, hi](const std::string& v) { return ReadNumber(name, v, lo, hi, value); });
}

void OptionParser::AddTa(TaOptions& ta) {
  AddFlag("echo", [&ta] { ta.echo = true; });
  AddFlag("no-v120", [&ta] { ta.v120_selected = false; });
  AddFlag("z5-no-v120", [&ta] { ta.z5_selects_v120 = false; });
  AddFlag("z5-silent", [&ta] { ta.silent_after_z5 = true; });
  AddFlag("no-sf-ok", [&ta] { ta.ok_to_sf = false; });
  AddFlag("recovery", [&ta] { ta.start_in_recovery = true; });
  AddValued("at", [&ta](const std::string& v) {
    static const std::map<std::string, AtAnswer> answers = {
        {"always", AtAnswer::kAlways},
        {"after-dtr", AtAnswer::kAfterDtrDrop},
        {"never", AtAnswer::kNever},
    };
    const auto a = answers.find(v);
    if (a == answers.end()) return "bad value for --at: " + v;
    ta.at_answer = a->second;
    return std::string();
  });
  AddValued("reply", [&ta](const std::string& v) {
    ReplyOverride o;
    std::string why = ReadReply(v, o);
    // Appended only once the whole text has been read, so a refused --reply adds nothing; repeated
    // ones stay in command-line order.
    if (why.empty()) ta.overrides.push_back(o);
    return why;
  });
  AddValued("stop-after", [&ta](const std::string& v) {
    return ReadInteger("stop-after", v, 0, 0xFFFFFFFFLL, ta.stop_after_location);
  });
}

void OptionParser::AddLine(LineOptions& line) {
  AddValued("seed", [&line](const std::string& v) {
    // ReadInteger writes a long long, so the number goes through a local and reaches line.seed
    // only when it was accepted.
    long long seed = 0;
    std::string why = ReadInteger("seed", v, 0, 0x7FFFFFFFLL, seed);
    if (why.empty()) line.seed = static_cast<std::uint64_t>(seed);
    return why;
  });
  AddNumber("error-rate", line.error_rate, 0, 1);
  AddNumber("loss-rate", line.loss_rate, 0, 1);
  AddValued("clean-rate", [&line](const std::string& v) {
    long long index = 0;
    std::string why = ReadInteger("clean-rate", v, 0, 10, index);
    if (why.empty()) line.clean_rate_index = static_cast<int>(index);
    return why;
  });
  AddNumber("over-rate-error", line.over_rate_error, 0, 1);
}

void OptionParser::AddReports(ReportOptions& reports) {
  AddFlag("log", [&reports] { reports.log = true; });
  // Registered here although kLogHelp does not list it, so its help line has to come from the
  // program.
  AddString("report", reports.report);
  AddString("log-file", reports.log_file);
}

ParseResult OptionParser::Parse(int argc, char* argv[], bool rest_follows) const {
  ParseResult result;
  result.rest = argc;
  // Returns a copy of result with only the error filled in; rest stays at argc. Options met before
  // the refused one have already run their callbacks, so the caller's structures may be partly
  // changed.
  auto refuse = [&result](std::string why) {
    result.error = std::move(why);
    return result;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Has to come before the prefix test below: "--" passes that one too and would be looked up as
    // an option with an empty name.
    if (rest_follows && arg == "--") {
      result.rest = i + 1;
      return result;
    }
    if (arg.compare(0, 2, "--") != 0) {
      if (!rest_follows) return refuse("unexpected argument " + arg);
      result.rest = i;
      return result;
    }
    const std::size_t eq = arg.find('=');
    // For "--error-rate=0.1" eq is 12, so ten characters from index 2 give "error-rate". Without
    // "=" the name runs to the end of the argument.
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (name == "help" || name == "version" || flags_.count(name) != 0) {
      if (eq != std::string::npos) return refuse("--" + name + " takes no value");
      if (name == "help") {
        result.help = true;
        return result;
      }
      if (name == "version") {
        result.version = true;
        return result;
      }
      flags_.at(name)();
    } else if (const auto v = valued_.find(name); v != valued_.end()) {
      std::string why;
      // Only the first "=" divides name from value, so "--reply=E:cmd=T" hands over "E:cmd=T"
      // whole.
      if (eq != std::string::npos) {
        why = v->second(arg.substr(eq + 1));
      } else if (i + 1 < argc && std::string(argv[i + 1]).compare(0, 2, "--") != 0) {
        // The next argument is the value, unless it is the separator or another option: then the
        // value is missing.
        why = v->second(argv[++i]);
      } else {
        why = "--" + name + " needs a value";
      }
      if (!why.empty()) return refuse(why);
    } else {
      return refuse("unknown option " + arg);
    }
  }
  return result;
}

int RefuseCommandLine(const char* program, const std::string& why) {
  // The reason can quote an argument just as it was typed, hence the pass through Printable before
  // it is written.
  std::fprintf(stderr, "%s: %s (see --help)\n", program, text::Printable(why).c_str());
  return 2;
}

int EndOfParse(const ParseResult& parsed, const char* program, const std::string& help) {
  // Parse returns as soon as it meets --help, --version or a refusal, so at most one of the three
  // is set. The caller goes on only when it gets -1, which differs from both exit statuses, 0 and
  // 2.
  if (parsed.help) {
    std::fputs(help.c_str(), stdout);
    return 0;
  }
  if (parsed.version) {
    std::printf("%s %s\n", program, TABURNER_VERSION);
    return 0;
  }
  if (!parsed.error.empty()) return RefuseCommandLine(program, parsed.error);
  return -1;
}

}  // namespace sim
