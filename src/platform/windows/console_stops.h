// Ctrl-C, Ctrl-Break and the closing of the console: Windows' requests from outside to end the
// program, as signals are on Linux. One console handler serves both jobs: the first request ends
// the run through the program's callback (OsCatchStops in os/stops.h); a second one, or one that
// comes before the program asked, drops what is queued for the port that is held and ends the
// process.
#ifndef TABURNER_PLATFORM_WINDOWS_CONSOLE_STOPS_H
#define TABURNER_PLATFORM_WINDOWS_CONSOLE_STOPS_H

#include <windows.h>

namespace platform {

// OsCatchStops (os/stops.h) and HoldPortForStops install the handler, once, the first time either
// is called; OsSignalName names the requests "Ctrl-C", "Ctrl-Break" and "the console closing".
// The port that a request ends the process with dropping its queue; null for none.
void HoldPortForStops(HANDLE port);

}  // namespace platform

#endif
