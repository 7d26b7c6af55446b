#include "taburner.h"

#include <cstdio>
#include <cstring>

#include "advice.h"
#include "atcmd.h"
#include "attach.h"
#include "cmdline.h"
#include "console.h"
#include "evidence.h"
#include "image.h"
#include "image_judge.h"
#include "link.h"
#include "linkstats.h"
#include "outcome.h"
#include "outputs.h"
#include "os/files.h"
#include "report.h"
#include "run_state.h"
#include "say.h"
#include "serial.h"
#include "settings.h"
#include "stage.h"
#include "stop.h"
#include "text/diagnostic.h"

static enum Stage stage = STAGE_NONE;  // the stage running, or the one that failed

// At a stop from outside, from the signal handler: the link's figures and the line's evidence as
// they stood, for the report, and the screen on a fresh line.
static void KeepRecords(void) {
  KeepLinkStats();
  KeepEvidence();
  ConsoleEndLineAtStop();
}

// What the run saw, for the advice after the failed stage.
static void Advise(void) {
  struct FailureEvidence e;
  memset(&e, 0, sizeof e);
  e.stage = stage;
  e.message = LastMessage();
  e.recover = recover;
  e.port_refused = PortRefused();
  e.device_lost = DeviceWentAway();
  e.characters = CharactersReceived();
  e.last_reply = AsReply(RP.Response);
  e.image_bytes = Image_fp != NULL ? ImageDataLength() : 0;
  e.blocks_sent = BlocksSent() > 0 ? TRUE : FALSE;
  e.link = &linkstats;
  e.tracing = tracing;
  AdviseAfterFailure(&e);
}

// The single exit point: ends the line's trace, reports the run and, after a failed stage, what to
// do next, or where a stop from outside ended it; closes the image file if it is open and lets go
// of the port. A run that a stop ended exits with EXIT_STOPPED plus the signal's number.
static int exit_routine(int status) {
  const int sig = StopSignal();
  if (sig != 0 && status == EXIT_FAILED) {
    status = EXIT_STOPPED + sig;
    // The figures as they stood at the stop, not as the way out left them.
    if (PutBackLinkStats()) TransferEnds(ClockP(), baudrate, RateBitsPerSecond(baudrate));
    PutBackEvidence();
  }
  EndTrace();
  // The UART was set up once the run got past opening the port.
  ReportRun(status, stage > STAGE_PORT || (!listports && (status == EXIT_FINISHED || status == EXIT_SUSPECT)));
  if (status == EXIT_FAILED) Advise();
  if (status > EXIT_STOPPED) {
    TellStop(sig, stage);
  }
  CloseImageFile();
  CloseConsole();
  DetachPort();
  return status;
}

// The stages of the run, in order, each announced by its progress line; -R leaves out the AT
// dialogue, the firmware check and the switch into FLASH download mode. FALSE at the first stage
// that fails, after its message; `stage` then names it.
static int RunStages(void) {
  printf("Opening COM port....\n");
  stage = STAGE_PORT;
  if (!OpenComP()) return FALSE;
  if (!recover) {
    printf("Establishing communications with TA....\n");
    stage = STAGE_AT;
    if (!AutoBaud()) {
      // Not a byte came back: a TA in its FLASH recovery mode ignores AT but answers a packet.
      if (CharactersReceived() == 0) FindRecoveryMode();
      return FALSE;
    }
  }
  stage = STAGE_IMAGE;
  if (!OpenImageFile()) return FALSE;
  if (!recover) {
    printf("Checking firmware revision level and product codes....\n");
    stage = STAGE_FIRMWARE;
    if (!FWcheck()) return FALSE;
    printf("Entering FLASH download mode....\n");
    stage = STAGE_FLASHMODE;
    if (!FlashDownloadMode()) return FALSE;
  }
  printf("Profiling communications channel performance....\n");
  stage = STAGE_PROFILE;
  if (!FindBaudrate()) return FALSE;
  TellImageBeforeSending();  // on standard error, where the user can still stop
  printf("Sending ROM image to TA....\n\n");
  stage = STAGE_DOWNLOAD;
  if (!DownloadROMData()) return FALSE;
  printf("Rebooting TA....\n");
  stage = STAGE_REBOOT;
  if (!RebootTA()) return FALSE;
  stage = STAGE_NONE;
  return TRUE;
}

int taburner_main(int argc, char* argv[]) {
  // Before anything is opened: a closed standard output would otherwise be the serial device's
  // descriptor, and the program's messages would go onto the line.
  platform::FillStandardDescriptors();
  OpenConsole();  // progress lines appear as they are printed, also in a pipe
  // The lines that the paced line says itself (a device gone, a break it cannot send) are written
  // as the program's own.
  text::InstallDiagnosticWriter(Say);
  // A flash is not abandoned because the reader of its output went away: the output is lost, the
  // run goes on to its end and its exit status.
  platform::IgnoreClosedPipes();
  // A signal that would end the process ends the run instead, which writes its trace and report
  // and gives the device back as it was found.
  CatchStops(KeepRecords);
  stage = STAGE_NONE;
  ResetRun();

  const int accepted = ReadCommandLine(argc, argv);
  if (AnsweredCommand()) {
    CloseConsole();
    return EXIT_FINISHED;
  }
  // Before anything is written, also for -LIST and after a refused command line, whose outcome
  // still goes into its -JSON file.
  if (!CheckOutputs(SettingsRead(), accepted && !listports) || !accepted) return exit_routine(EXIT_REFUSED);
  if (listports) {
    ListPorts();
    return exit_routine(EXIT_LISTED);
  }
  if (imageinfo) return exit_routine(ImageInfo());
  if (!RunStages()) return exit_routine(EXIT_FAILED);
  printf("FINISHED!\n\n");
  return exit_routine(FinishedStatus());
}
