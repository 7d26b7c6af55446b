// What the line trace (-LOG) costs: a whole flash of the sample image on taburner-sim's virtual
// clock, with and without the trace (real time per flash, per register access, and the trace's
// size), and a real-time flash through a pseudo-terminal against tasim, with and without it
// (the program's own bytes per second from -JSON).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "simulation.h"

#ifndef TABURNER_SAMPLE_IMAGE
#error "TABURNER_SAMPLE_IMAGE must name the sample image"
#endif

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Gives -1 when the file can't be examined, so a missing trace shows up in the printout as a
// negative size.
long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Counts successful getline calls, so a final line without a newline still counts; a file that
// can't be opened gives 0.
long Lines(const std::string& path) {
  std::ifstream in(path);
  long n = 0;
  std::string line;
  while (std::getline(in, line)) n++;
  return n;
}

// A text search rather than a parser: it reads the first line only and expects exactly one space
// after the colon. The value comes back as raw text, cut at the next comma or closing brace, so it
// suits plain numbers.
std::string Member(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string json;
  std::getline(in, json);
  const std::size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return "?";
  // The 4 covers two quotes, the colon and the space: in {"seconds": 6.5} the match is at 1 and
  // the key has 7 characters, so the value starts at 12.
  const std::size_t start = at + key.size() + 4;
  return json.substr(start, json.find_first_of(",}", start) - start);
}

// One whole flash on the simulator; returns the real seconds it took.
double SimFlash(const std::vector<std::string>& extra, double* virtual_seconds) {
  sim::Simulation s;
  s.Install();
  std::vector<std::string> args = {"-COM2"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(TABURNER_SAMPLE_IMAGE);
  // The program's output and summary go nowhere; the figures here are printed afterwards.
  std::fflush(stdout);
  // These duplicates keep the real descriptors reachable, since dup2 below replaces 1 and 2 for
  // the whole process, simulator included.
  const int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  // The clock is read right around Run, which leaves the set-up and the redirection out of the
  // figure.
  const double start = Now();
  const int status = s.Run(args);
  const double real = Now() - start;
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(null);
  close(saved_out);
  close(saved_err);
  // Reported only after stderr is restored, or the message would go to /dev/null too.
  if (status != 0) std::fprintf(stderr, "simulated flash failed: %d\n", status);
  *virtual_seconds = s.Seconds();
  return real;
}

// One real-time flash of `image` through a pseudo-terminal against tasim; writes the program's
// JSON to `json`.
bool TtyFlash(const std::string& image, const std::string& json, const std::string& trace) {
  // Carries the first line of tasim's standard output, the terminal path that the program needs
  // for -TTY.
  int out[2];
  if (pipe(out) != 0) return false;
  const pid_t ta = fork();
  if (ta == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    execl(TASIM_PATH, "tasim", "--recovery", "--image", image.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Without this close the parent would itself hold a write end, and the read loop would never see
  // end of file if tasim died before printing a newline.
  close(out[1]);
  std::string path;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') path += c;
  std::vector<std::string> args = {"taburner", "-TTY" + path, "-R", "-JSON" + json, image};
  // Goes in after element 0, which must stay the program name.
  if (!trace.empty()) args.insert(args.begin() + 1, "-LOG" + trace);
  const pid_t program = fork();
  if (program == 0) {
    std::vector<char*> argv;
    // The pointers refer into the strings of args, which must stay unchanged until execv.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    execv(TABURNER_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(program, &status, 0);
  int ta_status = 0;
  waitpid(ta, &ta_status, 0);
  // Kept open until tasim has ended, so that anything more it prints doesn't hit a pipe without a
  // reader.
  close(out[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && WIFEXITED(ta_status) && WEXITSTATUS(ta_status) == 0;
}

}  // namespace

int main() {
  char dir[] = "/tmp/trace_cost.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string tmp = dir;
  const std::string trace = tmp + "/trace.log";

  std::printf("Whole flash of the sample image on the virtual clock (best of 3):\n");
  double best_plain = 1e9, best_traced = 1e9, virtual_seconds = 0;
  for (int i = 0; i < 3; i++) {
    best_plain = std::min(best_plain, SimFlash({}, &virtual_seconds));
    best_traced = std::min(best_traced, SimFlash({"-LOG" + trace}, &virtual_seconds));
  }
  // The divisor takes one register access per virtual microsecond: 2 real s for 100 virtual s
  // would be 2e9 / 1e8 = 20 ns.
  std::printf("  without -LOG: %.3f real s for %.3f virtual s (%.2f ns per access)\n", best_plain, virtual_seconds,
              best_plain * 1e9 / (virtual_seconds * 1e6));
  std::printf("  with -LOG:    %.3f real s (%.2f ns per access), %+.1f%%\n", best_traced,
              best_traced * 1e9 / (virtual_seconds * 1e6), (best_traced / best_plain - 1) * 100);
  std::printf("  trace: %ld lines, %ld bytes\n", Lines(trace), FileSize(trace));

  // 64 KiB of image data: about six seconds at 115200 bit/s.
  const std::string image = tmp + "/image.bin";
  {
    std::ofstream f(image, std::ios::binary);
    std::string data(64, ' ');
    data[0] = 'F';
    data[1] = 'W';
    // Within each 256-byte row the step of 13 passes through every byte value, and i / 256 shifts
    // each row by one, so no two rows start alike.
    for (int i = 0; i < 65536; i++) data += static_cast<char>(i * 13 + i / 256 + 1);
    const unsigned size = 65536;
    // Big-endian size, written over bytes 8 to 11 of the data after the 64-byte header: 65536
    // becomes 0, 1, 0, 0.
    for (int i = 0; i < 4; i++) data[64 + 8 + i] = static_cast<char>(size >> (24 - 8 * i));
    f << data;
  }
  std::printf("Real-time flash of 64 KiB through a pseudo-terminal against tasim at 115200 bit/s:\n");
  for (int i = 0; i < 2; i++) {
    // Untraced and traced runs alternate, so a slow change in the host's load touches both kinds.
    for (const bool traced : {false, true}) {
      const std::string json = tmp + "/run.json";
      if (!TtyFlash(image, json, traced ? trace : "")) {
        std::printf("  %s -LOG: the flash failed\n", traced ? "with" : "without");
        continue;
      }
      std::printf("  %s -LOG: %s s, %s bytes/s, %s of the line%s\n", traced ? "with   " : "without",
                  Member(json, "seconds").c_str(), Member(json, "bytes_per_second").c_str(),
                  Member(json, "line_share").c_str(),
                  traced ? (", trace " + std::to_string(Lines(trace)) + " lines").c_str() : "");
    }
  }
  std::system(("rm -rf '" + tmp + "'").c_str());
  return 0;
}
