#include "report.h"

#include <cstdio>

namespace sim {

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
  if (reports.report.empty()) return;
  std::FILE* f = std::fopen(reports.report.c_str(), "w");
  if (!f) {
    std::perror(reports.report.c_str());
    return;
  }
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
