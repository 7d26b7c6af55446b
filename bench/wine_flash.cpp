// A whole flash of the sample image with the Windows build under wine, as a Windows user runs it:
// `wine64 taburner.exe -TTYCOM5 IMAGE` against `tasim` on a pseudo-terminal that wine maps to COM5
// (HKLM\Software\Wine\Ports). Prints, per flash and as the median, the transfer's bytes per second
// against what the protocol allows at 115200 bit/s, and the CPU seconds of the program and of the
// wine server that carries its calls. Beside it, bench/tty_flash gives the Linux build's figures.
//
//   wine_flash --exe=TABURNER.EXE [--wine=WINE64] [--tasim=PATH] [--image=PATH] [--runs=N]
//
// WINEPREFIX names the prefix (scripts/windows.sh makes build-windows/wine). WINE64 is by default
// scripts/wine/wine64, wine where this machine's serial ports cannot be seen. The wine server is
// started by this program, in the foreground, so that its CPU time can be read from /proc; each
// flash gets a fresh one, as mapping a port takes a restart. Asserts nothing; exits 1 when a flash
// failed.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flash_run.h"
#include "protocol_bound.h"

#ifndef TASIM_PATH
#define TASIM_PATH "tasim"
#endif
#ifndef TABURNER_SAMPLE_IMAGE
#define TABURNER_SAMPLE_IMAGE "sample.bin"
#endif

extern char** environ;

namespace {

using bench::JsonNumber;
using bench::ReadAll;
using bench::Seconds;
using bench::TakeOption;

constexpr long kBitsPerSecond = 115200;
constexpr int kTasimPriority = 10;  // SCHED_FIFO, for tasim alone, as in bench/tty_flash

struct Settings {
  std::string exe, wine = TABURNER_WINE, tasim = TASIM_PATH, image = TABURNER_SAMPLE_IMAGE;
  int runs = 3;
};

// Starts `argv` with its standard output into a pipe (returned in `out`, -1 for none) and its
// standard error into `err_path` (empty: /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, int* out, const std::string& err_path = "", bool real_time = false) {
  int pipefd[2] = {-1, -1};
  if (out != nullptr && pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.empty() ? "/dev/null" : err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // tasim at real-time priority where the system allows it, as bench/tty_flash runs it, so that
  // the two sets of figures are taken alike.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (real_time) {
    sched_param rt{};
    rt.sched_priority = kTasimPriority;
    posix_spawnattr_setschedpolicy(&attr, SCHED_FIFO);
    posix_spawnattr_setschedparam(&attr, &rt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSCHEDULER);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0) {
    pid = -1;
    if (real_time) {  // not allowed: at the normal priority
      posix_spawnattr_setflags(&attr, 0);
      if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0) pid = -1;
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (out != nullptr) {
    close(pipefd[1]);
    *out = pipefd[0];
  }
  return pid;
}

int Run(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, nullptr);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}



// User and system CPU seconds of a running process, from /proc/PID/stat.
double ProcessCpuSeconds(pid_t pid) {
  std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 15 && in >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}


double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  bool ok = false;
  double bytes_per_s = 0, bound_share = 0, program_cpu_s = 0, server_cpu_s = 0;
};

Figures OneFlash(const Settings& s, const std::string& dir) {
  Figures f;
  const std::string wineserver = s.wine.substr(0, s.wine.rfind('/') + 1) + "wineserver";
  const std::string report = dir + "/report.json";
  int tasim_out = -1;
  const pid_t tasim = Spawn({s.tasim, "--image", s.image, "--timeout", "300", "--report", report}, &tasim_out, "", true);
  if (tasim < 0) return f;
  std::string pty;
  char c;
  while (read(tasim_out, &c, 1) == 1 && c != '\n') pty += c;
  Run({s.wine, "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM5", "/t", "REG_SZ", "/d", pty, "/f"});
  Run({wineserver, "-k"});
  Run({wineserver, "-w"});
  const pid_t server = Spawn({wineserver, "-f", "-p"}, nullptr);
  usleep(200000);
  const double server_before = ProcessCpuSeconds(server);
  const pid_t program = Spawn({s.wine, s.exe, "-TTYCOM5", s.image}, nullptr, dir + "/taburner.err");
  int status = 0;
  rusage usage{};
  if (program > 0 && wait4(program, &status, 0, &usage) == program) {
    f.program_cpu_s = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  }
  f.server_cpu_s = ProcessCpuSeconds(server) - server_before;
  int tasim_status = 0;
  waitpid(tasim, &tasim_status, 0);
  close(tasim_out);
  Run({wineserver, "-k"});
  waitpid(server, nullptr, 0);
  const std::string json = ReadAll(report);
  const double bytes = JsonNumber(json, "image_bytes");
  const double download_s = JsonNumber(json, "download_seconds");
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && json.find("\"flash_matches_image\": true") != std::string::npos &&
         bytes > 0 && download_s > 0;
  if (f.ok) {
    f.bytes_per_s = bytes / download_s;
    f.bound_share = f.bytes_per_s / bench::ProtocolBytesPerSecond(static_cast<std::size_t>(bytes), kBitsPerSecond);
  }
  return f;
}


}  // namespace

int main(int argc, char* argv[]) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string v;
    if (TakeOption(argv[i], "--exe", s.exe) || TakeOption(argv[i], "--wine", s.wine) ||
        TakeOption(argv[i], "--tasim", s.tasim) || TakeOption(argv[i], "--image", s.image)) {
      continue;
    }
    if (TakeOption(argv[i], "--runs", v)) {
      s.runs = std::max(1, std::atoi(v.c_str()));
      continue;
    }
    std::fprintf(stderr, "usage: wine_flash --exe=TABURNER.EXE [--wine=WINE64] [--tasim=PATH] [--image=PATH] [--runs=N]\n");
    return 2;
  }
  if (s.exe.empty() || std::getenv("WINEPREFIX") == nullptr) {
    std::fprintf(stderr, "wine_flash: --exe=TABURNER.EXE and WINEPREFIX are needed\n");
    return 2;
  }
  setenv("WINEDEBUG", "-all", 1);
  char dir[] = "/tmp/wine_flash_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::printf("taburner.exe under wine against tasim at %ld bit/s, %s\n", kBitsPerSecond, s.image.c_str());
  std::vector<double> shares, rates, program_cpu, server_cpu;
  int failed = 0;
  for (int run = 1; run <= s.runs; ++run) {
    const Figures f = OneFlash(s, dir);
    if (!f.ok) {
      std::printf("  flash %d failed (%s/taburner.err)\n", run, dir);
      ++failed;
      continue;
    }
    std::printf("  flash %d: %.0f bytes/s, %.2f%% of the protocol bound; CPU %.2f s program, %.2f s wine server\n", run,
                f.bytes_per_s, 100 * f.bound_share, f.program_cpu_s, f.server_cpu_s);
    shares.push_back(f.bound_share);
    rates.push_back(f.bytes_per_s);
    program_cpu.push_back(f.program_cpu_s);
    server_cpu.push_back(f.server_cpu_s);
  }
  if (!shares.empty()) {
    std::printf("median: %.0f bytes/s, %.2f%% of the protocol bound; CPU per flash %.2f s program + %.2f s wine server\n",
                Median(rates), 100 * Median(shares), Median(program_cpu), Median(server_cpu));
  }
  if (failed == 0) std::system(("rm -rf " + std::string(dir)).c_str());
  return failed == 0 ? 0 : 1;
}
