// A whole flash of the sample image on the simulated TA at each highest rate (-B300 ... -B115200):
// per rate, the image bytes per second of the transfer against the line's capacity and against what
// the packet protocol allows, and the time the run takes before the first 'D' frame.
//
//   flash_rates [IMAGE]        (default: the build's sample.bin)
//
// At the low rates the whole sample takes hours of virtual time; there a cut of it (its first
// kSlowDataBytes of image data, with the size field set to match) is flashed instead, and the table
// says so. Exits 1 when a flash fails or a transfer falls below 99% of what the protocol allows.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_data.h"
#include "protocol_bound.h"
#include "rate_index.h"
#include "simulation.h"

#ifndef TABURNER_SAMPLE_IMAGE
#define TABURNER_SAMPLE_IMAGE "sample.bin"
#endif

namespace {

constexpr std::size_t kHeader = sim::kImageHeaderSize;
constexpr int kSlowBelowIndex = 5;          // rates below 4800 bit/s flash the cut
constexpr std::size_t kSlowDataBytes = 20823;  // 20 full blocks and a short one

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

struct Result {
  int status = -1;
  bool flashed = false;
  double download_s = 0, first_d_s = 0, run_s = 0;
};

// One whole run at -B<rate>, its standard output thrown away.
Result Flash(const std::string& image, int rate_index) {
  sim::Simulation s;
  s.Install();
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* devnull = std::fopen("/dev/null", "w");
  dup2(fileno(devnull), 1);
  Result r;
  r.status = s.Run({"-COM2", "-B" + std::to_string(sim::BitsPerSecond(rate_index)), image});
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(devnull);
  s.RunOn(2000000);
  r.flashed = s.FlashMatchesFile(image);
  // From the first bit of the first 'D' frame to the last bit of the reply to the last one.
  const std::vector<sim::Entry> d = s.log().Frames('D');
  std::uint64_t end_ns = 0;
  for (const sim::Entry& e : s.log().Replies()) {
    if (!d.empty() && e.start_ns > d.back().end_ns) {
      end_ns = e.end_ns;
      break;
    }
  }
  r.first_d_s = d.empty() ? 0 : static_cast<double>(d.front().start_ns) / 1e9;
  r.download_s = d.empty() || end_ns == 0 ? 0 : static_cast<double>(end_ns - d.front().start_ns) / 1e9;
  r.run_s = s.Seconds();
  return r;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string sample = argc > 1 ? argv[1] : TABURNER_SAMPLE_IMAGE;
  std::vector<std::uint8_t> bytes = ReadFile(sample);
  if (bytes.size() < kHeader + kSlowDataBytes) {
    std::printf("%s: no sample image of at least %zu bytes\n", sample.c_str(), kHeader + kSlowDataBytes);
    return 1;
  }
  // The cut for the slow rates: the same header and first data bytes, its own size field.
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(kHeader + kSlowDataBytes));
  for (int i = 0; i < 4; ++i) {
    cut[kHeader + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kSlowDataBytes >> (24 - 8 * i));
  }
  char dir[] = "/tmp/flash_rates.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string cut_path = std::string(dir) + "/cut.bin";
  if (!WriteFile(cut_path, cut)) return 1;

  const std::size_t full_data = bytes.size() - kHeader;
  std::printf("Whole flash on the simulated TA, per highest rate (-B). Image data: %zu bytes (%s);\n"
              "below %ld bit/s the first %zu bytes of it.\n"
              "Line: rate/10 bytes/s. Protocol: 1024 data bytes per 1036-byte frame and 4-byte reply,\n"
              "for this image's blocks (the short last one included).\n\n",
              full_data, sample.c_str(), sim::BitsPerSecond(kSlowBelowIndex), kSlowDataBytes);
  std::printf("%8s %8s %11s %10s %8s %6s %10s %7s %12s %9s\n", "bit/s", "bytes", "download s", "bytes/s",
              "line", "%line", "protocol", "%proto", "before 'D' s", "flash");
  int failed = 0;
  for (int index = 1; index <= 10; ++index) {
    const bool slow = index < kSlowBelowIndex;
    const std::size_t data = slow ? kSlowDataBytes : full_data;
    const Result r = Flash(slow ? cut_path : sample, index);
    const long bps = sim::BitsPerSecond(index);
    const double got = r.download_s > 0 ? static_cast<double>(data) / r.download_s : 0;
    const double line = static_cast<double>(bps) / 10.0;
    const double allowed = bench::ProtocolBytesPerSecond(data, bps);
    const bool ok = r.status == 0 && r.flashed && got >= 0.99 * allowed;
    if (!ok) ++failed;
    std::printf("%8ld %8zu %11.3f %10.1f %8.1f %6.2f %10.1f %7.3f %12.3f %9s%s\n", bps, data, r.download_s,
                got, line, 100.0 * got / line, allowed, 100.0 * got / allowed, r.first_d_s,
                r.flashed ? "matches" : "DIFFERS", ok ? "" : "  (below 99% or failed)");
  }
  std::remove(cut_path.c_str());
  rmdir(dir);
  std::printf("\n%s\n", failed == 0 ? "Every rate reached at least 99% of what the protocol allows."
                                    : "Some rate fell short: see the rows marked.");
  return failed == 0 ? 0 : 1;
}
