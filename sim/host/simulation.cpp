/*
 * Joins the simulated TA, line and UART into one set-up and runs the real program against it in
 * this process. Install must come before Run, so that the program's register accesses reach uart_.
 * The static functions read the program's own global state, so they tell of the latest run,
 * whichever Simulation made it.
 */
#include "simulation.h"

#include <cstring>

#include "image.h"
#include "image_data.h"
#include "os/files.h"
#include "outputs.h"
#include "seam/port.h"
#include "settings.h"
#include "taburner.h"

namespace sim {

Simulation::Simulation(SimOptions options)
    : ta_(std::move(options.ta), &log_), line_(ta_, &log_, options.line), uart_(&line_) {}

Simulation::~Simulation() { Uninstall(); }

void Simulation::Install() {
  platform::InstallModel(&uart_);
  installed_ = true;
}

void Simulation::Uninstall() {
  // Keeps the destructor from removing a backend that this object never installed.
  if (!installed_) return;
  platform::Uninstall();
  installed_ = false;
}

int Simulation::Run(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.push_back("taburner");
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `words` is complete: a later push_back could move the strings and
  // leave them dangling. Run({"-COM2", "image.bin"}) passes an argc of 3, the closing null not
  // counted.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return taburner_main(static_cast<int>(words.size()), argv.data());
}

void Simulation::RunOn(std::uint64_t us) { uart_.Idle(us); }

void Simulation::PowerCycle() { line_.PowerCycleTa(uart_.NowNs()); }

bool Simulation::FlashMatchesFile(const std::string& path) const {
  return FlashVerdict(ta_, ReadImageData(path)).value_or(false);
}

bool Simulation::RunFailed(int status) { return status == EXIT_FAILED; }

std::string Simulation::ProgramImagePath(int status) {
  if (status == EXIT_REFUSED || !ImagePathGiven()) return "";
  return Image_file;
}

void Simulation::AddOutput(const char* what, const std::string& path) { AddHostOutput(what, path.c_str()); }

// The leading :: picks the program's function; without it this member would call itself.
bool Simulation::OutputsAccepted() { return ::OutputsAccepted() != FALSE; }

std::string Simulation::WriteOutput(const std::string& path, const std::string& text) {
  std::string why;
  WriteHostOutput(path, text, why);
  return why;
}

bool Simulation::ImageFileClosed(const std::string& path) {
  return Image_fp == NULL && !platform::OpenInThisProcess(path);
}

}  // namespace sim
