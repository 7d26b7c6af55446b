// The program's estimate of image blocks taken damaged, against the simulator's own count, over
// many seeds: for each character error rate, seeded whole runs of a 30000-byte image, and per rate
//  - the frames the TA asked again for, on average;
//  - the image blocks that the program expects passed the 8-bit check damaged (the sum of its
//    estimate over the runs) and those that the simulator saw pass (corrupted_locations);
//  - the runs with at least one such block: the sum of the program's chance against the count;
//  - the runs warned that the image may be corrupt, and of the runs with a damaged block taken,
//    how many were warned and how many were not.
//
//   undetected_estimate [RUNS-PER-RATE]     (default 400)
//
// Exits 1 when a run with a damaged block taken was not warned, or when a clean line warned.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "evidence.h"
#include "linkstats.h"
#include "simulation.h"

namespace {

constexpr std::size_t kDataBytes = 30000;

bool WriteImage(const std::string& path) {
  std::vector<unsigned char> bytes(64 + kDataBytes);
  std::mt19937 rng(7);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  bytes[0] = 'F';
  bytes[1] = 'W';
  for (int i = 0; i < 4; ++i) bytes[64 + 8 + i] = static_cast<unsigned char>(kDataBytes >> (24 - 8 * i));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

struct Tally {
  long runs = 0;
  long asked_again = 0;
  double expected_blocks = 0;  // the program's estimate, summed
  long blocks = 0;             // the simulator's damaged blocks taken
  double chance_sum = 0;       // the program's chance of at least one, summed
  long runs_with_blocks = 0;
  long runs_with_frames = 0;   // runs with any frame taken damaged (undetected_corruptions)
  long warned = 0;
  long warned_with_blocks = 0;
  long unwarned_with_blocks = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 400;
  char dir[] = "/tmp/undetected_estimate.XXXXXX";
  if (runs < 1 || mkdtemp(dir) == nullptr) return 2;
  const std::string image = std::string(dir) + "/image.bin";
  if (!WriteImage(image)) return 2;

  const double rates[] = {0, 5e-5, 1e-4, 2e-4, 4e-4};
  std::printf("%d image bytes, %ld seeded runs per character error rate\n\n", static_cast<int>(kDataBytes), runs);
  std::printf("%9s %8s %9s | %10s %9s | %9s %9s | %7s %9s %9s %7s\n", "error", "asked", "frames", "expected",
              "damaged", "chance", "runs", "warned", "damaged", "damaged", "frames");
  std::printf("%9s %8s %9s | %10s %9s | %9s %9s | %7s %9s %9s %7s\n", "rate", "again", "per run", "blocks",
              "blocks", "summed", "damaged", "runs", "warned", "unwarned", "damaged");
  std::fflush(stdout);
  int faults = 0;
  for (const double rate : rates) {
    Tally t;
    long frames = 0;
    for (long seed = 1; seed <= runs; ++seed) {
      sim::SimOptions o;
      o.line.seed = static_cast<std::uint64_t>(seed);
      o.line.error_rate = rate;
      sim::Simulation s(o);
      s.Install();
      std::fflush(stdout);
      std::fflush(stderr);
      const int saved_out = dup(1), saved_err = dup(2);
      std::FILE* devnull = std::fopen("/dev/null", "w");
      dup2(fileno(devnull), 1);
      dup2(fileno(devnull), 2);
      s.Run({"-COM2", image});
      std::fflush(stdout);
      std::fflush(stderr);
      dup2(saved_out, 1);
      dup2(saved_err, 2);
      close(saved_out);
      close(saved_err);
      std::fclose(devnull);

      const long blocks = static_cast<long>(s.ta().CorruptedLocations().size());
      const bool warned = UndetectedMatters() != 0;
      t.runs++;
      frames += static_cast<long>(s.log().Frames().size());
      t.expected_blocks += ExpectedUndetected();
      t.chance_sum += UndetectedChance();
      t.blocks += blocks;
      if (blocks > 0) t.runs_with_blocks++;
      if (s.ta().UndetectedCorruptions() > 0) t.runs_with_frames++;
      if (warned) t.warned++;
      if (blocks > 0) (warned ? t.warned_with_blocks : t.unwarned_with_blocks)++;
      t.asked_again += linkstats.asked_again;
    }
    std::printf("%9.0e %8.1f %9.1f | %10.2f %9ld | %9.2f %9ld | %7ld %9ld %9ld %7ld\n", rate,
                static_cast<double>(t.asked_again) / static_cast<double>(t.runs),
                static_cast<double>(frames) / static_cast<double>(t.runs), t.expected_blocks, t.blocks, t.chance_sum,
                t.runs_with_blocks, t.warned, t.warned_with_blocks, t.unwarned_with_blocks, t.runs_with_frames);
    std::fflush(stdout);
    if (t.unwarned_with_blocks > 0 || (rate == 0 && t.warned > 0)) faults++;
  }
  unlink(image.c_str());
  rmdir(dir);
  return faults == 0 ? 0 : 1;
}
