// Timing of the tty backend on a pseudo-terminal: how long the program's waits, its break and a
// full frame take in wall time against their nominal lengths (one register access = 1 us), and how
// much CPU the program uses while it waits. Prints its figures; asserts nothing.
//
//   tty_timing [--portio=0xBASE]
//
// With --portio, the same waits are also timed with direct port I/O on the UART at BASE, where the
// kernel allows it (root, and ioperm): name a UART that nothing else uses, since the waits write
// its scratch register.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "seam/port.h"
#include "serial.h"
#include "settings.h"

namespace {

double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Report(const char* what, double measured, double nominal) {
  std::printf("%-52s %10.4f s   nominal %10.4f s   %+7.3f%%\n", what, measured, nominal,
              (measured - nominal) / nominal * 100.0);
}

// Reads the master side and notes when the last byte came.
struct Sink {
  explicit Sink(int fd) : fd(fd), thread([this] { Run(); }) {}
  ~Sink() {
    stop = true;
    thread.join();
  }
  void Run() {
    unsigned char buf[4096];
    while (!stop) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) continue;
      const double now = WallSeconds();
      if (received > 0 && now - last_byte_at > longest_gap) longest_gap = now - last_byte_at;
      received += static_cast<long>(n);
      last_byte_at = now;
    }
  }
  int fd;
  std::atomic<bool> stop{false};
  std::atomic<long> received{0};
  std::atomic<double> last_byte_at{0};
  std::atomic<double> longest_gap{0};  // between two reads that brought characters
  std::thread thread;
};

}  // namespace

// Direct port I/O on the UART at `base`: the waits' length and CPU, or why they could not be had.
void TimeDirectPortIo(unsigned short base) {
  std::printf("\ndirect port I/O at 0x%X\n", base);
  ResetSettings();
  portio = TRUE;
  comport = base;
  if (OpenComP() != TRUE) {
    std::printf("not measured: the port could not be reached (the reason is on standard error)\n");
    return;
  }
  unsigned char buf[8];
  const double c0 = CpuSeconds(), t0 = WallSeconds();
  GetStrP(buf, 1000, 4);
  const double t1 = WallSeconds(), c1 = CpuSeconds();
  Report("GetStrP, budget 1000 poll units", t1 - t0, 1.0);
  std::printf("%-52s %10.2f %% of one CPU\n", "CPU time per wall second while waiting", (c1 - c0) / (t1 - t0) * 100.0);
  PortDetach();
}

int main(int argc, char* argv[]) {
  unsigned long direct_base = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--portio=", 9) == 0) {
      direct_base = std::strtoul(argv[i] + 9, nullptr, 0);
    } else {
      std::fprintf(stderr, "usage: tty_timing [--portio=0xBASE]\n");
      return 2;
    }
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pseudo-terminal");
    return 1;
  }
  ResetSettings();
  std::snprintf(ttydevice, sizeof ttydevice, "%s", ptsname(master));
  comport = 0x3F8;
  comnum = 1;
  if (OpenComP() != TRUE) return 1;
  std::printf("tty backend timing on %s\n\n", ttydevice);

  unsigned char buf[8];
  double cpu_waiting = 0, wall_waiting = 0;
  const struct {
    const char* what;
    int units;
  } budgets[] = {{"GetStrP, budget 1000 poll units, nothing arriving", 1000},
                 {"GetStrP, budget 5000 poll units, nothing arriving", 5000}};
  for (const auto& b : budgets) {
    const double c0 = CpuSeconds(), t0 = WallSeconds();
    GetStrP(buf, b.units, 4);
    const double t1 = WallSeconds(), c1 = CpuSeconds();
    Report(b.what, t1 - t0, b.units * 1e-3);
    cpu_waiting += c1 - c0;
    wall_waiting += t1 - t0;
  }
  {
    const double c0 = CpuSeconds(), t0 = WallSeconds();
    DelayP(1000);
    const double t1 = WallSeconds(), c1 = CpuSeconds();
    Report("DelayP(1000)", t1 - t0, 1.5);
    cpu_waiting += c1 - c0;
    wall_waiting += t1 - t0;
  }
  {
    const int kBreaks = 20;
    double sum = 0, lo = 1e9, hi = 0;
    for (int i = 0; i < kBreaks; ++i) {
      // A change of the modem lines lines the wall clock up with the access count, so the figure
      // is the break's own length, not the lead the count had when the call began.
      SetHSP(TRUE, i % 2 == 0 ? FALSE : TRUE);
      const double t0 = WallSeconds();
      SendBreakP(5);
      const double d = WallSeconds() - t0;
      sum += d;
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    const double nominal = (5 * 1500 + 2) * 1e-6;
    Report("SendBreakP(5), mean of 20", sum / kBreaks, nominal);
    Report("SendBreakP(5), shortest", lo, nominal);
    Report("SendBreakP(5), longest", hi, nominal);
  }
  std::printf("%-52s %10.2f %% of one CPU (aim: under 2 %%)\n", "CPU time per wall second while waiting",
              cpu_waiting / wall_waiting * 100.0);

  {
    Sink sink(master);
    baudrate = 10;
    SetBaudP(1);  // 115200 bit/s
    const int kFrames = 10, kFrameBytes = 1036;
    const double t0 = WallSeconds();
    for (int f = 0; f < kFrames; ++f) {
      for (int i = 0; i < kFrameBytes; ++i) PutCharP(static_cast<unsigned char>(i));
    }
    const double sent = WallSeconds();
    DelayP(1);  // lets the last character leave
    while (sink.received < static_cast<long>(kFrames) * kFrameBytes && WallSeconds() < sent + 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double nominal = kFrameBytes * 10 / 115200.0;
    Report("1036-byte frame at 115200 bit/s (PutCharP loop)", (sent - t0) / kFrames, nominal);
    Report("1036-byte frame at 115200 bit/s (last byte read)", (sink.last_byte_at - t0) / kFrames, nominal);
    std::printf("%-52s %10.6f s   one character: %.6f s\n", "longest pause between characters read",
                sink.longest_gap.load(), 10 / 115200.0);
    if (sink.received != static_cast<long>(kFrames) * kFrameBytes) {
      std::printf("only %ld of %d bytes arrived\n", sink.received.load(), kFrames * kFrameBytes);
    }
  }
  PortDetach();
  close(master);
  if (direct_base > 0 && direct_base <= 0xFFF8) {
    TimeDirectPortIo(static_cast<unsigned short>(direct_base));
  } else {
    std::printf("\ndirect port I/O: not measured (name a free UART with --portio=0xBASE)\n");
  }
  return 0;
}
