// A preload library for the tty flash benchmark: counts the write, read and poll calls a program
// makes, and times its turnarounds, without changing the program. Loaded with
//   LD_PRELOAD=libsyscall_tally.so SYSCALL_TALLY=FILE program ...
// it writes one line of figures to FILE when the program exits.
//
// Every write that follows a read that brought data is taken as the start of a frame: the library
// notes the time of that read (the reply's last byte in), the time of the write (the next frame's
// first byte out) and the write's first byte (the frame's command code). The calls made between the
// first and the last start of an image data frame ('D') are counted apart: those of the transfer.
//
// Only calls on descriptors above standard error are counted: the program's own writes of its
// messages to standard output and error are not the line's. Calls that the C library makes
// internally (the image file's reads) do not go through these entry points either.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using ReadFn = ssize_t (*)(int, void*, size_t);
using PpollFn = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
using PollFn = int (*)(pollfd*, nfds_t, int);

constexpr std::uint8_t kDataFrame = 'D';
constexpr int kMaxSamples = 8192;

struct Start {
  std::int64_t read_ns, write_ns;
  std::uint8_t code;
};

struct Counts {
  std::uint64_t writes = 0, reads = 0, ppolls = 0, polls = 0;
};

Counts total;
Counts at_first_frame, at_last_frame;
std::int64_t first_frame_ns = 0, last_frame_ns = 0;
std::int64_t last_read_ns = 0;
bool read_since_write = false;
Start starts[kMaxSamples];
int start_count = 0;

std::int64_t Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool OnTheLine(int fd) { return fd > STDERR_FILENO; }

void NoteWrite(const void* buf, size_t n) {
  ++total.writes;
  if (n == 0 || !read_since_write) return;
  read_since_write = false;
  const std::int64_t now = Now();
  const std::uint8_t code = *static_cast<const std::uint8_t*>(buf);
  if (start_count < kMaxSamples) starts[start_count++] = Start{last_read_ns, now, code};
  if (code != kDataFrame) return;
  if (first_frame_ns == 0) {
    first_frame_ns = now;
    at_first_frame = total;
  }
  last_frame_ns = now;
  at_last_frame = total;
}

__attribute__((destructor)) void Report() {
  const char* path = std::getenv("SYSCALL_TALLY");
  if (path == nullptr) return;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  std::fprintf(f, "writes %llu reads %llu ppolls %llu polls %llu", static_cast<unsigned long long>(total.writes),
               static_cast<unsigned long long>(total.reads), static_cast<unsigned long long>(total.ppolls),
               static_cast<unsigned long long>(total.polls));
  std::fprintf(f, " transfer_ns %lld transfer_writes %llu transfer_ppolls %llu transfer_polls %llu",
               static_cast<long long>(last_frame_ns - first_frame_ns),
               static_cast<unsigned long long>(at_last_frame.writes - at_first_frame.writes),
               static_cast<unsigned long long>(at_last_frame.ppolls - at_first_frame.ppolls),
               static_cast<unsigned long long>(at_last_frame.polls - at_first_frame.polls));
  // Each start as: read time, write time (ns, monotonic), command code.
  std::fprintf(f, " starts %d", start_count);
  for (int i = 0; i < start_count; ++i) {
    std::fprintf(f, " %lld %lld %u", static_cast<long long>(starts[i].read_ns),
                 static_cast<long long>(starts[i].write_ns), static_cast<unsigned>(starts[i].code));
  }
  std::fprintf(f, "\n");
  std::fclose(f);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  static const WriteFn next = Next<WriteFn>("write");
  if (OnTheLine(fd)) NoteWrite(buf, n);
  return next(fd, buf, n);
}

ssize_t read(int fd, void* buf, size_t n) {
  static const ReadFn next = Next<ReadFn>("read");
  const ssize_t got = next(fd, buf, n);
  if (!OnTheLine(fd)) return got;
  ++total.reads;
  if (got > 0) {
    last_read_ns = Now();
    read_since_write = true;
  }
  return got;
}

int ppoll(pollfd* fds, nfds_t nfds, const timespec* timeout, const sigset_t* mask) {
  static const PpollFn next = Next<PpollFn>("ppoll");
  ++total.ppolls;
  return next(fds, nfds, timeout, mask);
}

int poll(pollfd* fds, nfds_t nfds, int timeout) {
  static const PollFn next = Next<PollFn>("poll");
  ++total.polls;
  return next(fds, nfds, timeout);
}

}  // extern "C"
