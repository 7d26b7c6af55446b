#include "platform/port.h"

#include <cstdio>
#include <memory>
#include <string>

#include <cerrno>
#include <cstring>

#include "platform/direct.h"
#include "platform/linux/serial_ports.h"
#include "platform/linux/sysfs.h"
#include "observe/trace.h"
#include "platform/linux/tty_hints.h"
#include "platform/linux/tty_line.h"
#include "platform/uart.h"
#include "platform/uart_model.h"
#include "platform/wall_clock.h"

namespace {

// BACKEND_TRACED is never a backend of its own: PortIn and PortOut switch to it while the trace
// runs, and it passes each access on to the backend, so that an untraced access costs nothing more.
enum Backend { BACKEND_EMPTY, BACKEND_BUS, BACKEND_DIRECT, BACKEND_MODEL, BACKEND_TRACED };

Backend backend = BACKEND_EMPTY;
Backend dispatch = BACKEND_EMPTY;  // what PortIn and PortOut switch on
bool installed = false;  // the host program chose the backend; PortAttach keeps it
platform::Bus* bus = nullptr;
platform::UartModel* model = nullptr;
unsigned short model_base = 0;

// What PortAttach opened itself for a serial device.
std::unique_ptr<platform::LineSide> own_line;
std::unique_ptr<platform::UartModel> own_model;

platform::ComNumberOf com_numbers = nullptr;

// The line trace, when -LOG asked for one, and the file it writes (null for standard error).
std::unique_ptr<platform::LineTrace> trace;
platform::LineTrace* tracer = nullptr;  // trace.get()
std::FILE* trace_file = nullptr;

void SetBackend(Backend which) {
  backend = which;
  dispatch = tracer != nullptr ? BACKEND_TRACED : backend;
}

void Refuse(const std::string& why, const std::vector<std::string>& hints = {}) {
  std::fprintf(stderr, "taburner: %s\n", why.c_str());
  for (const std::string& hint : hints) std::fprintf(stderr, "taburner: %s\n", hint.c_str());
  SetBackend(BACKEND_EMPTY);
}

// The port as the command line named it: "COM2 (I/O 0x2F8)" or "I/O 0x2E0".
std::string PortName(unsigned short base) {
  char name[32];
  const int com = com_numbers != nullptr ? com_numbers(base) : 0;
  if (com != 0) {
    std::snprintf(name, sizeof name, "COM%d (I/O 0x%X)", com, base);
  } else {
    std::snprintf(name, sizeof name, "I/O 0x%X", base);
  }
  return name;
}

}  // namespace

bool PortAttach(unsigned short base, const char* tty_path, bool portio) {
  model_base = base;
  if (installed) return backend != BACKEND_EMPTY;

  std::string why;
  if (portio) {
    if (!platform::DirectAttach(base, why)) {
      Refuse(PortName(base) + ": " + why);
      return false;
    }
    if (tracer != nullptr) tracer->Note("port " + PortName(base) + ", direct port I/O");
    SetBackend(BACKEND_DIRECT);
    return true;
  }
  std::string path = tty_path ? tty_path : "";
  if (path.empty()) {
    path = platform::FindSerialDevice(base, why);
    if (path.empty()) {
      Refuse(why, platform::PortListHints(com_numbers));
      return false;
    }
  }
  platform::TtyFacts facts;
  // While the trace runs, the line's stalls go into it, where they happened; otherwise the line
  // side sums them up on standard error.
  platform::StallReport on_stall;
  if (tracer != nullptr) on_stall = [](std::uint64_t ns) {
    if (tracer != nullptr) tracer->Stall(ns);
  };
  own_line = platform::OpenTtyLine(path, why, facts, std::move(on_stall));
  if (!own_line) {
    Refuse(why, platform::RefusalHints(path, facts.error, com_numbers));
    return false;
  }
  if (tracer != nullptr) tracer->Note(platform::TtyAbout(path, facts));
  own_model = std::make_unique<platform::UartModel>(own_line.get());
  model = own_model.get();
  SetBackend(BACKEND_MODEL);
  return true;
}

void PortComNames(int (*com_number)(unsigned long io_base)) { com_numbers = com_number; }

std::string PortList() { return platform::PortListText(com_numbers); }

// The wall clock counts from the start of the trace, or from the first look at it.
static std::int64_t wall_origin = -1;

unsigned long long PortClockNs() {
  if (installed && backend == BACKEND_MODEL) return model->NowNs();
  if (wall_origin < 0) wall_origin = platform::MonotonicNs();
  return static_cast<unsigned long long>(platform::MonotonicNs() - wall_origin);
}

bool PortTraceStart(const char* path) {
  PortTraceEnd();
  std::FILE* out = stderr;
  if (path != nullptr && path[0] != '\0') {
    out = std::fopen(path, "w");
    if (out == nullptr) {
      std::fprintf(stderr, "taburner: cannot write the trace to %s: %s\n", path, std::strerror(errno));
      return false;
    }
    trace_file = out;
  }
  wall_origin = platform::MonotonicNs();
  trace = std::make_unique<platform::LineTrace>(out, [] { return static_cast<std::uint64_t>(PortClockNs()); });
  tracer = trace.get();
  SetBackend(backend);
  return true;
}

void PortTraceEnd() {
  tracer = nullptr;
  SetBackend(backend);
  trace.reset();  // writes what is pending
  if (trace_file != nullptr) std::fclose(trace_file);
  trace_file = nullptr;
}

void PortDetach() {
  if (installed) return;
  if (backend == BACKEND_DIRECT) platform::DirectDetach();
  SetBackend(BACKEND_EMPTY);
  model = nullptr;
  own_model.reset();
  own_line.reset();
}

static unsigned char TracedRead(unsigned short address);
static void TracedWrite(unsigned short address, unsigned char value);

[[gnu::always_inline]] static inline unsigned char BackendRead(Backend which, unsigned short address) {
  switch (which) {
    case BACKEND_BUS:
      return bus->In(address);
    case BACKEND_DIRECT:
      return platform::DirectIn(address);
    case BACKEND_MODEL: {
      const unsigned offset = static_cast<unsigned short>(address - model_base);
      return offset < UART_REGISTERS ? model->Read(offset) : 0xFF;
    }
    case BACKEND_TRACED:
      return TracedRead(address);
    case BACKEND_EMPTY:
      break;
  }
  return 0xFF;
}

[[gnu::always_inline]] static inline void BackendWrite(Backend which, unsigned short address, unsigned char value) {
  switch (which) {
    case BACKEND_BUS:
      bus->Out(address, value);
      return;
    case BACKEND_DIRECT:
      platform::DirectOut(address, value);
      return;
    case BACKEND_MODEL: {
      const unsigned offset = static_cast<unsigned short>(address - model_base);
      if (offset < UART_REGISTERS) model->Write(offset, value);
      return;
    }
    case BACKEND_TRACED:
      TracedWrite(address, value);
      return;
    case BACKEND_EMPTY:
      return;
  }
}

// The trace sees every access to the UART's eight registers, whichever backend answers it.
[[gnu::noinline]] static unsigned char TracedRead(unsigned short address) {
  const unsigned char value = BackendRead(backend, address);
  const unsigned offset = static_cast<unsigned short>(address - model_base);
  if (offset < UART_REGISTERS) tracer->Read(offset, value);
  return value;
}

[[gnu::noinline]] static void TracedWrite(unsigned short address, unsigned char value) {
  BackendWrite(backend, address, value);
  const unsigned offset = static_cast<unsigned short>(address - model_base);
  if (offset < UART_REGISTERS) tracer->Wrote(offset, value);
}

unsigned char PortIn(unsigned short address) { return BackendRead(dispatch, address); }

void PortOut(unsigned short address, unsigned char value) { BackendWrite(dispatch, address, value); }

namespace platform {

void InstallBus(Bus* installed_bus) {
  PortDetach();
  bus = installed_bus;
  SetBackend(BACKEND_BUS);
  installed = true;
}

void InstallModel(UartModel* uart) {
  PortDetach();
  model = uart;
  SetBackend(BACKEND_MODEL);
  installed = true;
}

void InstallEmptyBus() {
  PortDetach();
  SetBackend(BACKEND_EMPTY);
  installed = true;
}

void Uninstall() {
  installed = false;
  PortDetach();
  bus = nullptr;
}

}  // namespace platform
