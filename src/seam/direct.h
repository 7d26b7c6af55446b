// Direct port I/O on a real UART, paced so that N accesses take at least N microseconds: the
// seam's backend for -PORTIO. The operating system grants the permission and makes each access
// (OsPortIoOpen and the rest in os/port_io.h); this file adds the pacing.
#ifndef TABURNER_SEAM_DIRECT_H
#define TABURNER_SEAM_DIRECT_H

#include <cstdint>
#include <string>

namespace platform {

// The pacing of direct port I/O: N accesses never take less than N microseconds of wall time. A
// count that has fallen behind the wall clock (the process was held up) would run its next accesses
// unpaced until it has caught up, cutting short the wait or the break they make: it is forgiven at
// every access that changes the line (a character written, the line or modem control register:
// a break or a rate begins, DTR changes) and whenever it is more than kForgiveNs behind, so the
// wait or break that follows keeps its whole length.
class AccessPacer {
 public:
  static constexpr std::int64_t kForgiveNs = 50000000;
  // Counting starts now.
  void Start();
  // One access; `line_change` for one that changes the line. Sleeps or spins while the count is
  // ahead of the wall clock.
  void Access(bool line_change);

 private:
  std::uint64_t accesses_ = 0;
  std::int64_t start_ns_ = 0;
};

// Asks for I/O permission on the eight addresses from `base`. On false, `why` says why.
bool DirectAttach(unsigned short base, std::string& why);
void DirectDetach();
unsigned char DirectIn(unsigned short address);
void DirectOut(unsigned short address, unsigned char value);

}  // namespace platform

#endif
