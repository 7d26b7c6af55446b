// What taburner-sim and tasim have in common on their command lines: the options of the TA's
// behaviour, of the line's faults and of the reports, with their help text.
//
// A program makes an OptionParser, adds the shared groups it offers and its own options, and
// parses. Options take their value as --option=VALUE or --option VALUE; a VALUE that begins with
// "--" (the separator "--" included) is never taken that way: the value is missing and the
// command line is refused. Parse prints nothing and
// ends nothing: it tells the program that --help was asked for, or why the command line is
// refused, and the program prints its help text (or its version) and ends with status 0, or prints
// the refusal and ends with status 2 (EndOfParse does both).
#ifndef TABURNER_SIM_OPTIONS_H
#define TABURNER_SIM_OPTIONS_H

#include <functional>
#include <map>
#include <string>

#include "line.h"
#include "run_report.h"
#include "ta.h"

namespace sim {

// Help text of the shared groups, one line an option, indented as the programs' own lines.
extern const char kTaHelp[];    // --at ... --stop-after
extern const char kLineHelp[];  // --seed ... --over-rate-error
extern const char kLogHelp[];   // --log, --log-file

// What Parse found.
struct ParseResult {
  int rest = 0;        // index of the first argument left to the program (argc when none is)
  bool help = false;   // --help: the program prints its help text and ends with status 0
  bool version = false;  // --version: the program prints its name and version, and ends with 0
  std::string error;   // why the command line is refused; empty when it is not
};

class OptionParser {
 public:
  using Flag = std::function<void()>;
  // Takes an option's value; returns why it is refused, or an empty string when it is taken.
  using Valued = std::function<std::string(const std::string&)>;

  void AddFlag(const std::string& name, Flag action);
  void AddValued(const std::string& name, Valued action);
  // An option whose value is kept as it is given, in `value`.
  void AddString(const std::string& name, std::string& value);
  // An option whose value is a number within [lo, hi], kept in `value`.
  void AddNumber(const std::string& name, double& value, double lo, double hi);
  // The shared groups: --at, --echo, ... --stop-after; --seed, ... --over-rate-error; --report,
  // --log, --log-file. The options they set must outlive Parse.
  void AddTa(TaOptions& ta);
  void AddLine(LineOptions& line);
  void AddReports(ReportOptions& reports);

  // Parses argv[1...], in order, up to --help or the first refusal. With `rest_follows`, parsing
  // stops at "--" (which is skipped) or at the first argument that does not begin with "--", and
  // `rest` is the index of the first argument left; without it, such an argument is refused.
  ParseResult Parse(int argc, char* argv[], bool rest_follows) const;

 private:
  std::map<std::string, Flag> flags_;
  std::map<std::string, Valued> valued_;
};

// Prints "PROGRAM: WHY (see --help)" on standard error; returns 2, the exit status of a refused
// command line.
int RefuseCommandLine(const char* program, const std::string& why);
// When `parsed` ends the program: prints `help` (--help), or "PROGRAM VERSION" (--version), on
// standard output and returns 0, or prints the refusal and returns 2. Otherwise prints nothing and
// returns -1.
int EndOfParse(const ParseResult& parsed, const char* program, const std::string& help);

}  // namespace sim

#endif
