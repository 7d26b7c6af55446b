#include "simulation.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "image.h"
#include "image_data.h"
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
  if (!installed_) return;
  platform::Uninstall();
  installed_ = false;
}

int Simulation::Run(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.push_back("taburner");
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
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

bool Simulation::OutputsAccepted() { return ::OutputsAccepted() != FALSE; }

std::string Simulation::WriteOutput(const std::string& path, const std::string& text) {
  std::string why;
  WriteHostOutput(path, text, why);
  return why;
}

bool Simulation::ImageFileClosed(const std::string& path) {
  if (Image_fp != NULL) return false;
#ifdef _WIN32
  // Windows has no /proc and no inode numbers (wine would show the Linux /proc, of its own
  // descriptors): the program's own stream is all there is to look at.
  (void)path;
  return true;
#endif
  struct stat file {};
  // A device node (/dev/null) may be open in this process for other reasons: only files, FIFOs
  // and directories are looked for among its descriptors.
  if (path.empty() || stat(path.c_str(), &file) != 0) return true;
  if (!S_ISREG(file.st_mode) && !S_ISFIFO(file.st_mode) && !S_ISDIR(file.st_mode)) return true;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return true;
  bool closed = true;
  while (const dirent* e = readdir(fds)) {
    struct stat st {};
    const std::string fd = std::string("/proc/self/fd/") + e->d_name;
    if (e->d_name[0] != '.' && stat(fd.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
      closed = false;
    }
  }
  closedir(fds);
  return closed;
}

}  // namespace sim
