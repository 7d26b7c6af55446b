// The platform seam: the only way the serial driver reaches a UART.
//
// PortIn and PortOut read and write one byte at an I/O address; every call is one register access,
// and the backends count time in them (one access is one microsecond). PortAttach chooses and opens
// the backend once, at start-up; nothing above this header knows which backend answers.
#ifndef TABURNER_PLATFORM_PORT_H
#define TABURNER_PLATFORM_PORT_H

#include <string>

// Attaches to the UART at the base address `base` (an address of 0 is never attached):
//  - a backend installed beforehand by the host program (simulator, tests) is kept as it is;
//  - with `portio`, x86 port I/O on the eight addresses from `base`;
//  - otherwise the Linux serial device `tty_path`, or, when it is empty, the /dev/ttyS* whose sysfs
//    port is `base`.
// Returns true when the port was reached. On false, one line on standard error ("taburner: ...")
// has said why, lines after it what to do about it (the device's group, who holds it, the ports
// there are), and from then on every read gives 0xFF and every write is dropped, so the UART's
// presence test fails as it would on an empty bus. With `portio` the reason names the COM port or
// the I/O address that was tried.
bool PortAttach(unsigned short base, const char* tty_path, bool portio);

// How the program names a standard I/O base: its -COM number, 0 for none. Used in the port lines
// of -LIST and of the advice after a refusal; without it every base is shown as -IOxxxx.
void PortComNames(int (*com_number)(unsigned long io_base));

// The serial ports of this machine from sysfs and /proc, one line each, opening none (-LIST).
std::string PortList();

// The line trace (-LOG): from now on every register access is also decoded into the file `path`,
// or onto standard error when `path` is empty (see observe/trace.h). False, after a line on
// standard error, when the file cannot be written; the run then goes on untraced.
bool PortTraceStart(const char* path);
// Writes what the trace still holds and closes its file.
void PortTraceEnd();

// Nanoseconds on the clock of the trace and the run's figures: the virtual clock of an installed
// UART model (the simulator), else the wall clock since the trace started (without a trace, since
// the first look at it).
unsigned long long PortClockNs();

// Lets go of a port that PortAttach opened itself. An installed backend stays installed.
void PortDetach();

unsigned char PortIn(unsigned short address);
void PortOut(unsigned short address, unsigned char value);

namespace platform {

class UartModel;

// A register file that a host program or a test puts at every address: one call per access.
class Bus {
 public:
  virtual ~Bus() = default;
  virtual unsigned char In(unsigned short address) = 0;
  virtual void Out(unsigned short address, unsigned char value) = 0;
};

// Host programs and tests install a backend before the program attaches; PortAttach keeps it.
// The bus answers at every address. The model answers at the eight addresses from the base that
// PortAttach is given; other addresses read 0xFF.
void InstallBus(Bus* bus);
void InstallModel(UartModel* uart);
// No UART at any address: every read gives 0xFF and every write is dropped, as with no card in the
// slot, and PortAttach says nothing about it.
void InstallEmptyBus();
// Removes whatever backend is installed or attached; the seam then answers as an empty bus.
void Uninstall();

}  // namespace platform

#endif
