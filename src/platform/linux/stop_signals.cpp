// The signals that end the program (os/stops.h: OsCatchStops).
#include <signal.h>

#include <csignal>
#include <string>

#include "platform/linux/fs_system.h"
#include "platform/linux/stop_signals.h"
#include "platform/linux/tty_device.h"
#include "os/stops.h"

namespace platform {

namespace {

void (*stop_callback)(int) = nullptr;
volatile std::sig_atomic_t stops = 0;

// Ends the process as `sig` would have, once the device is given back and no temporary file is
// left with a name: the default action, taken as the handler returns (the signal is blocked until
// then).
void EndAsTheSignalWould(int sig) {
  GiveBackHeldDevice();
  fs::sys::RemoveNamedTemporaries();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

extern "C" void OnStop(int sig) {
  if (stops++ == 0 && stop_callback != nullptr) {
    stop_callback(sig);
    return;
  }
  EndAsTheSignalWould(sig);
}

// A fault that returns from here happens again at once, with the default action in place.
extern "C" void OnFault(int sig) { EndAsTheSignalWould(sig); }

// Installs `handler` for `sig` where the signal still has its default action: one the process
// ignores (nohup) or that something else handles (a sanitizer) stays as it is. No SA_RESTART: a
// call waiting for something that may never come (a FIFO's writer) ends with EINTR.
void Catch(int sig, void (*handler)(int)) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction act {};
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  sigaction(sig, &act, nullptr);
}

}  // namespace

void OsCatchStops(void (*on_stop)(int sig)) {
  stop_callback = on_stop;
  stops = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                        SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT}) {
    Catch(sig, OnStop);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Catch(sig, OnStop);
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) Catch(sig, OnFault);
  struct sigaction old {};
  if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
}

bool StopRequested() { return stops > 0; }

std::string OsSignalName(int sig) {
  static const struct {
    int sig;
    const char* name;
  } names[] = {{SIGINT, "SIGINT"},     {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
               {SIGUSR1, "SIGUSR1"},   {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
               {SIGPROF, "SIGPROF"},   {SIGXCPU, "SIGXCPU"},     {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},
               {SIGSTKFLT, "SIGSTKFLT"}};
  for (const auto& n : names) {
    if (n.sig == sig) return n.name;
  }
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  return "signal " + std::to_string(sig);
}

}  // namespace platform
