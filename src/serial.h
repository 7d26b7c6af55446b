// The serial port driver: a 16550 driven register by register through the platform seam, by
// polling. Time is counted in register accesses: a delay unit is 1500 writes to the scratch
// register, a poll unit 1000 reads of the line status register.
#ifndef TABURNER_SERIAL_H
#define TABURNER_SERIAL_H

#define RATE_INDEXES 11  // rate indexes 1 to 10 name a rate; 0 is a placeholder

extern const unsigned short bauddivide[RATE_INDEXES];  // divisor for a 1.8432 MHz UART clock
extern const char* const baudstrings[RATE_INDEXES];    // the rate's name, as -B takes it

// Bits per second of a rate index, read from its name; 0 for the placeholder index 0.
long RateBitsPerSecond(int index);

// Attaches the port (AttachPort in attach.h, which also starts the trace of -LOG), finds the UART
// at comport by its scratch register and sets it up: IER 0, 8N1, DTR and RTS on, the rate of
// baudrate. TRUE when a UART answered; FALSE after "No UART present at ...", with nothing
// but SCR written.
int OpenComP(void);

// Sets RTS and DTR with one MCR write; a line is turned on only by TRUE (-1).
void SetHSP(char RTSind, char DTRind);

// Writes the divisor (not a rate index) to the divisor latch. Leaves the global baudrate alone.
void SetBaudP(unsigned short baudrate);

// Waits delayval delay units (none for 0 or less).
void DelayP(int delayval);

// Holds the transmit line at space for breakval delay units.
void SendBreakP(int breakval);

// Sends one character as soon as the transmitter takes it (after about a second without THRE, the
// character is written anyway, so a dead UART cannot hang the program).
void PutCharP(unsigned char Pchar);

// Sends a zero-terminated string, with a scratch write after each character.
void PutStrP(const unsigned char* Pstring);

// Collects up to maxcharP good characters into Pbuffer within Pretry poll units, then a zero byte.
// The budget covers the whole call; characters with line errors are dropped.
void GetStrP(unsigned char* Pbuffer, int Pretry, int maxcharP);

// One good character within Pretry poll units; 0 after a time-out or a line error (the character
// with the error stays in the receiver).
unsigned char GetCharP(int Pretry);

// Throws away whatever the receiver holds, waiting briefly after each character for another one.
// Gives up after about a second of a peer that never stops sending.
void FlushP(void);

// TRUE when ToMatch occurs in what arrives within Pretry poll units (up to 256 characters).
int CmpStrP(const unsigned char* ToMatch, int Pretry);

#endif
