#include "report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "attach.h"
#include "console.h"
#include "evidence.h"
#include "image.h"
#include "image_judge.h"
#include "linkstats.h"
#include "observe/json.h"
#include "outcome.h"
#include "outputs.h"
#include "say.h"
#include "serial.h"
#include "settings.h"
#include "stop.h"

#define NOISY_SHARE 20  // one frame asked again in this many makes the line noisy

// TRUE when the TA asked again for at least one frame in twenty: the 8-bit check then lets double
// faults through often enough to matter.
static int NoisyLine(void) {
  return linkstats.frames > 0 && linkstats.asked_again * NOISY_SHARE >= linkstats.frames ? TRUE : FALSE;
}

static double Seconds(void) { return static_cast<double>(linkstats.download_us) / 1e6; }

// Image bytes the TA took per second of the download; 0 when it took no time.
static double BytesPerSecond(void) {
  const double seconds = Seconds();
  return seconds > 0 ? static_cast<double>(linkstats.bytes_delivered) / seconds : 0;
}

// The image bytes the TA took as a share of what the line could have carried meanwhile.
static double LineShare(void) {
  return linkstats.line_bytes > 0 ? static_cast<double>(linkstats.bytes_delivered) / linkstats.line_bytes : 0;
}

// A chance as a percentage: "0.17%", "24%", "below 0.01%", "above 99.9%".
static void Percent(double chance, char* text, size_t size) {
  const double percent = chance * 100;
  if (percent < 0.01) {
    snprintf(text, size, "below 0.01%%");
  } else if (percent > 99.9) {
    snprintf(text, size, "above 99.9%%");
  } else if (percent < 1) {
    snprintf(text, size, "about %.2f%%", percent);
  } else {
    snprintf(text, size, "about %.0f%%", percent);
  }
}

// "1 recovery", "2 recoveries".
static const char* Plural(long n, const char* one, const char* more) { return n == 1 ? one : more; }

static void PrintSummary(void) {
  // The rate the download went at, beside the one the UART was left at when they differ (a failed
  // reboot's reset leaves it at 300 bit/s after a download at 115200).
  char rates[96];
  const int top = linkstats.top_rate;
  if (top >= 1 && top != baudrate) {
    snprintf(rates, sizeof rates, "download at up to %s bit/s, final rate %s bit/s", baudstrings[top],
             baudstrings[baudrate]);
  } else {
    snprintf(rates, sizeof rates, "final rate %s bit/s", baudstrings[baudrate]);
  }
  SayF("%lld image bytes sent in %.3f s: %.0f bytes/s, %.1f%% of the line's capacity; %s", linkstats.bytes_delivered,
       Seconds(), BytesPerSecond(), LineShare() * 100, rates);
  SayF("%ld %s, %ld resent (%ld asked again by the TA, %ld bad %s), %ld refused, %ld unanswered; %ld %s sent again; "
       "%ld %s, %ld %s",
       linkstats.frames, Plural(linkstats.frames, "frame", "frames"), linkstats.resends, linkstats.asked_again,
       linkstats.bad_replies, Plural(linkstats.bad_replies, "reply", "replies"), linkstats.refused,
       linkstats.no_replies, linkstats.blocks_resent, Plural(linkstats.blocks_resent, "block", "blocks"),
       linkstats.recoveries, Plural(linkstats.recoveries, "recovery", "recoveries"), linkstats.step_downs,
       Plural(linkstats.step_downs, "step-down", "step-downs"));
  if (linkstats.asked_again > 0) {
    char chance[32];
    Percent(UndetectedChance(), chance, sizeof chance);
    SayF("the TA asked again for %ld of %ld frames: the chance that an image block damaged on the line passed the "
         "8-bit check unseen is %s",
         linkstats.asked_again, linkstats.frames, chance);
  }
}

// A warning line, made as printf makes it, that stands out on a terminal (say.h).
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
static void Warn(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  SayWarning(text);
}

// What to do after a finished run whose image is suspect: the TA has restarted with it, and whether
// it answers AT tells which mode it came up in.
static const char* const kAfterReboot =
    "without -R if the TA answers AT after its reboot, with -R if it does not (it is then in its FLASH recovery "
    "mode).";

// Said whenever it holds, also after a failed download: the TA may hold a damaged image.
static void WarnOfCorruption(int finished_suspect) {
  if (!UndetectedMatters()) return;
  char cleaner[128];
  if (linkstats.top_rate > 1) {
    snprintf(cleaner, sizeof cleaner, "mend the cable or the port, or use a lower -B, such as -B%s",
             baudstrings[linkstats.top_rate - 1]);
  } else {
    snprintf(cleaner, sizeof cleaner, "mend the cable or the port: even 300 bit/s was not clean");
  }
  Warn("WARNING: the image in the TA may be corrupt. It must be flashed again on a cleaner line (%s).", cleaner);
  if (finished_suspect) Warn("flash it again there: %s", kAfterReboot);
}

// After a finished run: the image file itself left the TA with an image that is not whole.
static void WarnOfShortImage(void) {
  switch (SuspectImage()) {
    case SUSPECT_NO_DATA:
      Warn("WARNING: the image file holds no image data: the TA took an empty image.");
      break;
    case SUSPECT_SHORT:
      if (linkstats.size_field < 0) {
        Warn("WARNING: the image data (%lld bytes) ends before its size field: the TA took an incomplete image.",
             linkstats.bytes_delivered);
      } else {
        Warn("WARNING: the image data is %lld bytes, but its size field says %lld: the TA took an incomplete image.",
             linkstats.bytes_delivered, linkstats.size_field);
      }
      break;
    case SUSPECT_DAMAGE:
    case SUSPECT_NONE:
      return;
  }
  Warn("flash it again with a whole image file: %s", kAfterReboot);
}

// Stalls are worth a word only when the line lost something near them.
static void WarnOfStalls(void) {
  const long near = StallsNearLoss();
  if (near == 0) return;
  if (Stalls() == 1) {
    SayF("warning: the line stalled while sending once, for %.1f ms, and the frame around it was lost (asked again, "
         "garbled or unanswered): this machine held the program up",
         LongestStallMs());
  } else {
    // The same words as the summary's counts: a lost frame is one of them, not always one resent.
    SayF("warning: the line stalled while sending %ld times, the longest for %.1f ms, and %ld of them came where a "
         "frame was lost (asked again, garbled or unanswered): this machine held the program up",
         Stalls(), LongestStallMs(), near);
  }
}

static void WriteJson(int status, int port_set_up) {
  observe::JsonObject header;
  if (header_read) {
    header.String("hid", HeaderText(sheader.hid, sizeof sheader.hid))
        .Integer("h_rev_level", sheader.h_rev_level)
        .String("fw_rev_level", HeaderText(sheader.fw_rev_level, sizeof sheader.fw_rev_level))
        .String("minfw_rev_level", HeaderText(sheader.minfw_rev_level, sizeof sheader.minfw_rev_level))
        .String("product_code", HeaderText(sheader.product_code, sizeof sheader.product_code))
        .String("rev1", HeaderText(sheader.rev1, HEADER_SIZE - offsetof(struct header, rev1)));
  }
  observe::JsonObject run;
  run.Integer("exit_status", status).String("last_message", LastMessage()).String("outcome", OutcomeName(status));
  const char* reason = status == EXIT_SUSPECT && !imageinfo ? SuspicionName(SuspectImage()) : NULL;
  if (reason != NULL) {
    run.String("reason", reason);
  } else {
    run.Null("reason");
  }
  if (StopSignal() != 0 && status > EXIT_STOPPED) {
    run.String("stopped_by", StopName(StopSignal()));
  } else {
    run.Null("stopped_by");
  }
  run.Bool("device_went_away", DeviceWentAway() != FALSE);
  if (header_read) {
    run.Object("header", header);
  } else {
    run.Null("header");
  }
  AddImageJson(run);
  run.Bool("download_started", linkstats.download_started != FALSE)
      .Integer("image_bytes_sent", linkstats.bytes_delivered)
      .Number("seconds", Seconds())
      .Number("bytes_per_second", BytesPerSecond(), 1)
      .Number("line_share", LineShare(), 4);
  // No rate without a port: the command line refused, -LIST, or no UART found.
  if (port_set_up) {
    run.Integer("final_rate", RateBitsPerSecond(baudrate));
  } else {
    run.Null("final_rate");
  }
  if (linkstats.download_started && linkstats.top_rate >= 1) {
    run.Integer("download_rate", RateBitsPerSecond(linkstats.top_rate));
  } else {
    run.Null("download_rate");
  }
  run.Integer("frames", linkstats.frames)
      .Integer("frames_resent", linkstats.resends)
      .Integer("asked_again", linkstats.asked_again)
      .Integer("bad_replies", linkstats.bad_replies)
      .Integer("refused", linkstats.refused);
  if (linkstats.block_refused) {
    run.Integer("refused_block_location", linkstats.refused_location);
  } else {
    run.Null("refused_block_location");
  }
  run.Integer("unanswered", linkstats.no_replies)
      .Integer("blocks_resent", linkstats.blocks_resent)
      .Integer("recoveries", linkstats.recoveries)
      .Integer("step_downs", linkstats.step_downs)
      .Bool("noisy_line", NoisyLine() != FALSE)
      .Number("undetected_chance", UndetectedChance(), 6)
      .Number("undetected_expected", ExpectedUndetected(), 6)
      .Bool("image_may_be_corrupt", UndetectedMatters() != FALSE)
      .Integer("stalls", Stalls())
      .Number("longest_stall_ms", LongestStallMs(), 1)
      .Integer("stalls_near_loss", StallsNearLoss());
  // -LIST's ports as a list, each with the facts its line shows.
  if (listports && status == EXIT_LISTED) {
    std::vector<observe::JsonObject> ports;
    for (const platform::PortEntry& port : ListedPorts().ports) {
      observe::JsonObject entry;
      entry.String("device", port.device);
      if (port.io_base != 0) {
        entry.Integer("io_base", static_cast<long long>(port.io_base));
      } else {
        entry.Null("io_base");
      }
      entry.Strings("facts", port.facts);
      ports.push_back(entry);
    }
    run.Objects("ports", ports);
  }
  WriteJsonFile(run.Text());
}

void ReportRun(int status, int port_set_up) {
  if (linkstats.download_started) PrintSummary();
  // -INFO's exit status 3 is the judgement of an image that was not sent.
  const int suspect = status == EXIT_SUSPECT && !imageinfo;
  WarnOfCorruption(suspect);
  if (suspect) WarnOfShortImage();
  WarnOfStalls();
  if (jsonfile[0] != '\0') WriteJson(status, port_set_up);
}
