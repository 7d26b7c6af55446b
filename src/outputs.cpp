#include "outputs.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "attach.h"
#include "image.h"
#include "os/files.h"
#include "say.h"
#include "settings.h"

namespace {

struct Output {
  std::string what;     // "the trace file x.log", "standard output"
  std::string path;     // empty for a standard stream
  int fd;               // the standard stream's descriptor, -1 for a file
  bool is_json;         // the -JSON file, which is begun rather than looked at
};

std::vector<std::pair<std::string, std::string>> host_outputs;  // what, path
platform::WholeFile json;
int accepted = FALSE;

// The refusals go where they can be read without harm: standard error, or standard output when
// standard error is itself refused; nowhere when both are.
void Refuse(const std::vector<std::string>& lines, bool stderr_refused, bool stdout_refused) {
  std::FILE* to = !stderr_refused ? stderr : !stdout_refused ? stdout : nullptr;
  for (const std::string& line : lines) SayOn(to, line);
}

}  // namespace

void AddHostOutput(const char* what, const char* path) { host_outputs.emplace_back(what, path); }

void ClearHostOutputs(void) { host_outputs.clear(); }

int OutputsAccepted(void) { return accepted; }

int CheckOutputs(int settings_read) {
  accepted = FALSE;
  json.Abandon();
  std::vector<Output> outputs = {{"standard output", "", STDOUT_FILENO, false},
                                 {"standard error", "", STDERR_FILENO, false}};
  if (settings_read && tracing && tracefile[0] != '\0') {
    outputs.push_back({"the trace file " + std::string(tracefile), tracefile, -1, false});
  }
  if (jsonfile[0] != '\0') outputs.push_back({"the JSON file " + std::string(jsonfile), jsonfile, -1, true});
  for (const auto& host : host_outputs) {
    if (!host.second.empty()) outputs.push_back({host.first + " " + host.second, host.second, -1, false});
  }

  // Only a regular image file can be written over; an image on a device is refused when it is
  // opened.
  platform::FileId image = settings_read && ImagePathGiven() ? platform::PathId(Image_file) : platform::FileId();
  if (!image.regular) image = platform::FileId();
  const bool port_given = settings_read && (comport != 0 || ttydevice[0] != '\0');
  const std::string device_path = port_given ? PortDevice() : "";
  platform::FileId device = platform::PathId(device_path);
  if (!device.character_device) device = platform::FileId();

  std::vector<std::string> refused;
  bool stderr_refused = false, stdout_refused = false;
  for (const Output& out : outputs) {
    const platform::FileId id = out.fd >= 0 ? platform::DescriptorId(out.fd) : platform::PathId(out.path);
    std::string why;
    if (platform::SameFile(id, image)) {
      why = out.what + " is the ROM image file " + Image_file;
    } else if (platform::SameFile(id, device)) {
      why = out.what + " is the serial device " + device_path + ": it would write onto the TA's line";
    }
    if (why.empty()) continue;
    refused.push_back(why);
    if (out.fd == STDERR_FILENO) stderr_refused = true;
    if (out.fd == STDOUT_FILENO) stdout_refused = true;
  }
  if (!refused.empty()) {
    Refuse(refused, stderr_refused, stdout_refused);
    return FALSE;
  }

  // Each file can be written: looked at only, except the JSON file, which is begun.
  for (const Output& out : outputs) {
    if (out.fd >= 0) continue;
    std::string why;
    if (out.is_json) {
      json.Begin(out.path, why);
    } else {
      why = platform::WriteRefusal(out.path);
    }
    if (!why.empty()) refused.push_back("cannot write " + out.what + ": " + why);
  }
  if (!refused.empty()) {
    json.Abandon();
    Refuse(refused, false, false);
    return FALSE;
  }
  accepted = TRUE;
  return TRUE;
}

void WriteJsonFile(const std::string& text) {
  if (!json.Begun()) return;
  std::string why;
  if (!json.Commit(text + "\n", why)) {
    Say(std::string("cannot write the JSON file ") + jsonfile + ": " + why);
  }
}
