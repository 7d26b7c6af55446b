// A whole flash through the Linux serial stack, as a user runs it: `taburner -TTY<pty> IMAGE`
// against `tasim` on a pseudo-terminal at 115200 bit/s. Prints, per flash, the transfer's bytes per
// second against the line and against what the protocol allows, the program's turnaround (median,
// 99th percentile, and their sum as a share of the download), its CPU seconds, and its write and
// poll calls per second during the transfer; first for single flashes one after another, then for
// several flashes at once, each pair on its own terminal.
//
//   tty_flash [--taburner=PATH] [--tasim=PATH] [--tally=PATH] [--image=PATH] [--runs=N] [--parallel=N]
//
// The figures come from outside the program: tasim's report gives the download time, wait4 the
// CPU time, and a preload library (syscall_tally) counts the calls and times the turnarounds, so
// that any build of taburner can be measured alike. Asserts nothing; exits 1 when a flash failed.
#include <fcntl.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_data.h"
#include "flash_run.h"
#include "protocol_bound.h"

#ifndef TABURNER_PATH
#define TABURNER_PATH "taburner"
#endif
#ifndef TASIM_PATH
#define TASIM_PATH "tasim"
#endif
#ifndef TALLY_PATH
#define TALLY_PATH "libsyscall_tally.so"
#endif
#ifndef TABURNER_SAMPLE_IMAGE
#define TABURNER_SAMPLE_IMAGE "sample.bin"
#endif

namespace {

using bench::JsonNumber;
using bench::ReadAll;
using bench::Seconds;
using bench::TakeOption;

constexpr long kBitsPerSecond = 115200;
constexpr int kTasimPriority = 10;  // SCHED_FIFO, for tasim alone

struct Settings {
  std::string taburner = TABURNER_PATH;
  std::string tasim = TASIM_PATH;
  std::string tally = TALLY_PATH;
  std::string image = TABURNER_SAMPLE_IMAGE;
  int runs = 3;
  int parallel = 8;
};

double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}




// The value after `key` in the tally's line of "key value" pairs; -1 when it is missing.
double TallyNumber(const std::string& tally, const std::string& key) {
  std::istringstream in(tally);
  std::string word;
  while (in >> word) {
    if (word == key) {
      double v = -1;
      in >> v;
      return v;
    }
  }
  return -1;
}

// A frame start the tally noted: the read before it and its first write (ns), and its code.
struct FrameStart {
  double read_ns = 0, write_ns = 0;
  int code = 0;
};

std::vector<FrameStart> TallyStarts(const std::string& tally) {
  std::istringstream in(tally);
  std::string word;
  std::vector<FrameStart> starts;
  while (in >> word) {
    if (word != "starts") continue;
    long n = 0;
    in >> n;
    for (long i = 0; i < n; ++i) {
      FrameStart f;
      if (in >> f.read_ns >> f.write_ns >> f.code) starts.push_back(f);
    }
  }
  return starts;
}

// The nearest-rank percentile `p` (0 to 100) of `values`; 0 for none.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size()) + 0.999999);
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

struct Flash {
  std::string dir;
  pid_t tasim = -1, taburner = -1;
  double started = 0, ended = 0;
  rusage usage{};
  int taburner_status = -1, tasim_status = -1;
  bool tasim_real_time = false;
};

struct Figures {
  bool ok = false;
  bool tasim_real_time = false;
  double download_s = 0, bytes_per_s = 0, line_share = 0, bound_share = 0;
  double own_download_s = 0, own_bound_share = 0;  // the same as the program's calls see it
  double turn_median_ms = 0, turn_p99_ms = 0, turn_share = 0;
  double cpu_s = 0, run_s = 0, writes_per_s = 0, ppolls_per_s = 0;
};

// Starts tasim and reads the terminal's path from its first line; empty when it failed.
std::string StartTasim(const Settings& s, Flash& f) {
  int out[2];
  if (pipe(out) != 0) return {};
  f.tasim = fork();
  if (f.tasim == 0) {
    // The TA is the measuring instrument: it stamps characters as it reads them, so it runs at a
    // real-time priority where that is allowed, lest a busy host's delays be counted as the
    // program's. The program runs as a user runs it.
    sched_param rt{};
    rt.sched_priority = kTasimPriority;
    sched_setscheduler(0, SCHED_FIFO, &rt);
    dup2(out[1], 1);
    const int err = open((f.dir + "/tasim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    close(out[0]);
    const std::string image = "--image=" + s.image, report = "--report=" + f.dir + "/report.json";
    execl(s.tasim.c_str(), "tasim", image.c_str(), report.c_str(), "--timeout=300", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string path;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') path += c;
  f.tasim_real_time = sched_getscheduler(f.tasim) == SCHED_FIFO;
  close(out[0]);
  return path;
}

void StartTaburner(const Settings& s, Flash& f, const std::string& pty) {
  f.started = WallSeconds();
  f.taburner = fork();
  if (f.taburner == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const int err = open((f.dir + "/taburner.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    setenv("LD_PRELOAD", s.tally.c_str(), 1);
    setenv("SYSCALL_TALLY", (f.dir + "/tally").c_str(), 1);
    const std::string port = "-TTY" + pty;
    execl(s.taburner.c_str(), "taburner", port.c_str(), s.image.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

// Runs `n` flashes at once and returns their figures.
std::vector<Figures> RunFlashes(const Settings& s, int n, std::size_t data_bytes) {
  std::vector<Flash> flashes(static_cast<std::size_t>(n));
  for (Flash& f : flashes) {
    char dir[] = "/tmp/tty_flash.XXXXXX";
    f.dir = mkdtemp(dir) ? dir : "/tmp";
  }
  std::vector<std::string> ptys;
  for (Flash& f : flashes) ptys.push_back(StartTasim(s, f));
  for (std::size_t i = 0; i < flashes.size(); ++i) {
    if (!ptys[i].empty()) StartTaburner(s, flashes[i], ptys[i]);
  }
  std::size_t children = 0;
  for (const Flash& f : flashes) children += (f.tasim > 0 ? 1 : 0) + (f.taburner > 0 ? 1 : 0);
  for (; children > 0; --children) {
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0) break;
    for (Flash& f : flashes) {
      if (pid == f.taburner) {
        f.ended = WallSeconds();
        f.usage = usage;
        f.taburner_status = status;
      } else if (pid == f.tasim) {
        f.tasim_status = status;
      }
    }
  }

  const double bound = bench::ProtocolBytesPerSecond(data_bytes, kBitsPerSecond);
  std::vector<Figures> all;
  for (Flash& f : flashes) {
    Figures g;
    g.tasim_real_time = f.tasim_real_time;
    const std::string report = ReadAll(f.dir + "/report.json");
    const std::string tally = ReadAll(f.dir + "/tally");
    g.ok = WIFEXITED(f.taburner_status) && WEXITSTATUS(f.taburner_status) == 0 && WIFEXITED(f.tasim_status) &&
           WEXITSTATUS(f.tasim_status) == 0;
    g.download_s = JsonNumber(report, "download_seconds");
    g.bytes_per_s = g.download_s > 0 ? static_cast<double>(data_bytes) / g.download_s : 0;
    g.line_share = g.bytes_per_s / (kBitsPerSecond / 10.0);
    g.bound_share = g.bytes_per_s / bound;
    // Turnarounds before 'D' frames; the transfer as the program sees it, from its first write of
    // the first 'D' frame to its read of the last reply before the frame that follows the last one.
    const std::vector<FrameStart> starts = TallyStarts(tally);
    std::vector<double> turns;
    double sum = 0, first_d = 0, end = 0;
    for (const FrameStart& f : starts) {
      if (f.code == 'D') {
        turns.push_back(f.write_ns - f.read_ns);
        sum += f.write_ns - f.read_ns;
        if (first_d == 0) first_d = f.write_ns;
        end = 0;
      } else if (first_d != 0 && end == 0) {
        end = f.read_ns;
      }
    }
    g.turn_median_ms = Percentile(turns, 50) / 1e6;
    g.turn_p99_ms = Percentile(turns, 99) / 1e6;
    g.turn_share = g.download_s > 0 ? sum / 1e9 / g.download_s : 0;
    g.own_download_s = end > first_d ? (end - first_d) / 1e9 : 0;
    g.own_bound_share = g.own_download_s > 0 ? static_cast<double>(data_bytes) / g.own_download_s / bound : 0;
    g.cpu_s = Seconds(f.usage.ru_utime) + Seconds(f.usage.ru_stime);
    g.run_s = f.ended - f.started;
    const double window_s = TallyNumber(tally, "transfer_ns") / 1e9;
    if (window_s > 0) {
      g.writes_per_s = TallyNumber(tally, "transfer_writes") / window_s;
      g.ppolls_per_s = (TallyNumber(tally, "transfer_ppolls") + TallyNumber(tally, "transfer_polls")) / window_s;
    }
    all.push_back(g);
    if (!g.ok) std::printf("  (flash failed: see %s)\n", f.dir.c_str());
    for (const char* name : {"report.json", "tally", "tasim.err", "taburner.err"}) {
      if (g.ok) std::remove((f.dir + "/" + name).c_str());
    }
    if (g.ok) rmdir(f.dir.c_str());
  }
  return all;
}

// Says whether the measuring TA ran at its real-time priority for each of `all`.
void PrintTasimPriority(const std::vector<Figures>& all) {
  const auto rt = std::count_if(all.begin(), all.end(), [](const Figures& g) { return g.tasim_real_time; });
  std::printf("tasim at real-time priority (SCHED_FIFO %d): %ld of %zu\n", kTasimPriority, static_cast<long>(rt),
              all.size());
}

void PrintHeader() {
  std::printf("%-8s %9s %8s %6s %7s %7s %9s %9s %6s %6s %6s %9s %9s %5s\n", "", "download", "bytes/s", "%line",
              "%bound", "%bound", "turn med", "turn p99", "%turn", "CPU", "run", "writes/s", "ppolls/s", "flash");
  std::printf("%-8s %9s %8s %6s %7s %7s %9s %9s %6s %6s %6s %9s %9s %5s\n", "", "s", "", "", "", "program", "ms",
              "ms", "of dl", "s", "s", "transfer", "transfer", "");
}

void PrintRow(const std::string& name, const Figures& g) {
  std::printf("%-8s %9.3f %8.1f %6.2f %7.2f %7.2f %9.3f %9.3f %6.2f %6.2f %6.2f %9.0f %9.0f %5s\n",
              name.c_str(), g.download_s, g.bytes_per_s, 100 * g.line_share, 100 * g.bound_share,
              100 * g.own_bound_share, g.turn_median_ms,
              g.turn_p99_ms, 100 * g.turn_share, g.cpu_s, g.run_s, g.writes_per_s, g.ppolls_per_s,
              g.ok ? "ok" : "FAIL");
}

// The row of medians of every column.
Figures Medians(const std::vector<Figures>& all) {
  auto median = [&](double Figures::*field) {
    std::vector<double> v;
    for (const Figures& g : all) v.push_back(g.*field);
    return Percentile(v, 50);
  };
  Figures m;
  m.ok = std::all_of(all.begin(), all.end(), [](const Figures& g) { return g.ok; });
  for (double Figures::*field : {&Figures::download_s, &Figures::bytes_per_s, &Figures::line_share,
                                 &Figures::bound_share, &Figures::own_bound_share, &Figures::turn_median_ms, &Figures::turn_p99_ms,
                                 &Figures::turn_share, &Figures::cpu_s, &Figures::run_s, &Figures::writes_per_s,
                                 &Figures::ppolls_per_s}) {
    m.*field = median(field);
  }
  return m;
}

std::string LoadAverage() {
  std::string load = ReadAll("/proc/loadavg");
  return load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
}


}  // namespace

int main(int argc, char* argv[]) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string v;
    if (TakeOption(argv[i], "--taburner", s.taburner) || TakeOption(argv[i], "--tasim", s.tasim) ||
        TakeOption(argv[i], "--tally", s.tally) || TakeOption(argv[i], "--image", s.image)) {
      continue;
    }
    if (TakeOption(argv[i], "--runs", v)) {
      s.runs = std::max(0, std::atoi(v.c_str()));
    } else if (TakeOption(argv[i], "--parallel", v)) {
      s.parallel = std::max(0, std::atoi(v.c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: tty_flash [--taburner=PATH] [--tasim=PATH] [--tally=PATH] [--image=PATH] [--runs=N] "
                   "[--parallel=N]\n");
      return 2;
    }
  }
  struct stat st {};
  if (stat(s.image.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) <= sim::kImageHeaderSize) {
    std::printf("%s: no image\n", s.image.c_str());
    return 1;
  }
  const std::size_t data = static_cast<std::size_t>(st.st_size) - sim::kImageHeaderSize;
  std::printf("taburner -TTY<pty> against tasim at %ld bit/s: %s, %zu bytes of image data\n", kBitsPerSecond,
              s.image.c_str(), data);
  std::printf("taburner: %s\nline %.1f bytes/s, protocol bound %.1f bytes/s; %ld CPUs, load average %s\n\n",
              s.taburner.c_str(), kBitsPerSecond / 10.0, bench::ProtocolBytesPerSecond(data, kBitsPerSecond),
              sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str());
  std::printf("download: tasim's, from the first 'D' frame to the reply to the last; %%bound program: the same\n"
              "span from the program's first write of it to its read of that reply. turnaround: the program's\n"
              "last read of a reply to its first write of the next 'D' frame; calls per second: between the\n"
              "first and the last 'D' frame; CPU: user + system.\n\n");

  bool all_ok = true;
  if (s.runs > 0) {
    std::printf("One flash at a time, %d runs:\n", s.runs);
    PrintHeader();
    std::vector<Figures> singles;
    for (int r = 0; r < s.runs; ++r) {
      singles.push_back(RunFlashes(s, 1, data).front());
      PrintRow("run " + std::to_string(r + 1), singles.back());
    }
    PrintRow("median", Medians(singles));
    PrintTasimPriority(singles);
    all_ok = all_ok && Medians(singles).ok;
    std::printf("\n");
  }
  if (s.parallel > 0) {
    std::printf("%d flashes at once, each against its own tasim (load average before: %s):\n", s.parallel,
                LoadAverage().c_str());
    PrintHeader();
    const std::vector<Figures> at_once = RunFlashes(s, s.parallel, data);
    for (std::size_t i = 0; i < at_once.size(); ++i) PrintRow("flash " + std::to_string(i + 1), at_once[i]);
    PrintRow("median", Medians(at_once));
    PrintTasimPriority(at_once);
    double lowest = 1e9, own_lowest = 1e9;
    for (const Figures& g : at_once) {
      lowest = std::min(lowest, g.bound_share);
      own_lowest = std::min(own_lowest, g.own_bound_share);
    }
    std::printf("lowest share of the bound: %.2f %% (tasim), %.2f %% (program)\n", 100 * lowest, 100 * own_lowest);
    all_ok = all_ok && Medians(at_once).ok;
  }
  return all_ok ? 0 : 1;
}
