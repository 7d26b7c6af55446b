#include "seam/port.h"

#include <csignal>
#include <memory>
#include <utility>
#include <string>

#include "seam/direct.h"
#include "uart/uart.h"
#include "uart/uart_model.h"

namespace {

// Who answers an access. BACKEND_TAPPED is never a backend of its own: PortIn and PortOut switch
// to it while a tap is installed, and it passes each access on to the backend, so that an access
// without a tap costs nothing more.
// BACKEND_STOPPED takes over from every backend while the seam is silent.
enum Backend { BACKEND_EMPTY, BACKEND_BUS, BACKEND_DIRECT, BACKEND_MODEL, BACKEND_TAPPED, BACKEND_STOPPED };

// The seam's whole state.
struct Seam {
  Backend backend = BACKEND_EMPTY;   // who answers
  // What PortIn and PortOut switch on: backend, the tap, or BACKEND_STOPPED, which a signal
  // handler may store at any moment.
  volatile std::sig_atomic_t dispatch = BACKEND_EMPTY;
  volatile std::sig_atomic_t silent = 0;  // a stop came: the seam answers as a silent line
  bool installed = false;            // the host program chose the backend; PortAttach keeps it
  unsigned short base = 0;           // the UART's base address, as PortAttach was given it
  platform::Bus* bus = nullptr;          // BACKEND_BUS
  platform::UartModel* model = nullptr;  // BACKEND_MODEL: installed, or own_model
  // What PortAttach opened itself for a serial device: the device behind a model of its own.
  std::unique_ptr<platform::DeviceLine> own_line;
  std::unique_ptr<platform::UartModel> own_model;
  std::string path;  // the device of own_line
  platform::Tap* tap = nullptr;  // the observer of every access, when the program installed one
  platform::StallReport stall_watch;  // who else hears of a device's stalls
};

Seam seam;

void SetBackend(Backend which) {
  seam.backend = which;
  seam.dispatch = seam.tap != nullptr ? BACKEND_TAPPED : which;
  // A stop that came while the line above ran stays in force.
  if (seam.silent != 0) seam.dispatch = BACKEND_STOPPED;
}

platform::Refusal Refuse(platform::Refusal refusal) {
  SetBackend(BACKEND_EMPTY);
  return refusal;
}

}  // namespace

platform::Refusal PortAttach(unsigned short base, const char* tty_path, bool portio) {
  seam.base = base;
  platform::Refusal refusal;
  // An installed backend is the host's choice, an empty bus among them: nothing to refuse.
  if (seam.installed || seam.silent != 0) return refusal;
  if (portio) {
    if (!platform::DirectAttach(base, refusal.reason)) return Refuse(refusal);
    SetBackend(BACKEND_DIRECT);
    return refusal;
  }
  std::string path = tty_path ? tty_path : "";
  if (path.empty()) {
    path = platform::OsDeviceAt(base, refusal);
    if (path.empty()) return Refuse(refusal);
  }
  // The line's stalls go to the tap, where they happened, and to the watcher; without either the
  // device line sums them up on standard error.
  platform::StallReport on_stall;
  if (seam.tap != nullptr || seam.stall_watch) on_stall = [](std::uint64_t ns) {
    if (seam.tap != nullptr) seam.tap->Stall(ns);
    if (seam.stall_watch) seam.stall_watch(ns);
  };
  seam.own_line = platform::OsTakeDevice(path, std::move(on_stall), refusal);
  if (!seam.own_line) return Refuse(refusal);
  seam.path = path;
  seam.own_model = std::make_unique<platform::UartModel>(seam.own_line.get());
  seam.model = seam.own_model.get();
  SetBackend(BACKEND_MODEL);
  return refusal;
}

std::string PortDevicePath(unsigned short base, const char* tty_path) {
  if (seam.installed) return "";
  if (tty_path != nullptr && tty_path[0] != '\0') return tty_path;
  platform::Refusal none;
  return platform::OsDeviceAt(base, none);
}

std::string PortGone() { return seam.own_line ? seam.own_line->Gone() : ""; }

std::string PortNoBreak() { return seam.own_line ? seam.own_line->NoBreak() : ""; }

std::string PortOtherReaders() { return seam.own_line ? platform::OsOtherReaders(seam.path) : ""; }

// From a signal handler too: only stores.
void PortSilence(bool silent) {
  if (silent) {
    seam.silent = 1;
    seam.dispatch = BACKEND_STOPPED;
    return;
  }
  seam.silent = 0;
  SetBackend(seam.backend);
}

std::string PortAbout() {
  if (seam.installed) return "";
  if (seam.backend == BACKEND_DIRECT) return "direct port I/O";
  if (seam.own_line) return seam.own_line->About();
  return "";
}

void PortDetach() {
  if (seam.installed) return;
  if (seam.backend == BACKEND_DIRECT) platform::DirectDetach();
  SetBackend(BACKEND_EMPTY);
  seam.model = nullptr;
  seam.own_model.reset();
  seam.own_line.reset();
}

static unsigned char TappedRead(unsigned short address);
static void TappedWrite(unsigned short address, unsigned char value);

// One switch per direction, over who answers.
[[gnu::always_inline]] static inline unsigned char BackendRead(Backend which, unsigned short address) {
  switch (which) {
    case BACKEND_BUS:
      return seam.bus->In(address);
    case BACKEND_DIRECT:
      return platform::DirectIn(address);
    case BACKEND_MODEL: {
      const unsigned offset = static_cast<unsigned short>(address - seam.base);
      return offset < UART_REGISTERS ? seam.model->Read(offset) : 0xFF;
    }
    case BACKEND_TAPPED:
      return TappedRead(address);
    case BACKEND_STOPPED:
      // Nothing on the line: the transmitter empty, nothing received.
      return static_cast<unsigned short>(address - seam.base) == UART_LSR ? UART_LSR_THRE | UART_LSR_TEMT : 0xFF;
    case BACKEND_EMPTY:
      break;
  }
  return 0xFF;
}

[[gnu::always_inline]] static inline void BackendWrite(Backend which, unsigned short address, unsigned char value) {
  switch (which) {
    case BACKEND_BUS:
      seam.bus->Out(address, value);
      return;
    case BACKEND_DIRECT:
      platform::DirectOut(address, value);
      return;
    case BACKEND_MODEL: {
      const unsigned offset = static_cast<unsigned short>(address - seam.base);
      if (offset < UART_REGISTERS) seam.model->Write(offset, value);
      return;
    }
    case BACKEND_TAPPED:
      TappedWrite(address, value);
      return;
    case BACKEND_STOPPED:
    case BACKEND_EMPTY:
      return;
  }
}

// The tap sees every access to the UART's eight registers, whichever backend answers it.
[[gnu::noinline]] static unsigned char TappedRead(unsigned short address) {
  const unsigned char value = BackendRead(seam.backend, address);
  const unsigned offset = static_cast<unsigned short>(address - seam.base);
  if (offset < UART_REGISTERS) seam.tap->Read(offset, value);
  return value;
}

[[gnu::noinline]] static void TappedWrite(unsigned short address, unsigned char value) {
  BackendWrite(seam.backend, address, value);
  const unsigned offset = static_cast<unsigned short>(address - seam.base);
  if (offset < UART_REGISTERS) seam.tap->Wrote(offset, value);
}

unsigned char PortIn(unsigned short address) { return BackendRead(static_cast<Backend>(seam.dispatch), address); }

void PortOut(unsigned short address, unsigned char value) {
  BackendWrite(static_cast<Backend>(seam.dispatch), address, value);
}

namespace platform {

void InstallStallWatch(StallReport watch) { seam.stall_watch = std::move(watch); }

void InstallTap(Tap* tap) {
  seam.tap = tap;
  SetBackend(seam.backend);
}

void InstallBus(Bus* bus) {
  PortDetach();
  seam.bus = bus;
  SetBackend(BACKEND_BUS);
  seam.installed = true;
}

void InstallModel(UartModel* uart) {
  PortDetach();
  seam.model = uart;
  SetBackend(BACKEND_MODEL);
  seam.installed = true;
}

void InstallEmptyBus() {
  PortDetach();
  SetBackend(BACKEND_EMPTY);
  seam.installed = true;
}

void Uninstall() {
  seam.installed = false;
  PortDetach();
  seam.bus = nullptr;
}

const UartModel* InstalledModel() {
  return seam.installed && seam.backend == BACKEND_MODEL ? seam.model : nullptr;
}

}  // namespace platform
