/*
 * Builds a simulated TA, line and UART around one log and calls taburner_main in the same process;
 * Install hands the UART to the platform layer and belongs before Run.
 */
#include "simulation.h"

#include <fstream>
#include <iterator>

#include "image.h"
#include "platform/port.h"
#include "taburner.h"

namespace sim {

Simulation::Simulation(SimOptions options)
    : ta_(std::move(options.ta), &log_), line_(ta_, &log_, options.line), uart_(&line_) {}

// The platform layer was given a pointer to uart_, so it is withdrawn before that member is
// destroyed.
Simulation::~Simulation() { Uninstall(); }

void Simulation::Install() {
  platform::InstallModel(&uart_);
  installed_ = true;
}

void Simulation::Uninstall() {
  if (!installed_) return;
  platform::Uninstall();
  installed_ = false;
}

int Simulation::Run(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.push_back("taburner");
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once words is complete, since growing it could move the strings.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return taburner_main(static_cast<int>(words.size()), argv.data());
}

void Simulation::RunOn(std::uint64_t us) { uart_.Idle(us); }

void Simulation::PowerCycle() { line_.PowerCycleTa(uart_.NowNs()); }

std::vector<std::uint8_t> Simulation::ImageData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be read, or holds no more than the header, gives empty data.
  if (bytes.size() <= HEADER_SIZE) return {};
  return std::vector<std::uint8_t>(bytes.begin() + HEADER_SIZE, bytes.end());
}

bool Simulation::FlashMatchesFile(const std::string& path) const {
  return ta_.FlashHolds(ImageData(path));
}

}  // namespace sim
