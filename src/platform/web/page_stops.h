// The stops of a run in a page, for the rest of the browser's side (os/stops.h: OsCatchStops).
#ifndef TABURNER_PLATFORM_WEB_PAGE_STOPS_H
#define TABURNER_PLATFORM_WEB_PAGE_STOPS_H

namespace platform {

// True once the page's Stop button was pressed during the run.
bool StopRequested();

}  // namespace platform

#endif
