// How fast the simulator runs: virtual seconds per real second while the program carries 'T'
// frames at 115200 bit/s through SendTACmdWait, polling LSR all the while.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "link.h"
#include "serial.h"
#include "settings.h"
#include "simulation.h"

namespace {

double RealSeconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  // A TA in recovery mode speaks packets at once; one 'B' takes both ends to 115200 bit/s.
  sim::SimOptions o;
  o.ta.start_in_recovery = true;
  sim::Simulation s(o);
  s.Install();
  ResetSettings();
  comport = 0x2F8;
  if (OpenComP() != TRUE || NewBaudrate(10) != TRUE) {
    std::printf("could not bring the simulated link to 115200 bit/s\n");
    return 1;
  }
  // The test pattern of the rate profiling.
  ROMData.Length[0] = 0x04;
  ROMData.Length[1] = 0x00;
  for (int i = 0; i < 4; ++i) ROMData.Location[i] = static_cast<unsigned char>(i + 1);
  for (int i = 0; i < BLOCK_SIZE; ++i) ROMData.Data[i] = static_cast<unsigned char>(i);

  const int frames = 2000;
  int accepted = 0;
  const double virtual_start = s.Seconds();
  const auto real_start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    SendTACmdWait('T', reinterpret_cast<unsigned char*>(&ROMData), 1030, 5000);
    if (RP.Response == 'K') ++accepted;
  }
  const double real = RealSeconds(real_start);
  const double virt = s.Seconds() - virtual_start;
  std::printf("'T' frames at 115200 bit/s: %d sent, %d accepted\n", frames, accepted);
  std::printf("  %.3f virtual s in %.3f real s: %.1f virtual seconds per real second\n", virt, real,
              virt / real);
  std::printf("  %.1f ns of real time per register access\n", real * 1e9 / (virt * 1e6));
  return accepted == frames ? 0 : 1;
}
