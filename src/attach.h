// The port for the run and what goes with it: attaching it through the platform seam, with the
// refusal and its advice on standard error; the line trace (-LOG) and the file it writes; the
// run's clock; the port list (-LIST). The platform prints nothing; this room says it all, and
// names the ports as the command line does (-COM1, -IO2E0).
#ifndef TABURNER_ATTACH_H
#define TABURNER_ATTACH_H

#include <string>
#include <vector>

#include "os/ports.h"

// Starts the trace when -LOG asked for one, then attaches comport (ttydevice, portio) through the
// seam. A refusal is told on standard error, one line "taburner: REASON" and the advice after it;
// the seam then answers as an empty bus, so the presence test that follows fails. A trace notes
// the port that was reached. Other processes that have the device open (without a lock: the
// program took it) are warned of on standard error: they may take the TA's replies.
void AttachPort(void);
// TRUE when the last AttachPort was refused: the reason and what to do are then told.
int PortRefused(void);

// Lets go of the port: a serial device is given back as it was found.
void DetachPort(void);

// TRUE once the attached serial device went away during the run (hung up, unplugged); the line
// said so on standard error when it happened.
int DeviceWentAway(void);

// The line trace: from now on every register access is also decoded into the file `path`, or onto
// standard error when `path` is empty (see observe/trace.h). False, after a line on standard
// error, when the file cannot be written; the run then goes on untraced.
int StartTrace(const char* path);
// Writes what the trace still holds and closes its file; nothing without a trace.
void EndTrace(void);
// Ends the trace's line for the wait the program was in and writes out what it holds back, so that
// a message printed next follows the trace's lines about it; nothing without a trace.
void SyncTrace(void);

// The serial device that AttachPort would take for comport and ttydevice (see PortDevicePath);
// empty when the simulator or a test installed the port, or there is none. Opens nothing.
std::string PortDevice(void);

// Microseconds on the clock of the trace and the run's figures: the virtual clock of an installed
// UART model (the simulator), else the wall clock since the trace started (without a trace, since
// the first look at it). Nothing the driver does depends on it.
unsigned long long ClockP(void);

// Prints the serial ports of this machine on standard output, one line each (-LIST).
void ListPorts(void);
// The ports ListPorts printed last, for the -JSON file; none before it ran.
const platform::PortList& ListedPorts(void);

// A port as -LIST and the advice show it: "/dev/ttyS0: I/O 0x3F8 (-COM1), UART 16550A, driver serial".
std::string PortLineText(const platform::PortEntry& port);
// What -LIST prints of `list`: a line per port, or one line saying that there is none.
std::string PortListText(const platform::PortList& list);
// The ports of `list` as advice after a port that was not found, one line each.
std::vector<std::string> PortListAdvice(const platform::PortList& list);

#endif
