// Direct port I/O on a real UART, paced so that N accesses take at least N microseconds: the
// seam's backend for -PORTIO. The operating system grants the permission and makes each access
// (OsPortIoOpen and the rest in os.h); this file adds the pacing.
#ifndef TABURNER_PLATFORM_DIRECT_H
#define TABURNER_PLATFORM_DIRECT_H

#include <string>

namespace platform {

// Asks for I/O permission on the eight addresses from `base`. On false, `why` says why.
bool DirectAttach(unsigned short base, std::string& why);
void DirectDetach();
unsigned char DirectIn(unsigned short address);
void DirectOut(unsigned short address, unsigned char value);

}  // namespace platform

#endif
