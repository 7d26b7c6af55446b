/*
 * Turns the record of a run into plain advice through Say and SayF. Two of its entry points speak
 * while the download goes on, about the fall to 300 bit/s and about a block the TA keeps refusing,
 * and both take their time estimates from TransferSeconds. After a failure, AdviseAfterFailure
 * first handles a lost device, then hands the evidence to the helper for the stage that failed,
 * which uses the link's counters to tell a silent TA, a damaging line and a refusing TA apart. The
 * only state kept here is the flag that the fallback was told, so ResetAdvice must come before
 * each run.
 */
#include "advice.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "os/ports.h"
#include "protocol.h"
#include "say.h"
#include "settings.h"
#include "ta_state.h"
#include "text/duration.h"

#define FALLBACK_RATE 300  // bits per second of rate index 1
#define BITS_PER_CHARACTER 10
#define BLOCK_OVERHEAD (FRAME_OVERHEAD + PAYLOAD_HEADER + REPLY_SIZE)  // characters beside the data

static int fallback_told = FALSE;

// Without this, a second run in the same process would say nothing about its own fallback.
void ResetAdvice(void) { fallback_told = FALSE; }

// Adds the overhead of each block to the data and counts ten bits a character. Zero bytes still
// make one empty block: 6 + 6 + 4 = 16 characters, 160 bits, about 0.53 s at 300 bit/s. A negative
// length or a rate of zero or less gives 0, which also keeps the division valid.
double TransferSeconds(long long bytes, long bits_per_second) {
  if (bytes < 0 || bits_per_second <= 0) return 0;
  // The image ends with a block shorter than a full one, an empty one when the data fills its last.
  const long long blocks = bytes / BLOCK_SIZE + 1;
  // The sum is exact in integers; the cast comes before the division so that fractions of a second
  // are kept.
  return static_cast<double>(bytes + blocks * BLOCK_OVERHEAD) * BITS_PER_CHARACTER / static_cast<double>(bits_per_second);
}

// The flag is set before anything is said, so later calls in the run return at once, even with
// other arguments. With no known byte count the time estimate is left out.
void TellFallback(long long bytes_left, int refused) {
  if (fallback_told) return;
  fallback_told = TRUE;
  if (bytes_left > 0) {
    const std::string duration = text::Duration(TransferSeconds(bytes_left, FALLBACK_RATE));
    SayF("the link fell back to 300 bit/s after a failed block and stays there for the rest of the run: the %lld "
         "bytes still to send take about %s at this rate.",
         bytes_left, duration.c_str());
  } else {
    Say("the link fell back to 300 bit/s after a failed block and stays there for the rest of the run.");
  }
  // A refusal on a clean line ends here: the advice below to mend the line would send the user
  // after the wrong cause.
  if (refused) {
    Say("the TA refused that block, and the line showed no damage: if it refuses it again, the block is to blame, "
        "not the line.");
    return;
  }
  Say("rather than wait, stop now (Ctrl-C), mend the line (cable, port, a lower -B), and flash again with -R: "
      TA_INCOMPLETE_IMAGE ".");
}

// The cost is the tries left times one exchange plus a second of recovery. For an empty block and
// 7 tries left that is 7 * (0.53 + 1.0), about 10.7 s.
void TellRefusedBlock(long long location, int refusals, int tries_left, long long block_bytes) {
  // Each try left is a block at 300 bit/s and the recovery after it: a reset's break and 'H', a 'B'
  // and an 'H', about a second at that rate.
  const double seconds = tries_left * (TransferSeconds(block_bytes, FALLBACK_RATE) + 1.0);
  SayF("the TA refused the block at location %lld on %d tries in a row, on a clean line (nothing asked again, "
       "garbled or lost): the TA refuses this block, not the cable. The image may not fit its flash or not be meant "
       "for it.",
       location, refusals);
  SayF("the %d tries left take about %s and will likely end the same way: rather than wait, stop now (Ctrl-C) and "
       "check the image file (taburner -INFO shows what it holds).",
       tries_left, text::Duration(seconds).c_str());
}

// Replies with a reply code that came back: one for every frame, but those unanswered or garbled.
static long Replies(const struct LinkStatsType* link) { return link->frames - link->no_replies - link->bad_replies; }

// The last exchange got no reply, or a garbled one.
static int StoppedAnswering(ReplyCode reply) {
  switch (reply) {
    case NO_REPLY:
    case BAD_REPLY:
      return TRUE;
    case REPLY_OK:
    case REPLY_AGAIN:
    case REPLY_ERROR:
    case REPLY_UNKNOWN:
      return FALSE;
  }
  // Reached only by a value outside the cases above, which counts as an answer. With no default
  // case, a compiler can warn when a new reply code is not handled.
  return FALSE;
}

// Where to look first when nothing answers: the port (as this system shows its ports), the cable
// and the TA's power.
static std::string CheckLine(void) { return std::string(platform::OsPortCheck()) + ", the cable and the TA's power"; }

// Where the line can be seen, for a run without -LOG.
static const char* ShowsTheLine(const struct FailureEvidence* e) { return e->tracing ? "" : " -LOG shows the line."; }

static void AdvisePort(const struct FailureEvidence* e) {
  if (e->port_refused) return;  // the reason and what to do are told already
  Say("nothing answered as a UART at that port.");
  Say("name the port the TA is on: taburner -LIST shows the serial ports of this machine.");
}

// The byte count alone can't show a silent dialogue, since a reply to the later 'H' raises it; a
// probe result therefore also leads into the first branch.
static void AdviseAt(const struct FailureEvidence* e) {
  // When the dialogue got no byte, the run sent one 'H' after it (whose reply counts among the
  // characters): a TA in its FLASH recovery mode answers it.
  if (e->characters == 0 || e->link->found_mode != FOUND_NOT_PROBED) {
    if (e->link->found_mode == FOUND_RECOVERY_MODE) {
      Say("no byte came back to four AT probes and a DTR drop, but the TA answered a packet ('H') at 19200 bit/s: "
          "the TA is in its FLASH recovery mode: flash it with -R.");
      return;
    }
    Say("no byte came back at all, to four AT probes and a DTR drop, nor to a packet ('H') at 19200 bit/s.");
    SayF("nothing answers: %s.", CheckLine().c_str());
    return;
  }
  SayF("%ld %s came back to the AT probes, but no \"OK\": the line garbles them, or something else is on this "
       "port%s",
       e->characters, e->characters == 1 ? "byte" : "bytes", e->tracing ? "." : "; -LOG shows what came.");
  SayF("%s; a TA left in its FLASH recovery mode by a failed or broken-off flash does not answer AT: flash it with -R.",
       CheckLine().c_str());
}

static void AdviseImage(const struct FailureEvidence* e) {
  Say(e->recover ? "nothing was sent to the TA: run again with -R and a valid image file."
                 : "nothing was written to the TA: run again with a valid image file.");
}

// The first two failures are told apart by the exact text that FlashDownloadMode prints, without
// its line ends, so a change of wording there must be made here too. Any other message means AT*SF
// was accepted, and the reply count then separates a silent TA from a link that failed.
static void AdviseFlashMode(const struct FailureEvidence* e) {
  if (strcmp(e->message, "Unable to place Terminal Adapter into V.120 mode!") == 0) {
    Say("the TA answered AT, but would not take V.120 mode (AT!Z=5).");
  } else if (strcmp(e->message, "Unable to place Terminal Adapter into FLASH download mode!") == 0) {
    Say("the TA answered AT, but not \"OK\" to AT*SF, which starts its FLASH download mode.");
  } else if (Replies(e->link) == 0) {
    Say("the TA took AT*SF, but answered none of the packets after it.");
  } else {
    Say("the TA took AT*SF and answered packets, but the link could not be made to work.");
  }
  SayF("no image block was sent: switch the TA off and on and run again; if it then no longer answers AT, flash "
       "it with -R.%s",
       ShowsTheLine(e));
}

// No usable reply points to the wrong mode or a dead connection, and with -R the probe result
// narrows that down. Some replies mean that the test blocks themselves failed.
static void AdviseProfile(const struct FailureEvidence* e) {
  const struct LinkStatsType* link = e->link;
  if (Replies(link) == 0) {
    SayF("the TA answered none of the %ld packets sent to it.", link->frames);
    if (e->recover && link->found_mode == FOUND_COMMAND_MODE) {
      Say("it answered AT at 19200 bit/s: the TA is in its command mode, not in its FLASH recovery mode: flash it "
          "without -R.");
    } else if (e->recover && link->found_mode == FOUND_NOTHING) {
      // Continues the sentence begun by "the TA answered none of the packets", so it has to follow
      // that line.
      SayF("nor AT at 19200 bit/s: nothing answers: %s.", CheckLine().c_str());
    } else if (e->recover) {
      SayF("a TA in its FLASH recovery mode answers them: if this one answers AT, flash it without -R; else %s.",
           CheckLine().c_str());
    } else {
      SayF("%s, then switch the TA off and on and run again.", CheckLine().c_str());
    }
    return;
  }
  // The TA is blamed only when it refused blocks and asked for none again: 3 refused and 0 asked
  // again blames the TA, 3 refused and 1 asked again blames the line.
  SayF("the TA answered, but the test blocks did not pass at any rate down to 300 bit/s (%ld asked again, %ld "
       "refused, %ld unanswered): %s.",
       link->asked_again, link->refused, link->no_replies,
       link->refused > 0 && link->asked_again == 0 ? "the TA refused them" : "the line damages or loses long frames");
  Say(e->recover ? "no image block was sent: check the cable and the port, then flash again with -R."
                 : "no image block was sent: check the cable and the port, switch the TA off and on and run again.");
}

// A block refused on a clean line is handled first, because the cable advice further down would
// mislead there.
static void AdviseDownload(const struct FailureEvidence* e) {
  if (e->link->block_refused) {
    SayF("the TA refused the block at location %lld on each of its 10 tries, on a clean line (nothing asked again, "
         "garbled or lost): the TA refuses this block, not the cable.",
         e->link->refused_location);
    Say("the image may not fit the TA's flash or not be meant for this TA: check the image file (taburner -INFO shows "
        "what it holds). Now " TA_INCOMPLETE_IMAGE ": flash it again with -R and an image meant for it.");
    return;
  }
  // Stays empty when the length is unknown: "4096 of 65536 bytes" becomes "4096 bytes".
  char of[48] = "";
  if (e->image_bytes > 0) snprintf(of, sizeof of, " of %lld", e->image_bytes);
  if (StoppedAnswering(e->last_reply)) {
    SayF("the TA stopped answering in the middle of the download, after it took %lld%s bytes.",
         e->link->bytes_delivered, of);
  } else {
    SayF("the download broke off after the TA took %lld%s bytes.", e->link->bytes_delivered, of);
  }
  // TA_INCOMPLETE_IMAGE is part of the format string here, so its text must hold no percent sign.
  SayF(TA_INCOMPLETE_IMAGE ": check the cable and the TA's power, then flash it again with -R.%s", ShowsTheLine(e));
}

static void AdviseReboot(void) {
  Say("the whole image was sent, but the TA did not confirm the reboot.");
  Say("switch the TA off and on; if it then does not answer AT, its flash is incomplete: flash it again with -R.");
}

// A lost device is handled before the stage, since it explains the failure whatever the stage was.
// Whether a block went out then decides between flashing again with -R and simply running again.
void AdviseAfterFailure(const struct FailureEvidence* e) {
  if (e->device_lost) {
    Say("the device went away during the run (unplugged, or hung up).");
    // How the port comes back is the system's to say.
    SayF(e->blocks_sent ? "%s, then flash it again with -R: " TA_INCOMPLETE_IMAGE "." : "%s and run again.",
         platform::OsPortAgain());
    return;
  }
  switch (e->stage) {
    case STAGE_PORT:
      AdvisePort(e);
      break;
    case STAGE_AT:
      AdviseAt(e);
      break;
    case STAGE_IMAGE:
      AdviseImage(e);
      break;
    case STAGE_FIRMWARE:
    case STAGE_FLASHMODE:
      AdviseFlashMode(e);
      break;
    case STAGE_PROFILE:
      AdviseProfile(e);
      break;
    case STAGE_DOWNLOAD:
      AdviseDownload(e);
      break;
    case STAGE_REBOOT:
      AdviseReboot();
      break;
    case STAGE_NONE:
      break;
  }
}
