// The report that taburner-sim and tasim write when a run is over: one line on standard error, and
// where asked, the log of what crossed the line and a JSON file of the run's figures.
#ifndef TABURNER_SIM_RUN_REPORT_H
#define TABURNER_SIM_RUN_REPORT_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "log.h"
#include "observe/json.h"
#include "ta.h"

namespace sim {

// Where the reports go.
struct ReportOptions {
  std::string report;    // --report: the JSON file (none when empty)
  std::string log_file;  // --log-file: the log of what crossed the line (none when empty)
  bool log = false;      // --log: that log on standard error
};

// The end of one run, as the report tells it.
struct RunReport {
  const char* program = "";      // leads the line on standard error
  bool virtual_clock = false;    // the seconds are virtual (taburner-sim) or of the wall clock
  std::string ending_text;       // how the run ended, in that line: "exit status 1", "ended by reboot"
  observe::JsonObject ending;   // the same as JSON members: "exit_status": 1, "ended": "reboot"
  // Whether the TA's flash holds exactly the image data; none when the image could not be judged
  // (no path, or not a regular file).
  std::optional<bool> flash_matches;
  std::string image_unjudged;    // why not, for the line on standard error
  std::size_t image_bytes = 0;
  double seconds = 0;            // the run's length
  observe::JsonObject more;     // members of the program's own, after the others
  // What the line on standard error tells in place of the verdict and the seconds above, when
  // set: after a recovery run, that run's flash and the time of both runs. The JSON keeps both.
  std::string line_flash;
  double line_seconds = -1;
};

// The verdict on the flash as the line on standard error tells it: "holds the image (N bytes)",
// "does not hold ...", "not compared with the image (why)".
std::string FlashText(const RunReport& run);

// Adds "flash_matches_image": the verdict, or null when the image could not be judged.
void AddFlashVerdict(observe::JsonObject& json, const std::optional<bool>& flash_matches);

// Writes a file whole: the reason when it could not, empty when it did. Each program writes its
// report files by the means that checked them before the run.
using WriteFile = std::function<std::string(const std::string& path, const std::string& text)>;

// Writes one line about the run to standard error, then the log (ReportOptions::log, log_file)
// and the JSON report, each where `reports` asks for it, the files through `write`. Both tell the
// frames that the TA acted on although the line had changed them (undetected_corruptions, and
// corrupted_locations of the 'D' blocks among them). A file that cannot be written is named on
// standard error; the others are still written.
void WriteReports(const ReportOptions& reports, const RunReport& run, const Ta& ta, const Log& log,
                  const WriteFile& write);

}  // namespace sim

#endif
