// What taburner-sim and tasim have in common on their command lines and in their reports: the
// options of the TA's behaviour, of the line's faults and of the reports, with their help text, and
// the report both write when a run is over.
//
// A program makes an OptionParser, adds the shared groups it offers and its own options, and
// parses. Options take their value as --option=VALUE or --option VALUE; --help prints the help
// text given to the parser. Every refusal prints one line "PROGRAM: WHY (see --help)" on standard
// error and exits with status 2.
#ifndef TABURNER_SIM_OPTIONS_H
#define TABURNER_SIM_OPTIONS_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "line.h"
#include "log.h"
#include "ta.h"

namespace sim {

// Help text of the shared groups, one line an option, indented as the programs' own lines.
extern const char kTaHelp[];    // --at ... --stop-after
extern const char kLineHelp[];  // --seed ... --over-rate-error
extern const char kLogHelp[];   // --log, --log-file

// Where the reports go.
struct ReportOptions {
  std::string report;    // --report: the JSON file (none when empty)
  std::string log_file;  // --log-file: the log of what crossed the line (none when empty)
  bool log = false;      // --log: that log on standard error
};

class OptionParser {
 public:
  using Flag = std::function<void()>;
  using Valued = std::function<void(const std::string&)>;

  // `program` names the program in messages; `help` is printed by --help.
  OptionParser(std::string program, std::string help);
  OptionParser(const OptionParser&) = delete;  // the options' actions refer to it
  OptionParser& operator=(const OptionParser&) = delete;

  void AddFlag(const std::string& name, Flag action);
  void AddValued(const std::string& name, Valued action);
  // The shared groups: --at, --echo, ... --stop-after; --seed, ... --over-rate-error; --report,
  // --log, --log-file. The options they set must outlive Parse.
  void AddTa(TaOptions& ta);
  void AddLine(LineOptions& line);
  void AddReports(ReportOptions& reports);

  // Parses argv[1...]. With `rest_follows`, parsing stops at "--" (which is skipped) or at the
  // first argument that does not begin with "--", and the index of the first argument left is
  // returned; without it, such an argument is refused and argc is returned.
  int Parse(int argc, char* argv[], bool rest_follows) const;

  // For the programs' own options: refuse, and read a number within [lo, hi] or refuse it.
  [[noreturn]] void Refuse(const std::string& why) const;
  double Number(const std::string& name, const std::string& value, double lo, double hi) const;
  long Integer(const std::string& name, const std::string& value, long lo, long hi) const;

 private:
  ReplyOverride ParseReply(const std::string& text) const;

  std::string program_;
  std::string help_;
  std::map<std::string, Flag> flags_;
  std::map<std::string, Valued> valued_;
};

// The end of one run, as the report tells it.
struct RunReport {
  const char* program = "";      // leads the line on standard error
  bool virtual_clock = false;    // the seconds are virtual (taburner-sim) or of the wall clock
  std::string ending_text;       // how the run ended, in that line: "exit status 1", "ended by reboot"
  std::string ending_json;       // the same as a JSON member: "\"exit_status\": 1", "\"ended\": \"reboot\""
  bool flash_matches = false;    // the TA's flash holds exactly the image data
  std::size_t image_bytes = 0;
  double seconds = 0;            // the run's length
};

// Writes one line about the run to standard error, then the log (ReportOptions::log, log_file)
// and the JSON report, each where `reports` asks for it. A file that cannot be written is named on
// standard error; the others are still written.
void WriteReports(const ReportOptions& reports, const RunReport& run, const Ta& ta, const Log& log);

}  // namespace sim

#endif
