#include "stop.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "attach.h"
#include "image.h"
#include "linkstats.h"
#include "os/stops.h"
#include "say.h"
#include "seam/port.h"
#include "settings.h"
#include "ta_state.h"

static volatile std::sig_atomic_t stop_signal = 0;  // the stop's signal, 0 while none came
static void (*at_stop_hook)(void) = nullptr;

// From the signal handler: only stores, and the program's hook.
static void StopFromOutside(int sig) {
  stop_signal = sig;
  PortSilence(true);
  if (at_stop_hook != nullptr) at_stop_hook();
}

void CatchStops(void (*at_stop)(void)) {
  at_stop_hook = at_stop;
  stop_signal = 0;
  PortSilence(false);
  platform::OsCatchStops(StopFromOutside);
}

int StopSignal(void) { return stop_signal; }

std::string StopName(int sig) { return platform::OsSignalName(sig); }

// What the run was doing in `stage`.
static std::string Doing(enum Stage stage) {
  switch (stage) {
    case STAGE_NONE:
      return "before the run began";
    case STAGE_PORT:
      return "while opening the port";
    case STAGE_AT:
      return "while getting the TA's attention";
    case STAGE_IMAGE:
      return "while opening the image file";
    case STAGE_FIRMWARE:
      return "while checking the firmware";
    case STAGE_FLASHMODE:
      return "while switching the TA into FLASH download mode";
    case STAGE_PROFILE:
      return "while profiling the line";
    case STAGE_DOWNLOAD: {
      char taken[96];
      snprintf(taken, sizeof taken, " (%lld of %lld bytes taken)", linkstats.bytes_delivered,
               Image_fp != NULL ? ImageDataLength() : 0LL);
      return std::string("while sending the ROM image") + taken;
    }
    case STAGE_REBOOT:
      return "while rebooting the TA";
  }
  return "";
}

// The state the TA is likely left in by a run stopped in `stage`, and what to do about it.
static const char* TaState(enum Stage stage) {
  if (stage <= STAGE_PORT) return "nothing reached the TA";
  // It has not answered AT: whatever mode it is in, the run has not changed it (a probe's 'H'
  // changes no mode).
  if (stage == STAGE_AT) return "the TA has not answered AT: it is as it was when the run began";
  // No packet went out yet: the TA is as it was.
  if (linkstats.frames == 0) {
    if (recover) return "no packet reached the TA: it is as it was when the run began";
    // "AT*SF" may have been answered: the first packet waits a while after it.
    if (stage == STAGE_FLASHMODE) {
      return "the TA is in its command mode, or already in FLASH download mode; switch it off and on, or flash it "
             "with -R";
    }
    return "the TA is still in its command mode";
  }
  switch (stage) {
    case STAGE_DOWNLOAD:
      if (linkstats.bytes_delivered > 0) {
        return TA_INCOMPLETE_IMAGE "; flash it again with -R";
      }
      return "the TA is in FLASH download mode and may have erased its flash; flash it again with -R";
    case STAGE_REBOOT:
      return "the TA took the whole image and was told to restart; if it does not come up with it, flash it again "
             "with -R";
    default:
      if (recover && linkstats.found_mode == FOUND_COMMAND_MODE) {
        return "the TA answered AT: it is in its command mode, its flash not written by this run; flash it without -R";
      }
      if (recover && linkstats.frames == linkstats.no_replies + linkstats.bad_replies) {
        return "the TA has answered no packet: it is as it was when the run began";
      }
      if (recover) return "the TA is in its FLASH recovery mode, its flash not written by this run; flash it with -R";
      return "the TA is in FLASH download mode, its flash not yet written; switch it off and on, or flash it with -R";
  }
}

void TellStop(int sig, enum Stage stage) {
  Say("stopped by " + StopName(sig) + " " + Doing(stage) + ": " + TaState(stage));
}
