#include "outputs.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "attach.h"
#include "image.h"
#include "fs/files.h"
#include "say.h"
#include "settings.h"

namespace {

enum class Kind { kStream, kTrace, kJson, kHost };

struct Output {
  std::string what;     // "the trace file x.log", "standard output"
  std::string path;     // empty for a standard stream
  int fd;               // the standard stream's descriptor, -1 for a file
  Kind kind;
  fs::WholeFile* file;  // the -JSON file or the host's, begun here and committed at the end
};

struct HostOutput {
  std::string what, path;
  std::unique_ptr<fs::WholeFile> file;
};

std::vector<HostOutput> host_outputs;
fs::WholeFile json;
std::FILE* trace_stream = nullptr;  // the -LOG file, opened here for the trace to take
int accepted = FALSE;

void LetGoOfFiles() {
  json.Abandon();
  for (HostOutput& host : host_outputs) host.file->Abandon();
  if (trace_stream != nullptr) std::fclose(trace_stream);
  trace_stream = nullptr;
}

// The refusals go where they can be read without harm: standard error, or standard output when
// standard error is itself refused; nowhere when both are.
void Refuse(const std::vector<std::string>& lines, bool stderr_refused, bool stdout_refused) {
  std::FILE* to = !stderr_refused ? stderr : !stdout_refused ? stdout : nullptr;
  for (const std::string& line : lines) SayOn(to, line);
}

}  // namespace

void AddHostOutput(const char* what, const char* path) {
  host_outputs.push_back({what, path, std::make_unique<fs::WholeFile>()});
}

void ClearHostOutputs(void) {
  LetGoOfFiles();
  host_outputs.clear();
}

int OutputsAccepted(void) { return accepted; }

int CheckOutputs(int settings_read, int run_follows) {
  accepted = FALSE;
  LetGoOfFiles();
  std::vector<Output> outputs = {{"standard output", "", STDOUT_FILENO, Kind::kStream, nullptr},
                                 {"standard error", "", STDERR_FILENO, Kind::kStream, nullptr}};
  if (settings_read && tracing && tracefile[0] != '\0') {
    outputs.push_back({"the trace file " + std::string(tracefile), tracefile, -1, Kind::kTrace, nullptr});
  }
  if (jsonfile[0] != '\0') outputs.push_back({"the JSON file " + std::string(jsonfile), jsonfile, -1, Kind::kJson, &json});
  for (HostOutput& host : host_outputs) {
    if (!host.path.empty()) {
      outputs.push_back({host.what + " " + std::string(host.path), host.path, -1, Kind::kHost, host.file.get()});
    }
  }

  // Only a regular image file can be written over; an image on a device is refused when it is
  // opened.
  fs::FileId image = settings_read && ImagePathGiven() ? fs::PathId(Image_file) : fs::FileId();
  if (!image.regular) image = fs::FileId();
  const bool port_given = settings_read && (comport != 0 || ttydevice[0] != '\0');
  const std::string device_path = port_given ? PortDevice() : "";
  fs::FileId device = fs::PathId(device_path);
  if (!device.character_device) device = fs::FileId();

  std::vector<std::string> refused;
  bool stderr_refused = false, stdout_refused = false;
  for (const Output& out : outputs) {
    const fs::FileId id = out.fd >= 0 ? fs::DescriptorId(out.fd) : fs::PathId(out.path);
    std::string why;
    if (fs::SameFile(id, image)) {
      why = out.what + " is the ROM image file " + std::string(Image_file);
    } else if (fs::SameFile(id, device)) {
      why = out.what + " is the serial device " + std::string(device_path) + ": it would write onto the TA's line";
    }
    if (why.empty()) continue;
    refused.push_back(why);
    if (out.fd == STDERR_FILENO) stderr_refused = true;
    if (out.fd == STDOUT_FILENO) stdout_refused = true;
  }
  // Two outputs in one file: the one written last would take the other's place.
  for (std::size_t i = 0; i < outputs.size(); i++) {
    for (std::size_t j = i + 1; j < outputs.size(); j++) {
      if (outputs[i].fd < 0 && outputs[j].fd < 0 && fs::SameTarget(outputs[i].path, outputs[j].path)) {
        refused.push_back(outputs[j].what + " is " + outputs[i].what + ": each output needs a file of its own");
      }
    }
  }
  if (!refused.empty()) {
    Refuse(refused, stderr_refused, stdout_refused);
    return FALSE;
  }

  // Each file is opened as it will be written: the trace file itself when the run follows (a look
  // only when it does not), the -JSON file and the host's as the temporary files that take their
  // place at the end.
  for (const Output& out : outputs) {
    std::string why;
    if (out.kind == Kind::kTrace && run_follows) {
      trace_stream = fs::OpenStream(out.path, why);
    } else if (out.kind == Kind::kTrace) {
      why = fs::WriteRefusal(out.path);
    } else if (out.file != nullptr) {
      out.file->Begin(out.path, why);
    }
    if (!why.empty()) refused.push_back("cannot write " + out.what + ": " + why);
  }
  if (!refused.empty()) {
    LetGoOfFiles();
    Refuse(refused, false, false);
    return FALSE;
  }
  accepted = TRUE;
  return TRUE;
}

std::FILE* TakeTraceStream(void) {
  std::FILE* stream = trace_stream;
  trace_stream = nullptr;
  return stream;
}

int WriteHostOutput(const std::string& path, const std::string& text, std::string& why) {
  for (HostOutput& host : host_outputs) {
    if (host.path == path && host.file->Begun()) return host.file->Commit(text, why) ? TRUE : FALSE;
  }
  why = "not begun before the run";
  return FALSE;
}

void WriteJsonFile(const std::string& text) {
  if (!json.Begun()) return;
  std::string why;
  if (!json.Commit(text + "\n", why)) {
    Say(std::string("cannot write the JSON file ") + jsonfile + ": " + why);
  }
}
