// The platform seam: the only way the serial driver reaches a UART.
//
// PortIn and PortOut read and write one byte at an I/O address; every call is one register access,
// and the backends count time in them (one access is one microsecond). PortAttach chooses and opens
// the backend once, at start-up; nothing above this header knows which backend answers. A tap, when
// one is installed, sees every access to the UART's eight registers, whichever backend answers it.
//
// The seam prints nothing: a refusal comes back as a record, and the program says what it means.
#ifndef TABURNER_SEAM_PORT_H
#define TABURNER_SEAM_PORT_H

#include <cstdint>
#include <string>

#include "os/device.h"

// Attaches to the UART at the base address `base` (an address of 0 is never attached):
//  - a backend installed beforehand by the host program (simulator, tests) is kept as it is;
//  - with `portio`, direct port I/O on the eight addresses from `base`;
//  - otherwise the serial device `tty_path`, or, when it is empty, the device that the operating
//    system has at `base` (see os/device.h).
// Returns what kept the port from being reached: nothing (Refused() false) when it was reached.
// After a refusal every read gives 0xFF and every write is dropped, so the UART's presence test
// fails as it would on an empty bus. A refusal of port I/O has an empty `path`; its reason does not
// name the port, which the program names.
platform::Refusal PortAttach(unsigned short base, const char* tty_path, bool portio);

// The serial device that PortAttach would open for `base` and `tty_path`: `tty_path`, or the
// device that the operating system has at `base` (with port I/O too: the system's driver of that
// device drives the same UART). Empty when a host program installed its backend or there is no
// such device. Opens nothing.
std::string PortDevicePath(unsigned short base, const char* tty_path);

// What the line trace says about the attached port, after "port ": the device and its driver for a
// serial device, "direct port I/O" for port I/O, empty for a backend the host program installed
// (and while nothing is attached). May read the system's description of the device.
std::string PortAbout();

// Lets go of a port that PortAttach opened itself. An installed backend stays installed.
void PortDetach();

// The attached serial device went away during the run (hung up, unplugged): why, as "it hung up";
// empty while it is there, and for every other backend.
std::string PortGone();

// The attached serial device could not send a break it was asked for: why, in the system's words;
// empty while every break went out, and for every other backend.
std::string PortNoBreak();

// The processes other than this one that have the attached serial device open, as "812 (minicom)";
// empty when there are none (see OsOtherReaders in os/device.h).
std::string PortOtherReaders();

// Silence after a stop from outside (the program catches the stops, os/stops.h): with `silent`,
// the seam answers from then on as a UART with nothing on its line (THRE set, nothing received,
// every write dropped, the tap no longer told), so that every wait of the run ends at once and the
// run reaches its end, and a port attached after it is not opened. PortSilence(true) only stores,
// so a signal handler may call it; PortSilence(false), at the start of a run, lets the backend
// answer again.
void PortSilence(bool silent);

unsigned char PortIn(unsigned short address);
void PortOut(unsigned short address, unsigned char value);

namespace platform {

// An observer of every access to the UART's eight registers, with the value read or written, and
// of the stalls of a serial device's line. The program installs one for the line trace.
class Tap {
 public:
  virtual ~Tap() = default;
  virtual void Read(unsigned offset, std::uint8_t value) = 0;
  virtual void Wrote(unsigned offset, std::uint8_t value) = 0;
  // A stall of a serial device attached while the tap was installed (see StallReport in os/device.h).
  virtual void Stall(std::uint64_t silence_ns) = 0;
};

// Installs `tap` (null removes it). Without a tap an access costs nothing more. A serial device
// attached while a tap is installed hands its stalls to the tap, else it sums them up itself.
void InstallTap(Tap* tap);

// Who else hears of the stalls of a serial device attached from now on (empty for none): the
// program, which judges them against what the line lost near them. A device attached with a
// watcher does not sum its stalls up itself.
void InstallStallWatch(StallReport watch);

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

// The UART model that the host program installed, whose access count is the run's virtual clock;
// null when the port is real (or a bus was installed).
const UartModel* InstalledModel();

}  // namespace platform

#endif
