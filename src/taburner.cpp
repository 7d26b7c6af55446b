#include "taburner.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "atcmd.h"
#include "attach.h"
#include "cmdline.h"
#include "console.h"
#include "image.h"
#include "link.h"
#include "linkstats.h"
#include "outputs.h"
#include "platform/files.h"
#include "report.h"
#include "serial.h"
#include "settings.h"

// The single exit point: ends the line's trace, reports the run, closes the image file if it is
// open.
static int exit_routine(int status) {
  EndTrace();
  ReportRun(status);
  CloseImageFile();
  CloseConsole();
  return status;
}

// The stages of the run, in order, each announced by its progress line; -R leaves out the AT
// dialogue, the firmware check and the switch into FLASH download mode. FALSE at the first stage
// that fails, after its message.
static int RunStages(void) {
  printf("Opening COM port....\n");
  if (!OpenComP()) return FALSE;
  if (!recover) {
    printf("Establishing communications with TA....\n");
    if (!AutoBaud()) return FALSE;
  }
  if (!OpenImageFile()) return FALSE;
  if (!recover) {
    printf("Checking firmware revision level and product codes....\n");
    if (!FWcheck()) return FALSE;
    printf("Entering FLASH download mode....\n");
    if (!FlashDownloadMode()) return FALSE;
  }
  printf("Profiling communications channel performance....\n");
  if (!FindBaudrate()) return FALSE;
  printf("Sending ROM image to TA....\n\n");
  if (!DownloadROMData()) return FALSE;
  printf("Rebooting TA....\n");
  if (!RebootTA()) return FALSE;
  return TRUE;
}

int taburner_main(int argc, char* argv[]) {
  // Before anything is opened: a closed standard output would otherwise be the serial device's
  // descriptor, and the program's messages would go onto the line.
  platform::FillStandardDescriptors();
  OpenConsole();  // progress lines appear as they are printed, also in a pipe
  // A flash is not abandoned because the reader of its output went away: the output is lost, the
  // run goes on to its end and its exit status.
  signal(SIGPIPE, SIG_IGN);
  Image_fp = NULL;
  header_read = FALSE;
  sequence = 0;
  memset(&RP, 0, sizeof RP);
  memset(&ROMData, 0, sizeof ROMData);
  ResetLinkStats();
  jsonfile[0] = '\0';

  const int accepted = ReadCommandLine(argc, argv);
  // Before anything is written, also for -LIST and after a refused command line, whose outcome
  // still goes into its -JSON file.
  if (!CheckOutputs(SettingsRead()) || !accepted) return exit_routine(EXIT_REFUSED);
  if (listports) {
    ListPorts();
    return exit_routine(EXIT_LISTED);
  }
  if (!RunStages()) return exit_routine(EXIT_FAILED);
  printf("FINISHED!\n\n");
  return exit_routine(EXIT_FINISHED);
}
