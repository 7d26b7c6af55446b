// The program's standard output, caught in a memory file for the life of the target and taken
// back after each input.
#ifndef TABURNER_FUZZ_SUPPORT_CAPTURED_STDOUT_H
#define TABURNER_FUZZ_SUPPORT_CAPTURED_STDOUT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "support/check.h"

namespace fuzz {

// Standard output goes to a memory file for the life of the target; Take() returns what was
// printed since the last Take(). Standard output is unbuffered, as the program has it.
class CapturedStdout {
 public:
  CapturedStdout() {
    std::fflush(stdout);
    fd_ = memfd_create("fuzz-stdout", 0);
    if (fd_ < 0 || dup2(fd_, 1) < 0) Fail("cannot catch standard output");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
  std::string Take() {
    std::fflush(stdout);
    const off_t size = lseek(fd_, 0, SEEK_END);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0 && pread(fd_, text.data(), text.size(), 0) != size) Fail("cannot read standard output back");
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) Fail("cannot empty standard output");
    return text;
  }

 private:
  int fd_ = -1;
};

}  // namespace fuzz

#endif
