// Direct port I/O, the seam's backend (seam/direct.h): the system gives the permission and the
// single byte accesses, and the seam paces them.
#ifndef TABURNER_OS_PORT_IO_H
#define TABURNER_OS_PORT_IO_H

#include <cstdint>
#include <string>

namespace platform {

// Direct port I/O on the eight registers from `base`. False when the system will not allow it,
// with `why` saying so; the seam then answers as an empty bus.
bool OsPortIoOpen(unsigned short base, std::string& why);
void OsPortIoClose();
std::uint8_t OsPortIn(unsigned short address);
void OsPortOut(unsigned short address, std::uint8_t value);

}  // namespace platform

#endif
