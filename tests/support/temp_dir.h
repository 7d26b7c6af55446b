// A directory of the test's own under /tmp, for the files a test writes and the trees it fakes; it
// goes, with everything in it, when the object does, however the test ended. And the whole of a
// file read back.
#ifndef TABURNER_TESTS_SUPPORT_TEMP_DIR_H
#define TABURNER_TESTS_SUPPORT_TEMP_DIR_H

#include <gtest/gtest.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>

#include <filesystem>
#else
#include <ftw.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/bytes.h"

namespace support {

class TempDir {
 public:
  TempDir() = default;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { Remove(); }

  // Makes the directory /tmp/<prefix>.XXXXXX; false if it could not.
  bool Make(const std::string& prefix) {
    Remove();
    std::string name = "/tmp/" + prefix + ".XXXXXX";
#ifdef _WIN32
    // Windows' C library has no mkdtemp: _mktemp finds a free name and _mkdir makes it. Under
    // wine, /tmp is the Linux one.
    if (_mktemp(&name[0]) == nullptr || _mkdir(name.c_str()) != 0) return false;
#else
    if (mkdtemp(&name[0]) == nullptr) return false;
#endif
    dir_ = name;
    return true;
  }

  const std::string& dir() const { return dir_; }

  // The path of `name` in the directory; the file need not exist.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes `bytes` as the file `name`, replacing what was there; returns its path.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = Path(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      ADD_FAILURE() << "cannot write " << path;
      return path;
    }
    if (!bytes.empty()) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size()) << path;
    }
    EXPECT_EQ(std::fclose(f), 0) << path;
    return path;
  }

 private:
  // Everything below the directory, depth first, links as links.
  void Remove() {
    if (dir_.empty()) return;
#ifdef _WIN32
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
#else
    nftw(
        dir_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return std::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
#endif
    dir_.clear();
  }

  std::string dir_;
};

// The whole of the file at `path`; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace support

#endif
