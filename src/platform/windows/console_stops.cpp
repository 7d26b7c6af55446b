#include "platform/windows/console_stops.h"

#include "os/stops.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <string>

namespace platform {

namespace {

std::atomic<void (*)(int)> stop_callback{nullptr};
std::atomic<int> stops{0};
std::atomic<HANDLE> held{nullptr};

// The signal a console event stands for, as the program reports it.
int SignalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:
      return SIGTERM;
  }
}

// Runs on a thread of its own, which Windows starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  void (*const on_stop)(int) = stop_callback.load();
  if (on_stop != nullptr && stops.fetch_add(1) == 0) {
    on_stop(SignalOf(event));
    // Windows ends the process as soon as a handler of the closing console returns: the program
    // gets a few seconds to end its run and exit by itself first.
    if (event == CTRL_CLOSE_EVENT) Sleep(4000);
    return TRUE;
  }
  const HANDLE port = held.load();
  if (port == nullptr) return FALSE;  // the default handler ends the process
  // What is still queued for the wire is dropped, so that half a frame does not go on after the
  // program; ExitProcess stops the program's thread before it closes the port.
  PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

void Install() {
  static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
  (void)installed;
}

}  // namespace

void OsCatchStops(void (*on_stop)(int sig)) {
  stop_callback.store(on_stop);
  stops.store(0);
  Install();
}

void HoldPortForStops(HANDLE port) {
  held.store(port);
  if (port != nullptr) Install();
}

std::string OsSignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "Ctrl-C";
    case SIGBREAK:
      return "Ctrl-Break";
    case SIGTERM:
      return "the console closing";
    default:
      return "signal " + std::to_string(sig);
  }
}

}  // namespace platform
