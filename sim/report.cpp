/*
 * Writes the account of a finished run: a summary line on standard error, then the log and a JSON
 * report where ReportOptions asks for them. The mode name and the download time are worked out
 * once and shared by the summary and the JSON, so the two agree.
 */
#include "report.h"

#include <cstdio>

namespace sim {

namespace {

// These words also become the value of ta_mode in the JSON, so changing one changes what readers
// of the report see.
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
  if (reports.report.empty()) return;
  std::FILE* f = std::fopen(reports.report.c_str(), "w");
  if (!f) {
    std::perror(reports.report.c_str());
    return;
  }
  // The clock picks the key as well as the meaning of the run's length: it is stored under
  // virtual_seconds or under seconds.
  platform::JsonObject json;
  json.Bool("flash_matches_image", run.flash_matches)
      .Integer("image_bytes", static_cast<long long>(run.image_bytes))
      .Number(run.virtual_clock ? "virtual_seconds" : "seconds", run.seconds)
      .Number("download_seconds", download)
      .Members(run.ending)
      .String("ta_mode", mode)
      .Integer("ta_rate_index", ta.RateIndex())
      .Integer("reboots", ta.Reboots())
      .Integer("frames", static_cast<long long>(log.Frames().size()));
  std::fprintf(f, "%s\n", json.Text().c_str());
  std::fclose(f);
}

}  // namespace sim
