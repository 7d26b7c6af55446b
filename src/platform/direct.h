// x86 Linux port I/O on a real UART (root only), paced so that N accesses take at least N us.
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
