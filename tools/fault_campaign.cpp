// fault_campaign: many seeded runs of the whole program on the simulator, in parallel, each with its
// own mix of image size, line faults and TA faults, and the invariants that must hold for every one.
//
// Each run is one taburner-sim process: taburner-sim [faults] --report=R --then-recover -- -COM2
// [-R] [-Bxxx] -JSON<J> IMAGE. For every run it checks:
//  - it ends: within the wall-clock limit (else it counts as a hang), and within the worst case in
//    virtual time that the program's time-outs, pauses and retry counts allow (computed here from
//    those figures and printed);
//  - no crash and no sanitizer report;
//  - the exit status agrees with the output: 0 or 3 after "FINISHED!", 1 after a known failure
//    message; 3 (the image in the TA suspect) exactly when the program warned that it may be corrupt
//    or the image data is empty or shorter than its size field, as the -JSON file's reason says;
//  - exit status 0 with a flash that does not hold the image only where the line showed nothing
//    the program could see: no frame asked again, no garbled reply (the faults cancelled in the
//    8-bit check of every frame they touched);
//  - "ROM image successfully sent." only when the TA's flash holds the image, unless the simulator
//    counted frames that the TA accepted although the line had corrupted them (collisions, which
//    the 8-bit check byte cannot see); FINISHED likewise;
//  - the image file was closed when the program ended;
//  - after a failed run, the recovery story: the same TA is power-cycled and a run on a clean line
//    (with -R when the TA came up in its recovery mode) finishes with the image in the flash.
// It prints a table (runs, finished, failed by their last message, collisions, false successes,
// hangs, longest run) and every run that broke an invariant, with the command that repeats it.
// Beside the collisions it counts the runs that the program warned that the image in the TA may be
// corrupt: those with damaged image blocks taken, those with only other frames taken damaged, and
// warnings on runs without a collision; and the finished runs by exit status and the simulator's
// verdict on the flash, with every run that exited 0 with the flash damaged listed.
// Exit status 0 when no run broke one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "worst_case.h"

namespace {

// A whole run of taburner-sim: the program on the simulated serial line, then the two seconds it
// lets the TA run on.
double WorstCase(std::size_t image_bytes, int max_rate_index, bool recover_switch) {
  return worst_case::Run(worst_case::kSerialLine, image_bytes, max_rate_index, recover_switch) + 2.0;
}

// --- One run's recipe ---

const std::size_t kImageSizes[] = {0, 1, 1023, 1024, 1025, 2048, 12000, 30000, 50001};
const char* const kRates[] = {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
const char* const kActions[] = {"S", "E", "U", "silence", "wrong-seq", "short", "garbled"};
const char kCommands[] = {'H', 'B', 'T', 'D', 'R'};

struct Recipe {
  std::uint64_t seed = 0;
  std::size_t image_bytes = 0;
  int max_rate_index = 10;
  bool recover_switch = false;
  std::vector<std::string> sim_args;  // the faults, as taburner-sim options
  std::vector<std::string> program_args;
};

// Log-uniform between lo and hi.
double LogUniform(std::mt19937_64& rng, double lo, double hi) {
  std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
  return std::exp(u(rng));
}

std::string Fixed(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

Recipe MakeRecipe(std::uint64_t seed, const std::string& image_dir) {
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ULL + 12345);
  auto chance = [&rng](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

  Recipe r;
  r.seed = seed;
  r.image_bytes = kImageSizes[pick(std::size(kImageSizes))];
  auto& a = r.sim_args;
  a.push_back("--seed=" + std::to_string(seed));

  // Line faults.
  if (chance(0.6)) a.push_back("--error-rate=" + Fixed(LogUniform(rng, 1e-5, 2e-3)));
  if (chance(0.5)) a.push_back("--loss-rate=" + Fixed(LogUniform(rng, 1e-5, 1e-3)));
  if (chance(0.25)) a.push_back("--clean-rate=" + std::to_string(1 + pick(9)));

  // TA faults.
  const int overrides = static_cast<int>(pick(3));
  for (int i = 0; i < overrides; ++i) {
    std::string o = std::string("--reply=") + kActions[pick(std::size(kActions))] +
                    ":cmd=" + kCommands[pick(std::size(kCommands))] +
                    ",count=" + std::to_string(1 + pick(6));
    a.push_back(o);
  }
  if (chance(0.1)) a.push_back("--stop-after=" + std::to_string(1024 * pick(r.image_bytes / 1024 + 1)));
  if (chance(0.1)) a.push_back("--echo");
  if (chance(0.1)) a.push_back("--no-v120");
  if (chance(0.04)) a.push_back("--z5-silent");
  if (chance(0.04)) a.push_back("--z5-no-v120");
  if (chance(0.04)) a.push_back("--no-sf-ok");
  if (chance(0.05)) a.push_back("--at=never");
  if (chance(0.08)) a.push_back("--at=after-dtr");

  // With and without -R; mostly with a TA that is in its recovery mode when -R is given.
  r.recover_switch = chance(0.3);
  if (r.recover_switch ? chance(0.9) : chance(0.05)) a.push_back("--recovery");

  r.program_args.push_back("-COM2");
  if (chance(0.2)) {
    r.max_rate_index = static_cast<int>(1 + pick(10));
    r.program_args.push_back(std::string("-B") + kRates[r.max_rate_index - 1]);
  }
  if (r.recover_switch) r.program_args.push_back("-R");
  r.program_args.push_back(image_dir + "/image-" + std::to_string(r.image_bytes) + ".bin");
  return r;
}

// An image file: the header, then data whose size field (bytes 8 to 11) holds its length.
bool WriteImage(const std::string& path, std::size_t data_bytes) {
  std::vector<unsigned char> bytes(64 + data_bytes);
  std::mt19937 rng(static_cast<unsigned>(data_bytes) + 7);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  bytes[0] = 'F';
  bytes[1] = 'W';
  if (data_bytes >= 12) {
    for (int i = 0; i < 4; ++i) bytes[64 + 8 + i] = static_cast<unsigned char>(data_bytes >> (24 - 8 * i));
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// --- Reading what a run left ---

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of "key" in a flat part of a JSON text, as written; empty when missing.
std::string JsonValue(const std::string& json, const std::string& key) {
  const std::string quoted = "\"" + key + "\":";
  std::size_t p = json.find(quoted);
  if (p == std::string::npos) return "";
  p += quoted.size();
  while (p < json.size() && json[p] == ' ') ++p;
  std::size_t end = p;
  if (end < json.size() && (json[end] == '{' || json[end] == '[')) {
    const char close = json[end] == '{' ? '}' : ']';
    end = json.find(close, end);
    return end == std::string::npos ? "" : json.substr(p, end + 1 - p);
  }
  while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
  return json.substr(p, end - p);
}

// The last line of the program's output with text on it, carriage-return pieces split off.
std::string LastMessage(const std::string& out) {
  std::string last;
  std::string line;
  for (char c : out) {
    if (c == '\n' || c == '\r') {
      if (!line.empty()) last = line;
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) last = line;
  // One message for every path and location.
  const std::size_t open = last.find('[');
  const std::size_t close = last.rfind(']');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    last = last.substr(0, open + 1) + "..." + last.substr(close);
  }
  const std::size_t at = last.find("at location ");
  if (at != std::string::npos) {
    std::size_t end = at + 12;
    while (end < last.size() && std::isdigit(static_cast<unsigned char>(last[end]))) ++end;
    last = last.substr(0, at + 12) + "N" + last.substr(end);
  }
  return last;
}

// The last messages that a failed run may end with.
const char* const kFailureEndings[] = {
    "No UART present at COM2!",
    "Unable to establish communications with Terminal Adapter!",
    "Could not open ROM image file [...]!",
    "Invalid ROM image file!",
    "Invalid ROM image file header!",
    "ROM image file too large!",
    "Unable to place Terminal Adapter into V.120 mode!",
    "Unable to place Terminal Adapter into FLASH download mode!",
    "Unable to establish communications while in FLASH download mode!",
    "Unable to establish reliable communications with TA!",
    "****DOWNLOAD FAILED****",
    "Unable to find reliable baudrate!",
    "Unable to reboot terminal adapter!",
};

bool KnownFailure(const std::string& last) {
  return std::find(std::begin(kFailureEndings), std::end(kFailureEndings), last) != std::end(kFailureEndings);
}

// --- Running ---

struct Options {
  long runs = 1000;
  std::uint64_t first_seed = 1;
  int jobs = 4;
  std::string sim;
  std::string work;
  double wall_limit = 600;
  bool verbose = false;
};

struct Running {
  pid_t pid;
  Recipe recipe;
  std::chrono::steady_clock::time_point start;
  bool killed = false;
};

struct Outcome {
  Recipe recipe;
  int status = -1;          // exit status; -1 after a signal
  int signal = 0;
  bool hang = false;
  double wall_seconds = 0;
  double virtual_seconds = 0;
  double bound = 0;
  std::string last;
  int collisions = 0;       // frames the TA accepted although the line had changed them
  int block_collisions = 0; // of these, image blocks ('D')
  bool warned = false;      // the program warned that the image in the TA may be corrupt
  bool sent = false;        // "ROM image successfully sent."
  bool finished = false;    // "FINISHED!"
  bool flash_matches = false;
  std::string reason;       // the program's reason for exit status 3, as its -JSON file gives it
  long asked_again = 0;     // what the program saw of the line, from its -JSON file
  long bad_replies = 0;
  long unanswered = 0;
  double undetected_chance = 0;  // the program's chance that a damaged block passed the check
  std::vector<std::string> faults;  // invariants broken
};

std::string RunFile(const Options& o, std::uint64_t seed, const char* what) {
  return o.work + "/run-" + std::to_string(seed) + "." + what;
}

// The words of one run's command: taburner-sim, the faults, the report, --then-recover, "--" and the
// program's arguments. `quote` is applied to the recipe's own words (the faults and the arguments).
std::vector<std::string> Command(const Options& o, const Recipe& r, std::string (*quote)(const std::string&)) {
  std::vector<std::string> words = {o.sim};
  for (const auto& a : r.sim_args) words.push_back(quote(a));
  words.push_back("--report=" + RunFile(o, r.seed, "json"));
  words.push_back("--then-recover");
  words.push_back("--");
  // The program's own account of the run goes before the image path, which stays the last word.
  for (std::size_t i = 0; i + 1 < r.program_args.size(); ++i) words.push_back(quote(r.program_args[i]));
  words.push_back("-JSON" + RunFile(o, r.seed, "program.json"));
  words.push_back(quote(r.program_args.back()));
  return words;
}

std::string AsIs(const std::string& word) { return word; }
std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// The command that repeats a run, for the shell.
std::string Shell(const Options& o, const Recipe& r) {
  std::string s;
  for (const auto& w : Command(o, r, Quoted)) s += (s.empty() ? "" : " ") + w;
  return s;
}

pid_t Start(const Options& o, const Recipe& r) {
  std::vector<std::string> words = Command(o, r, AsIs);
  const std::string out = RunFile(o, r.seed, "out");
  const std::string err = RunFile(o, r.seed, "err");
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fo < 0 || fe < 0) _exit(125);
  dup2(fo, 1);
  dup2(fe, 2);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

void Judge(const Options& o, Outcome& x) {
  // With --then-recover the recovery run's output follows the run's own; it begins, as every run
  // whose command line was taken does, with the first progress line.
  std::string out = ReadFile(RunFile(o, x.recipe.seed, "out"));
  const std::string first_line = "Opening COM port....\n";
  if (out.compare(0, first_line.size(), first_line) == 0) {
    const std::size_t second = out.find(first_line, first_line.size());
    if (second != std::string::npos) out.resize(second);
  }
  const std::string err = ReadFile(RunFile(o, x.recipe.seed, "err"));
  const std::string json = ReadFile(RunFile(o, x.recipe.seed, "json"));
  // After a failure the recovery run writes it again; the finished runs have none.
  const std::string program_json = ReadFile(RunFile(o, x.recipe.seed, "program.json"));
  x.last = LastMessage(out);
  x.sent = out.find("\n\nROM image successfully sent.\n\n") != std::string::npos;
  x.finished = out.find("FINISHED!\n\n") != std::string::npos;
  x.bound = WorstCase(x.recipe.image_bytes, x.recipe.max_rate_index, x.recipe.recover_switch);

  if (x.hang) {
    x.faults.push_back("did not end within " + Fixed(o.wall_limit) + " s of wall time");
    return;
  }
  if (x.signal != 0) x.faults.push_back("ended by signal " + std::to_string(x.signal));
  if (err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos) {
    x.faults.push_back("sanitizer report on standard error");
  }
  if (x.signal != 0) return;
  if (json.empty()) {
    x.faults.push_back("no report written");
    return;
  }
  x.virtual_seconds = std::atof(JsonValue(json, "virtual_seconds").c_str());
  x.collisions = std::atoi(JsonValue(json, "undetected_corruptions").c_str());
  const std::string locations = JsonValue(json, "corrupted_locations");
  if (locations.size() > 2) x.block_collisions = 1 + static_cast<int>(std::count(locations.begin(), locations.end(), ','));
  // The recovery run is on a clean line and never warns, so the warning is the run's own.
  x.warned = err.find("taburner: WARNING: the image in the TA may be corrupt.") != std::string::npos;
  x.flash_matches = JsonValue(json, "flash_matches_image") == "true";
  if (JsonValue(json, "undetected_corruptions").empty()) x.faults.push_back("report lacks undetected_corruptions");

  if (x.virtual_seconds > x.bound) {
    x.faults.push_back("ran " + Fixed(x.virtual_seconds) + " virtual s, past the worst case " + Fixed(x.bound));
  }
  if (x.status == 0 || x.status == 3) {
    if (!x.finished || x.last != "FINISHED!") {
      x.faults.push_back("exit status " + std::to_string(x.status) + " without FINISHED! last");
    }
    if (program_json.empty()) {
      x.faults.push_back("no -JSON file of the program's written");
    } else {
      const std::string reason = JsonValue(program_json, "reason");
      x.reason = reason.size() > 2 && reason[0] == '"' ? reason.substr(1, reason.size() - 2) : "";
      x.asked_again = std::atol(JsonValue(program_json, "asked_again").c_str());
      x.bad_replies = std::atol(JsonValue(program_json, "bad_replies").c_str());
      x.unanswered = std::atol(JsonValue(program_json, "unanswered").c_str());
      x.undetected_chance = std::atof(JsonValue(program_json, "undetected_chance").c_str());
      const bool short_image = x.recipe.image_bytes < 12;  // the campaign's images: empty, or no size field
      const bool suspect = x.warned || short_image;
      if ((x.status == 3) != suspect) {
        x.faults.push_back(std::string("exit status ") + std::to_string(x.status) +
                           (x.warned ? " after the warning that the image may be corrupt" : " without a warning") +
                           (short_image ? ", image data without a size field" : ""));
      }
      const char* expected = x.status != 3        ? ""
                             : x.recipe.image_bytes == 0 ? "no_image_data"
                             : short_image               ? "image_shorter_than_size_field"
                                                         : "damage_likely";
      if (x.reason != expected) x.faults.push_back("reason \"" + x.reason + "\", not \"" + expected + "\"");
      if (x.status == 0 && !x.flash_matches && (x.asked_again > 0 || x.bad_replies > 0)) {
        x.faults.push_back("exit status 0 with the flash damaged, after the line showed faults (" +
                           std::to_string(x.asked_again) + " asked again, " + std::to_string(x.bad_replies) +
                           " bad replies)");
      }
    }
  } else if (x.status == 1) {
    if (x.finished) x.faults.push_back("exit status 1 after FINISHED!");
    if (!KnownFailure(x.last)) x.faults.push_back("exit status 1 after an unknown last message");
  } else {
    x.faults.push_back("exit status " + std::to_string(x.status));
  }
  if ((x.sent || x.finished) && !x.flash_matches && x.collisions == 0) {
    x.faults.push_back("reported success, but the flash does not hold the image and no collision was counted");
  }
  if (JsonValue(json, "image_file_closed") != "true") x.faults.push_back("the image file was left open");

  const std::string recovery = JsonValue(json, "recovery_run");
  if (x.status == 1) {
    // On a clean line only an image that is not whole leaves the recovery run suspect.
    const std::string finished_status = x.recipe.image_bytes < 12 ? "3" : "0";
    if (recovery.empty() || recovery == "null") {
      x.faults.push_back("no recovery run after the failure");
    } else if (JsonValue(recovery, "exit_status") != finished_status ||
               JsonValue(recovery, "flash_matches_image") != "true") {
      x.faults.push_back("the recovery run did not finish with the image in the flash: " + recovery);
    } else if (JsonValue(recovery, "image_file_closed") != "true") {
      x.faults.push_back("the recovery run left the image file open");
    }
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: fault_campaign [--runs=N] [--first-seed=S] [--jobs=J] [--sim=TABURNER-SIM]\n"
               "                      [--work=DIR] [--wall-limit=SECONDS] [--verbose]\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  Options o;
#ifdef TABURNER_SIM_PATH
  o.sim = TABURNER_SIM_PATH;
#endif
  o.jobs = std::max(1, std::min(6, static_cast<int>(std::thread::hardware_concurrency())));
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
    if (name == "--runs" && !value.empty()) {
      o.runs = std::atol(value.c_str());
    } else if (name == "--first-seed" && !value.empty()) {
      o.first_seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (name == "--jobs" && !value.empty()) {
      o.jobs = std::max(1, std::atoi(value.c_str()));
    } else if (name == "--sim" && !value.empty()) {
      o.sim = value;
    } else if (name == "--work" && !value.empty()) {
      o.work = value;
    } else if (name == "--wall-limit" && !value.empty()) {
      o.wall_limit = std::atof(value.c_str());
    } else if (a == "--verbose") {
      o.verbose = true;
    } else {
      return Usage();
    }
  }
  if (o.sim.empty() || o.runs < 1) return Usage();
  bool own_work = false;
  if (o.work.empty()) {
    char dir[] = "/tmp/fault_campaign.XXXXXX";
    if (!mkdtemp(dir)) {
      std::perror("mkdtemp");
      return 2;
    }
    o.work = dir;
    own_work = true;
  }
  for (std::size_t size : kImageSizes) {
    if (!WriteImage(o.work + "/image-" + std::to_string(size) + ".bin", size)) {
      std::fprintf(stderr, "fault_campaign: cannot write images in %s\n", o.work.c_str());
      return 2;
    }
  }

  const std::size_t largest = *std::max_element(std::begin(kImageSizes), std::end(kImageSizes));
  std::printf("fault campaign: %ld runs from seed %llu, %d at a time, on %s\n", o.runs,
              static_cast<unsigned long long>(o.first_seed), o.jobs, o.sim.c_str());
  std::printf("worst case allowed by the time-outs and retry counts: %.0f virtual s for %zu bytes of image\n"
              "  data at up to 115200 bit/s without -R (a 'D' exchange %.1f s, a recovery %.1f s, a\n"
              "  rate search over ten rates %.1f s)\n",
              WorstCase(largest, 10, false), largest, worst_case::Exchange(worst_case::kSerialLine, 1030, 5000),
              worst_case::RecoverFromError(worst_case::kSerialLine), worst_case::FindBaudrate(worst_case::kSerialLine, 10));
  std::fflush(stdout);

  std::vector<Outcome> outcomes;
  std::vector<Running> running;
  std::uint64_t next = o.first_seed;
  const std::uint64_t end = o.first_seed + static_cast<std::uint64_t>(o.runs);
  const auto campaign_start = std::chrono::steady_clock::now();
  while (next < end || !running.empty()) {
    while (next < end && static_cast<int>(running.size()) < o.jobs) {
      Recipe r = MakeRecipe(next++, o.work);
      const pid_t pid = Start(o, r);
      if (pid < 0) {
        std::perror("fork");
        return 2;
      }
      running.push_back({pid, std::move(r), std::chrono::steady_clock::now()});
    }
    int st = 0;
    const pid_t done = waitpid(-1, &st, WNOHANG);
    if (done <= 0) {
      const auto now = std::chrono::steady_clock::now();
      for (auto& run : running) {
        if (!run.killed && std::chrono::duration<double>(now - run.start).count() > o.wall_limit) {
          kill(run.pid, SIGKILL);
          run.killed = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const auto it = std::find_if(running.begin(), running.end(), [done](const Running& r) { return r.pid == done; });
    if (it == running.end()) continue;
    Outcome x;
    x.recipe = it->recipe;
    x.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - it->start).count();
    x.hang = it->killed;
    if (WIFEXITED(st)) x.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) x.signal = WTERMSIG(st);
    running.erase(it);
    Judge(o, x);
    if (o.verbose) {
      std::printf("seed %llu: status %d, %.1f virtual s, %.2f wall s, %s%s\n",
                  static_cast<unsigned long long>(x.recipe.seed), x.status, x.virtual_seconds, x.wall_seconds,
                  x.last.c_str(), x.faults.empty() ? "" : "  <- FAULT");
      std::fflush(stdout);
    }
    if (x.faults.empty()) {
      for (const char* what : {"out", "err", "json", "program.json"}) unlink(RunFile(o, x.recipe.seed, what).c_str());
    }
    outcomes.push_back(std::move(x));
  }
  const double campaign_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - campaign_start).count();

  // The table.
  long finished = 0, suspect = 0, failed = 0, collision_runs = 0, collision_frames = 0, explained = 0, false_successes = 0;
  long hangs = 0, crashes = 0, faulty = 0, recovered = 0;
  long block_warned = 0, block_unwarned = 0, other_warned = 0, other_unwarned = 0, warned_clean = 0;
  std::map<std::string, long> by_last;
  std::map<std::string, long> intact_by_reason, damaged_by_reason;  // exit status 3
  std::vector<const Outcome*> damaged_unwarned;                     // exit status 0, flash damaged
  // The runs that exit status 3 for damage likely, by the chance the program gave: how many, how
  // many with the flash damaged, and the damaged ones the chances add up to.
  const double kChanceFrom[] = {0.001, 0.01, 0.1, 0.5};
  long by_chance[4] = {0}, damaged_by_chance[4] = {0};
  double expected_damaged = 0;
  const Outcome* longest = nullptr;
  const Outcome* closest = nullptr;
  for (const Outcome& x : outcomes) {
    if (x.hang) ++hangs;
    if (x.signal != 0) ++crashes;
    if (!x.faults.empty()) ++faulty;
    if (x.status == 0) {
      ++finished;
      if (!x.flash_matches) damaged_unwarned.push_back(&x);
    } else if (x.status == 3) {
      ++suspect;
      ++(x.flash_matches ? intact_by_reason : damaged_by_reason)[x.reason];
      if (x.reason == "damage_likely") {
        int b = 0;
        while (b + 1 < 4 && x.undetected_chance >= kChanceFrom[b + 1]) ++b;
        ++by_chance[b];
        if (!x.flash_matches) ++damaged_by_chance[b];
        expected_damaged += x.undetected_chance;
      }
    } else if (!x.hang && x.signal == 0) {
      ++failed;
      ++by_last[x.last];
      if (x.faults.empty()) ++recovered;
    }
    if (x.collisions > 0) {
      ++collision_runs;
      collision_frames += x.collisions;
    }
    if (x.block_collisions > 0) {
      ++(x.warned ? block_warned : block_unwarned);
    } else if (x.collisions > 0) {
      ++(x.warned ? other_warned : other_unwarned);
    } else if (x.warned) {
      ++warned_clean;
    }
    if ((x.sent || x.finished) && !x.flash_matches) {
      if (x.collisions > 0) {
        ++explained;
      } else {
        ++false_successes;
      }
    }
    if (!longest || x.virtual_seconds > longest->virtual_seconds) longest = &x;
    if (!closest || x.virtual_seconds / x.bound > closest->virtual_seconds / closest->bound) closest = &x;
  }
  std::printf("\n%-66s %7ld\n", "runs", static_cast<long>(outcomes.size()));
  std::printf("%-66s %7ld\n", "finished (exit status 0)", finished);
  std::printf("%-66s %7zu\n", "  of these, with the flash damaged (listed below)", damaged_unwarned.size());
  std::printf("%-66s %7ld\n", "finished, the image suspect (exit status 3), by reason:", suspect);
  for (const auto* by : {&intact_by_reason, &damaged_by_reason}) {
    for (const auto& [reason, n] : *by) {
      const std::string what = (by == &intact_by_reason ? "  flash intact: " : "  flash damaged: ") + reason;
      std::printf("%-66s %7ld\n", what.c_str(), n);
    }
  }
  for (int b = 0; b < 4; ++b) {
    char what[80];
    if (b + 1 < 4) {
      std::snprintf(what, sizeof what, "  damage likely, chance %g to %g: runs / flash damaged", kChanceFrom[b],
                    kChanceFrom[b + 1]);
    } else {
      std::snprintf(what, sizeof what, "  damage likely, chance %g and more: runs / flash damaged", kChanceFrom[b]);
    }
    std::printf("%-66s %7ld / %ld\n", what, by_chance[b], damaged_by_chance[b]);
  }
  std::printf("%-66s %7.1f\n", "  damage likely: flashes damaged as the chances add up", expected_damaged);
  std::printf("%-66s %7ld\n", "failed (exit status 1), by their last message:", failed);
  for (const auto& [last, n] : by_last) std::printf("  %-64s %7ld\n", last.c_str(), n);
  std::printf("%-66s %7ld\n", "  of these, recovered by a power cycle and a clean run", recovered);
  std::printf("%-66s %7ld (%ld frames)\n", "runs with collisions (corrupted frames accepted)", collision_runs,
              collision_frames);
  std::printf("%-66s %7ld / %ld\n", "  with image blocks taken damaged: warned / not warned", block_warned, block_unwarned);
  std::printf("%-66s %7ld / %ld\n", "  with other frames only ('T', 'H', 'B', 'R'): warned / not warned", other_warned,
              other_unwarned);
  std::printf("%-66s %7ld\n", "warnings that the image may be corrupt, on runs without a collision", warned_clean);
  std::printf("%-66s %7ld\n", "success reported, flash wrong, collisions counted", explained);
  std::printf("%-66s %7ld\n", "false successes without a collision (program faults)", false_successes);
  std::printf("%-66s %7ld\n", "hangs", hangs);
  std::printf("%-66s %7ld\n", "crashes", crashes);
  if (longest) {
    std::printf("%-66s %7.1f virtual s (seed %llu, %.2f s of wall time)\n", "longest run", longest->virtual_seconds,
                static_cast<unsigned long long>(longest->recipe.seed), longest->wall_seconds);
    std::printf("%-66s %7.4f (seed %llu: %.1f of %.0f virtual s)\n", "closest to its worst case",
                closest->virtual_seconds / closest->bound, static_cast<unsigned long long>(closest->recipe.seed),
                closest->virtual_seconds, closest->bound);
  }
  std::printf("%-66s %7.1f s\n", "campaign wall time", campaign_seconds);
  std::printf("%-66s %7ld\n", "runs that broke an invariant", faulty);

  if (!damaged_unwarned.empty()) std::printf("\nexit status 0 with the flash damaged:\n");
  for (const Outcome* x : damaged_unwarned) {
    std::printf("  seed %llu: %ld asked again, %ld bad replies, %ld unanswered; %d frames taken damaged (%d image "
                "blocks)\n",
                static_cast<unsigned long long>(x->recipe.seed), x->asked_again, x->bad_replies, x->unanswered,
                x->collisions, x->block_collisions);
  }
  for (const Outcome& x : outcomes) {
    if (x.faults.empty()) continue;
    std::printf("\nseed %llu: %s\n", static_cast<unsigned long long>(x.recipe.seed),
                Shell(o, x.recipe).c_str());
    for (const auto& f : x.faults) std::printf("  - %s\n", f.c_str());
    std::printf("  output, report and standard error kept in %s\n", RunFile(o, x.recipe.seed, "*").c_str());
  }
  if (faulty == 0 && own_work) {
    for (std::size_t size : kImageSizes) unlink((o.work + "/image-" + std::to_string(size) + ".bin").c_str());
    rmdir(o.work.c_str());
  }
  return faulty == 0 ? 0 : 1;
}
