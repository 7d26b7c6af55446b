#include "settings.h"

#include "uart/com_bases.h"

short comnum;
unsigned short comport;
short irqlevel;
short maxbaud;
short override;
short recover;
short baudrate;
char ttydevice[PATH_SIZE];
short portio;
short tracing;
char tracefile[PATH_SIZE];
char jsonfile[PATH_SIZE];
short listports;
short imageinfo;

const unsigned short (&com_base)[5] = platform::kComBases;

void ResetSettings(void) {
  comnum = 0;
  comport = 0;
  irqlevel = 0;
  maxbaud = 10;
  override = FALSE;
  recover = FALSE;
  baudrate = COMMAND_RATE;
  ttydevice[0] = '\0';
  portio = FALSE;
  tracing = FALSE;
  tracefile[0] = '\0';
  jsonfile[0] = '\0';
  listports = FALSE;
  imageinfo = FALSE;
}

// The defaults hold from the start, before anything reads a setting.
[[maybe_unused]] static const int defaults_set = (ResetSettings(), TRUE);
