// The signals that end the program (os/stops.h: OsCatchStops), for the rest of Linux's side.
#ifndef TABURNER_PLATFORM_LINUX_STOP_SIGNALS_H
#define TABURNER_PLATFORM_LINUX_STOP_SIGNALS_H

namespace platform {

// True once a stop came: a wait that a signal interrupted (EINTR) then ends instead of going on,
// so that the run reaches its end.
bool StopRequested();

}  // namespace platform

#endif
