// The download link: the packet protocol that the TA speaks in its FLASH download and recovery modes,
// and everything built on it.
//
// Every packet goes through SendTACmdWait, which drains the receiver, sends a frame, reads the 4-byte
// reply into RP, resends when the reply asks for it, and checks the reply's sequence number. Callers
// judge the command by RP.Response: 'K' is success.
#ifndef TABURNER_LINK_H
#define TABURNER_LINK_H

#include "protocol.h"

// The outcome of the last packet exchange.
struct RespPackType {
  char Response;                   // a ReplyCode: 'K', 'S', 'E', 'U'; '#' bad reply, '*' no reply
  unsigned char Sequence[2];       // the reply's sequence number, high byte first
  unsigned char Terminator;        // the reply's fourth byte: zero
  char Pad[12];
};

// The payload of 'T' and 'D' packets: on the line go Length, Location and Length bytes of Data.
struct ROMDataType {
  unsigned char Length[2];         // number of Data bytes sent, high byte first
  unsigned char Location[4];       // position of the block in the image, high byte first
  unsigned char Data[BLOCK_SIZE];
  char Pad[10];
};

extern struct RespPackType RP;
extern struct ROMDataType ROMData;
extern unsigned short sequence;    // number of the last new command; the first carries 1

// Sends one command frame: code, sequence number, frame length, data, check byte. A new command
// (resend FALSE) takes the next sequence number; a resend repeats the last one.
void SendTACmd(char cmd, const unsigned char* databuf, int datalen, int resend);

// Reads one 4-byte reply within timeout poll units and judges it into RP.
void WaitForResponse(int timeout);

// Carries one command through: up to five attempts, resending after 'S' and after a bad reply (with a
// pause and a drain). FALSE when the reply's sequence number is wrong (after its message); TRUE
// otherwise, also when the TA refused or did not answer: the outcome is RP.Response.
int SendTACmdWait(char cmd, const unsigned char* databuf, int datalen, int timeout);

// Brings both ends back to rate index 1 (300 bit/s) with a break. TRUE when an 'H' was then answered
// 'K'; prints nothing.
int ResetTA(void);

// Moves both ends to rate index newbaud with a 'B' packet. TRUE when an 'H' was answered 'K' at the
// new rate. FALSE otherwise, after a reset (both ends then at rate index 1 if it succeeded).
int NewBaudrate(int newbaud);

// Makes the link work again after a failed packet. TRUE leaves both ends at rate index 1.
int RecoverFromError(void);

// Finds the highest rate index from maxbaud down at which six test packets pass, and leaves both
// ends there. FALSE after its message when none passes or a reset fails.
int FindBaudrate(void);

// Sends the image data of Image_fp in blocks. TRUE when the TA took every block.
int DownloadROMData(void);

// Tells the TA to restart. TRUE when it accepted the 'R' packet: a 'K' with the frame's own
// sequence number. After a 'K' numbered for another frame the TA's state decides: a fresh 'R'
// answered in sequence, or no answer to it and "OK" to the AT probe at COMMAND_RATE (the TA has
// restarted into its command mode), is TRUE; anything else goes on as after no reply.
int RebootTA(void);

#define PROBE_PAUSE 100  // delay units before each letter of the AT probe

// One AT probe in the TA's command mode: a pause, 'A', a pause, 'T' and a carriage return; TRUE when
// "OK" comes within `wait` poll units.
int ProbeAT(int wait);

// After an AT dialogue that got no byte at all, one 'H' packet at the rate in force (the opening
// rate): a TA in its FLASH recovery mode answers it 'K', where it ignores AT. Sets
// linkstats.found_mode to FOUND_RECOVERY_MODE or FOUND_NOTHING; nothing when a stop came.
// (With -R, NewBaudrate probes the other way: one AT probe when the run's first packet, at the
// opening rate, got no reply, told on standard error at once when it is answered.)
void FindRecoveryMode(void);

#endif
