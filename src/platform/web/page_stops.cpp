// The stops of a run in a page (os/stops.h: OsCatchStops): the page's Stop button stands for Ctrl-C,
// SIGINT on Linux, so a stopped run ends as one that SIGINT ended does, with exit status 130 and
// the line that says where it stopped. The page calls taburner_page_stop while the program waits on
// the port (a run only gives the page a turn there); a second press is the page's own business: it
// lets go of the port and drops the program's instance, as a second signal ends the process.
#include <emscripten/emscripten.h>

#include <csignal>
#include <string>

#include "os/stops.h"
#include "platform/web/page_stops.h"
#include "platform/web/web_serial.h"

namespace platform {

namespace {

void (*stop_callback)(int) = nullptr;
int stops = 0;

}  // namespace

void OsCatchStops(void (*on_stop)(int sig)) {
  stop_callback = on_stop;
  stops = 0;
}

bool StopRequested() { return stops > 0; }

std::string OsSignalName(int sig) {
  if (sig == SIGINT) return "the Stop button";
  return "signal " + std::to_string(sig);
}

}  // namespace platform

// Called by the page when Stop is pressed. True when the run took it as its stop request; false
// when it came before the program asked for stops, or was not the first.
extern "C" EMSCRIPTEN_KEEPALIVE int taburner_page_stop() {
  using namespace platform;
  if (stops++ != 0 || stop_callback == nullptr) return 0;
  stop_callback(SIGINT);
  WakeWebSerialWait();  // the wait on the port ends now, and the run with it
  return 1;
}
