// What the benchmarks that run whole flashes as processes share: their option reader, and reading
// the figures a run left (a file, a number in a flat JSON object, a rusage time).
#ifndef TABURNER_BENCH_FLASH_RUN_H
#define TABURNER_BENCH_FLASH_RUN_H

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

inline double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The number after "key": in a flat JSON object; -1 when it is missing.
inline double JsonNumber(const std::string& json, const std::string& key) {
  const std::string quoted = "\"" + key + "\":";
  const std::size_t at = json.find(quoted);
  if (at == std::string::npos) return -1;
  return std::strtod(json.c_str() + at + quoted.size(), nullptr);
}

// True when `arg` is `name`=VALUE, with VALUE put into `value`.
inline bool TakeOption(const char* arg, const char* name, std::string& value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = arg + n + 1;
  return true;
}

}  // namespace bench

#endif
