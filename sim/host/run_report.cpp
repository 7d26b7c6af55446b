/*
 * Tells the outcome of a finished run in one line for people and in JSON for programs, with the
 * log between them where it is asked for. WriteReports gathers the figures from the TA, the log
 * and the RunReport without changing them. StateText and FlashText give the wording of the line,
 * ModeName and AddFlashVerdict the values of the JSON, so wording can change without touching what
 * a reader of the JSON sees.
 */
#include "run_report.h"

#include <cstdio>
#include <string>
#include <vector>

#include "rate_index.h"
#include "text/printable.h"

namespace sim {

namespace {

// As perror would say it, with the path shown as text.
void CannotWrite(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", text::Printable(path).c_str(), why.c_str());
}

// The TA's state in the words the program's own messages use for it.
std::string StateText(const Ta& ta) {
  switch (ta.mode()) {
    case TaMode::kCommand:
      return "command mode";
    case TaMode::kDownload:
      return ta.FlashComplete() ? "FLASH download mode"
                                : "FLASH download mode with an incomplete image (in its FLASH recovery mode once "
                                  "switched off and on)";
    case TaMode::kRecovery:
      return "FLASH recovery mode";
  }
  // Reached only if the mode is none of the values above. Without a default label, a compiler can
  // warn when a new TaMode is left out here.
  return "";
}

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

void AddFlashVerdict(observe::JsonObject& json, const std::optional<bool>& flash_matches) {
  if (flash_matches.has_value()) {
    json.Bool("flash_matches_image", *flash_matches);
  } else {
    json.Null("flash_matches_image");
  }
}

std::string FlashText(const RunReport& run) {
  if (run.flash_matches.has_value()) {
    // The first piece is made a std::string because two C strings cannot be joined with +.
    return std::string(*run.flash_matches ? "holds" : "does not hold") + " the image (" +
           std::to_string(run.image_bytes) + " bytes)";
  }
  return "not compared with the image (" + run.image_unjudged + ")";
}

void WriteReports(const ReportOptions& reports, const RunReport& run, const Ta& ta, const Log& log,
                  const WriteFile& write) {
  const char* mode = ModeName(ta.mode());
  const double download = log.DownloadSeconds();
  const std::string flash = run.line_flash.empty() ? FlashText(run) : run.line_flash;
  std::string collisions;
  if (ta.UndetectedCorruptions() > 0) {
    collisions = "; " + std::to_string(ta.UndetectedCorruptions()) +
                 " frames accepted CORRUPTED, the check byte still matched";
  }
  // Any value from 0 up counts as set, the default being -1. With line_seconds 12.5 and seconds 4,
  // the line says 12.500 "in all" while the JSON's seconds stay 4.
  const bool both_runs = run.line_seconds >= 0;
  std::fprintf(stderr, "%s: %s; TA in %s at rate index %d (%ld bit/s); flash %s; %.3f %s%s, download %.3f s%s\n",
               run.program, run.ending_text.c_str(), StateText(ta).c_str(), ta.RateIndex(), BitsPerSecond(ta.RateIndex()),
               flash.c_str(), both_runs ? run.line_seconds : run.seconds, run.virtual_clock ? "virtual s" : "s",
               both_runs ? " in all" : "", download, collisions.c_str());

  if (reports.log) std::fputs(log.Text().c_str(), stderr);
  if (!reports.log_file.empty()) {
    // `write` returns the reason for a failure, so a non-empty string is the failure case. It does
    // not return from here, as the JSON report must still get its turn.
    if (const std::string why = write(reports.log_file, log.Text()); !why.empty()) CannotWrite(reports.log_file, why);
  }
  if (reports.report.empty()) return;
  // Copied because Integers is given a vector of long long.
  std::vector<long long> locations(ta.CorruptedLocations().begin(), ta.CorruptedLocations().end());
  observe::JsonObject json;
  AddFlashVerdict(json, run.flash_matches);
  json.Integer("image_bytes", static_cast<long long>(run.image_bytes))
      .Number(run.virtual_clock ? "virtual_seconds" : "seconds", run.seconds)
      .Number("download_seconds", download)
      .Members(run.ending)
      .String("ta_mode", mode)
      .Integer("ta_rate_index", ta.RateIndex())
      .Integer("reboots", ta.Reboots())
      .Integer("frames", static_cast<long long>(log.Frames().size()))
      .Integer("undetected_corruptions", ta.UndetectedCorruptions())
      .Integers("corrupted_locations", locations)
      .Members(run.more);
  if (const std::string why = write(reports.report, json.Text() + "\n"); !why.empty()) CannotWrite(reports.report, why);
}

}  // namespace sim
