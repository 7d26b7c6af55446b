#include "attach.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "evidence.h"
#include "fs/files.h"
#include "observe/trace.h"
#include "outputs.h"
#include "seam/port.h"
#include "uart/com_bases.h"
#include "uart/uart_model.h"
#include "uart/wall_clock.h"
#include "say.h"
#include "settings.h"
#include "stop.h"
#include "text/printable.h"

namespace {

// The line trace, when -LOG asked for one, and the file it writes (null for standard error).
std::unique_ptr<observe::LineTrace> trace;
std::FILE* trace_file = nullptr;

// The wall clock counts from the start of the trace, or from the first look at it.
std::int64_t wall_origin = -1;

std::uint64_t ClockNs() {
  if (const platform::UartModel* model = platform::InstalledModel()) return model->NowNs();
  if (wall_origin < 0) wall_origin = platform::MonotonicNs();
  return static_cast<std::uint64_t>(platform::MonotonicNs() - wall_origin);
}

// The port as the command line named it: "COM2 (I/O 0x2F8)" or "I/O 0x2E0".
std::string PortName(unsigned short base) {
  char name[32];
  const int com = platform::ComNumberOfBase(base);
  if (com != 0) {
    std::snprintf(name, sizeof name, "COM%d (I/O 0x%X)", com, base);
  } else {
    std::snprintf(name, sizeof name, "I/O 0x%X", base);
  }
  return name;
}

// The reason, then what to do about it. Port I/O's reason is about the port the command line
// named, and has no advice.
void TellRefusal(const platform::Refusal& refusal) {
  if (portio) {
    Say(PortName(comport) + ": " + refusal.reason);
    return;
  }
  Say(refusal.reason);
  const platform::Advice advice = platform::OsAdvice(refusal);
  for (const std::string& line : advice.lines) Say(line);
  if (advice.list_ports) {
    for (const std::string& line : PortListAdvice(platform::OsListPorts())) Say(line);
  }
}

}  // namespace

static int refused = FALSE;

void AttachPort(void) {
  if (tracing) StartTrace(tracefile);
  // Every stall reaches the program's evidence, which weighs it against what the line lost.
  platform::InstallStallWatch([](std::uint64_t ns) { NoteStall(ns); });
  const platform::Refusal refusal = PortAttach(comport, ttydevice, portio != FALSE);
  refused = refusal.Refused() ? TRUE : FALSE;
  if (refusal.Refused()) {
    TellRefusal(refusal);
    return;
  }
  if (trace) {
    const std::string about = PortAbout();
    if (!about.empty()) trace->Note("port " + (portio ? PortName(comport) + ", " : std::string()) + about);
  }
  const std::string others = PortOtherReaders();
  if (!others.empty()) {
    Say("warning: " + PortDevice() + " is also open in " + others +
        ", without a lock: it may take the TA's replies before this program sees them");
  }
}

void DetachPort(void) { PortDetach(); }

int DeviceWentAway(void) { return PortGone().empty() ? FALSE : TRUE; }


int StartTrace(const char* path) {
  EndTrace();
  std::FILE* out = stderr;
  if (path != nullptr && path[0] != '\0') {
    // Opened as the run's outputs were checked, or here for a trace begun without that check.
    out = TakeTraceStream();
    std::string why;
    if (out == nullptr) out = fs::OpenStream(path, why);
    if (out == nullptr) {
      Say("cannot write the trace to " + std::string(path) + ": " + why);
      return FALSE;
    }
    trace_file = out;
  }
  wall_origin = platform::MonotonicNs();
  // A file that fills up is said at once, while the run goes on; standard error is not watched.
  observe::LineTrace::WriteError on_error;
  if (trace_file != nullptr) {
    on_error = [where = std::string(path)](int error) {
      Say("cannot write the trace to " + where + ": " + std::strerror(error) + "; the run goes on without it");
    };
  }
  trace = std::make_unique<observe::LineTrace>(out, ClockNs, std::move(on_error));
  platform::InstallTap(trace.get());
  return TRUE;
}

int PortRefused(void) { return refused; }

// A line said while the trace syncs (the trace's file failing) does not sync it again.
void SyncTrace(void) {
  static bool syncing = false;
  if (!trace || syncing) return;
  syncing = true;
  trace->Sync();
  syncing = false;
}

void EndTrace(void) {
  if (trace) {
    trace->Finish();  // what was pending comes first
    const std::string gone = PortGone();
    if (!gone.empty()) trace->Note("the device went away (" + gone + ")");
    // The break lines above show what the program asked for; the TA saw none of them.
    const std::string no_break = PortNoBreak();
    if (!no_break.empty()) {
      trace->Note("the device could not send a break (" + no_break + "): the TA saw no link reset");
    }
    if (StopSignal() != 0) trace->Note("stopped by " + StopName(StopSignal()));
  }
  platform::InstallTap(nullptr);
  trace.reset();  // writes what is pending
  if (trace_file != nullptr) std::fclose(trace_file);
  trace_file = nullptr;
}

std::string PortDevice(void) { return PortDevicePath(comport, ttydevice); }

unsigned long long ClockP(void) { return ClockNs() / 1000; }

std::string PortLineText(const platform::PortEntry& port) {
  std::string line = port.device + ":";
  const char* between = " ";
  if (port.io_base != 0) {
    char io[48];
    const int com = platform::ComNumberOfBase(port.io_base);
    if (com != 0) {
      std::snprintf(io, sizeof io, "I/O 0x%lX (-COM%d)", port.io_base, com);
    } else {
      std::snprintf(io, sizeof io, "I/O 0x%lX (-IO%lX)", port.io_base, port.io_base);
    }
    line += between;
    line += io;
    between = ", ";
  }
  for (const std::string& fact : port.facts) {
    line += between + fact;
    between = ", ";
  }
  return line;
}

std::string PortListText(const platform::PortList& list) {
  if (list.ports.empty()) return "no serial ports in " + list.source + "\n";
  std::string text;
  for (const platform::PortEntry& port : list.ports) text += PortLineText(port) + "\n";
  return text;
}

std::vector<std::string> PortListAdvice(const platform::PortList& list) {
  if (list.ports.empty()) return {"this machine shows no serial ports: is the adapter plugged in?"};
  std::vector<std::string> lines = {"the serial ports of this machine (taburner -LIST):"};
  for (const platform::PortEntry& port : list.ports) lines.push_back("  " + PortLineText(port));
  return lines;
}

static platform::PortList listed;  // what ListPorts printed

const platform::PortList& ListedPorts(void) { return listed; }

// Names from the system's description of its ports are shown as text, never as control characters.
void ListPorts(void) {
  listed = platform::OsListPorts();
  const std::string list = PortListText(listed);
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    printf("%s\n", text::Printable(list.substr(start, end - start)).c_str());
    start = end + 1;
  }
}
