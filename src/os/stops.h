// Requests from outside to end the program, and their names.
#ifndef TABURNER_OS_STOPS_H
#define TABURNER_OS_STOPS_H

#include <string>

namespace platform {

// Requests from outside to end the program: on Linux the signals whose default action ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM and the like), where they
// still have it. From OsCatchStops on, the first of them calls `on_stop` with its number, from the
// signal handler (so `on_stop` may only do what a handler may), and the program ends its run
// itself; a second one, or a fault (SIGSEGV, SIGBUS, ...), gives back a device that OsTakeDevice
// took, as it was found, and ends the process as the signal would have. SIGXFSZ is ignored: a
// write past the file size limit fails instead, and says so itself.
void OsCatchStops(void (*on_stop)(int sig));
// The name of signal `sig` as the user knows it: "SIGTERM".
std::string OsSignalName(int sig);

}  // namespace platform

#endif
