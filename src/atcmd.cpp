#include "atcmd.h"

#include <cstdio>

#include "link.h"
#include "serial.h"
#include "settings.h"

#define FIRST_PROBE_WAIT 500  // poll units for "OK" after the first probe of a call
#define PROBE_WAIT 1000       // poll units for "OK" after the others
#define DTR_DROP 2000         // delay units that DTR is held low to revive a silent TA
#define AT_WAIT 1000          // poll units for the answer to an AT command
#define V120_SETTLE 5000      // delay units for the TA to take V.120 mode
#define SF_SETTLE 1000        // delay units before the first packet
#define HELLO_WAIT 1000       // poll units for the reply to the first 'H'

static const unsigned char text_ok[] = "OK";  // the answer to AT*SF
static const unsigned char text_v120[] = "5";
static const unsigned char query_mode[] = "AT!Z?\r";
static const unsigned char select_v120[] = "AT!Z=5";  // sent without a carriage return
static const unsigned char start_flash[] = "AT*SF\r";

int AutoBaud(void) {
  if (ProbeAT(FIRST_PROBE_WAIT)) return TRUE;
  if (ProbeAT(PROBE_WAIT)) return TRUE;
  // A silent TA comes back after DTR has been low for a while. RTS stays on.
  DelayP(PROBE_PAUSE);
  SetHSP(TRUE, FALSE);
  DelayP(DTR_DROP);
  SetHSP(TRUE, TRUE);
  if (ProbeAT(PROBE_WAIT)) return TRUE;
  if (ProbeAT(PROBE_WAIT)) return TRUE;
  printf("Unable to establish communications with Terminal Adapter!\n\n");
  return FALSE;
}

int FWcheck(void) { return TRUE; }

static int InV120Mode(void) {
  PutStrP(query_mode);
  return CmpStrP(text_v120, AT_WAIT);
}

int FlashDownloadMode(void) {
  DelayP(PROBE_PAUSE);
  if (!InV120Mode()) {
    PutStrP(select_v120);
    DelayP(V120_SETTLE);
    if (!AutoBaud() || !InV120Mode()) {
      printf("Unable to place Terminal Adapter into V.120 mode!\n\n");
      return FALSE;
    }
  }
  PutStrP(start_flash);
  if (!CmpStrP(text_ok, AT_WAIT)) {
    printf("Unable to place Terminal Adapter into FLASH download mode!\n\n");
    return FALSE;
  }
  DelayP(SF_SETTLE);
  SendTACmdWait(CMD_HELLO, NULL, 0, HELLO_WAIT);
  if (RP.Response == REPLY_OK) return TRUE;
  if (RecoverFromError()) return TRUE;
  printf("Unable to establish communications while in FLASH download mode!\n\n");
  return FALSE;
}
