#include "serial.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "attach.h"
#include "evidence.h"
#include "seam/port.h"
#include "uart/uart.h"
#include "protocol.h"
#include "settings.h"
#include "text/printable.h"

const unsigned short bauddivide[RATE_INDEXES] = {2304, 384, 192, 96, 48, 24, 12, 6, 3, 2, 1};
const char* const baudstrings[RATE_INDEXES] = {"",     "300",   "600",   "1200",  "2400", "4800",
                                               "9600", "19200", "38400", "57600", "115200"};

long RateBitsPerSecond(int index) { return strtol(baudstrings[index], NULL, 10); }

#define FLUSH_WAIT 20         // LSR reads that a further character has to arrive while draining
#define THRE_BOUND 1000000L   // LSR reads (about a second) before a character is written anyway
#define FLUSH_BOUND 1000000L  // accesses (about a second) after which draining gives up
#define CMP_BUFFER 256        // characters CmpStrP collects

static unsigned char ReadLSR(void) { return PortIn(comport + UART_LSR); }

// Waits for THRE, but not forever: a UART that never frees its holding register would otherwise
// hang the program.
static void WaitTHRE(void) {
  for (long n = 0; n < THRE_BOUND; n++) {
    if (ReadLSR() & UART_LSR_THRE) return;
  }
}

static int ScratchAnswers(unsigned char value) {
  PortOut(comport + UART_SCR, value);
  return PortIn(comport + UART_SCR) == value;
}

int OpenComP(void) {
  AttachPort();
  // Presence test: only a UART with a scratch register keeps both values.
  if (!ScratchAnswers(0x55) || !ScratchAnswers(0xAA)) {
    // A -TTY path names the port, unless port I/O was used at the COM port's address instead.
    if (ttydevice[0] != '\0' && !portio) {
      printf("No UART present at %s!\n\n", text::Printable(ttydevice).c_str());
    } else {
      printf("No UART present at COM%1.1d!\n\n", comnum);
    }
    return FALSE;
  }
  PortOut(comport + UART_IER, 0x00);
  PortOut(comport + UART_LCR, UART_LCR_WLEN8);
  SetHSP(TRUE, TRUE);
  SetBaudP(bauddivide[baudrate]);
  return TRUE;
}

void SetHSP(char RTSind, char DTRind) {
  unsigned char mcr = 0;
  if (static_cast<signed char>(RTSind) == TRUE) mcr |= UART_MCR_RTS;
  if (static_cast<signed char>(DTRind) == TRUE) mcr |= UART_MCR_DTR;
  PortOut(comport + UART_MCR, mcr);
}

void SetBaudP(unsigned short baudrate) {
  PortOut(comport + UART_LCR, UART_LCR_DLAB | UART_LCR_WLEN8);
  PortOut(comport + UART_DLL, static_cast<unsigned char>(baudrate & 0xFF));
  PortOut(comport + UART_DLM, static_cast<unsigned char>(baudrate >> 8));
  PortOut(comport + UART_LCR, UART_LCR_WLEN8);
}

void DelayP(int delayval) {
  for (int unit = 0; unit < delayval; unit++) {
    for (int pass = 0; pass < DELAY_PASSES; pass++) {
      PortOut(comport + UART_SCR, 0x55);
      PortOut(comport + UART_SCR, 0xAA);
      PortOut(comport + UART_SCR, 0x55);
    }
  }
}

void SendBreakP(int breakval) {
  PortOut(comport + UART_LCR, UART_LCR_SBC | UART_LCR_WLEN8);
  DelayP(breakval);
  PortOut(comport + UART_LCR, UART_LCR_WLEN8);
}

void PutCharP(unsigned char Pchar) {
  WaitTHRE();
  PortOut(comport + UART_TX, Pchar);
}

void PutStrP(const unsigned char* Pstring) {
  for (const unsigned char* p = Pstring; *p != 0; p++) {
    WaitTHRE();
    PortOut(comport + UART_TX, *p);
    PortOut(comport + UART_SCR, 0x00);
  }
}

void GetStrP(unsigned char* Pbuffer, int Pretry, int maxcharP) {
  int kept = 0;
  Pbuffer[0] = 0;
  for (int pass = 0; pass < Pretry && kept < maxcharP; pass++) {
    for (int poll = 0; poll < POLL_UNIT && kept < maxcharP; poll++) {
      const unsigned char lsr = ReadLSR();
      if (!(lsr & UART_LSR_DR)) continue;
      const unsigned char c = PortIn(comport + UART_RX);
      NoteCharacter();
      // Good only with DR set and none of OE, PE, FE, BI, as the read that found DR shows.
      if ((lsr & (UART_LSR_DR | UART_LSR_ERRORS)) == UART_LSR_DR) Pbuffer[kept++] = c;
    }
  }
  Pbuffer[kept] = 0;
}

unsigned char GetCharP(int Pretry) {
  unsigned char lsr = 0;
  for (int pass = 0; pass < Pretry && !(lsr & UART_LSR_DR); pass++) {
    for (int poll = 0; poll < POLL_UNIT; poll++) {
      lsr = ReadLSR();
      if (lsr & UART_LSR_DR) break;
    }
  }
  if ((lsr & (UART_LSR_DR | UART_LSR_ERRORS)) == UART_LSR_DR) {
    NoteCharacter();
    return PortIn(comport + UART_RX);
  }
  return 0;
}

void FlushP(void) {
  long accesses = 0;
  while (accesses < FLUSH_BOUND) {
    accesses++;
    if (!(ReadLSR() & UART_LSR_DR)) return;
    PortIn(comport + UART_RX);
    NoteCharacter();
    accesses++;
    for (int n = 0; n < FLUSH_WAIT; n++) {
      accesses++;
      if (ReadLSR() & UART_LSR_DR) break;
    }
  }
}

int CmpStrP(const unsigned char* ToMatch, int Pretry) {
  unsigned char buffer[CMP_BUFFER + 1];
  GetStrP(buffer, Pretry, CMP_BUFFER);
  return std::strstr(reinterpret_cast<const char*>(buffer), reinterpret_cast<const char*>(ToMatch)) != nullptr
             ? TRUE
             : FALSE;
}
