// What the fuzz targets share: a way to fail that keeps the input, the program's standard output
// caught for each input, a reader that takes the input apart, the printed text checked against the
// messages a target may print, and a 16550 on the platform seam whose far end the input scripts.
#ifndef TABURNER_FUZZ_SUPPORT_H
#define TABURNER_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/frame_cutter.h"
#include "platform/port.h"
#include "platform/uart.h"

namespace fuzz {

// An invariant is broken: abort, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const std::string& why) {
  std::fprintf(stderr, "\ninvariant broken: %s\n", why.c_str());
  std::abort();
}

inline void Check(bool ok, const std::string& why) {
  if (!ok) Fail(why);
}

// A printable form of program output for messages: control characters escaped.
inline std::string Shown(const std::string& text) {
  std::string s;
  for (unsigned char c : text) {
    if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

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

// Takes the input apart from the front; once it is used up, every read gives 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  unsigned Number(unsigned below) { return below == 0 ? 0 : Byte() % below; }
  std::vector<std::uint8_t> Bytes(std::size_t n) {
    std::vector<std::uint8_t> b;
    while (n-- > 0 && !Empty()) b.push_back(Byte());
    return b;
  }
  std::vector<std::uint8_t> Rest() { return Bytes(size_ - pos_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The messages a target may print, as templates: kRate stands for a rate name ("300" to
// "115200"), kNumber for a decimal number of at least one digit (with a sign), kText for any
// characters up to the template's next literal character.
constexpr char kRate = '\x01';
constexpr char kNumber = '\x02';
constexpr char kText = '\x03';

inline bool MatchTemplate(const std::string& text, std::size_t pos, const std::string& tmpl, std::size_t* end) {
  static const char* const rates[] = {"115200", "57600", "38400", "19200", "9600", "4800",
                                      "2400",   "1200",  "600",   "300"};
  std::size_t p = pos;
  for (std::size_t t = 0; t < tmpl.size(); ++t) {
    const char c = tmpl[t];
    if (c == kRate) {
      bool found = false;
      for (const char* r : rates) {
        const std::string name = r;
        if (text.compare(p, name.size(), name) == 0) {
          p += name.size();
          found = true;
          break;
        }
      }
      if (!found) return false;
    } else if (c == kNumber) {
      if (p < text.size() && text[p] == '-') ++p;
      const std::size_t digits = p;
      while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
      if (p == digits) return false;
    } else if (c == kText) {
      const char stop = t + 1 < tmpl.size() ? tmpl[t + 1] : '\0';
      while (p < text.size() && text[p] != stop) ++p;
    } else {
      if (p >= text.size() || text[p] != c) return false;
      ++p;
    }
  }
  *end = p;
  return true;
}

// Splits `text` into messages of `allowed`, taking the longest that matches at each point, and
// returns their indexes in order. Fails on text that no message explains.
inline std::vector<std::size_t> Messages(const std::string& text, const std::vector<std::string>& allowed) {
  std::vector<std::size_t> found;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t best = 0, best_end = pos;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      std::size_t end = 0;
      if (MatchTemplate(text, pos, allowed[i], &end) && end > best_end) {
        best = i;
        best_end = end;
      }
    }
    if (best_end == pos) Fail("unexpected output: " + Shown(text.substr(pos, 120)));
    found.push_back(best);
    pos = best_end;
  }
  return found;
}

// A 16550 at kBase on the platform seam, every other address an empty bus. Its transmitter is
// always ready, so a frame costs only its register accesses; what the program writes to THR goes
// to on_transmit. The far end answers with Send(): each character arrives one character time at
// 115200 bit/s after the one before it. The clock counts register accesses, one microsecond each.
class FuzzUart : public platform::Bus {
 public:
  static constexpr unsigned short kBase = 0x2F8;
  static constexpr std::uint64_t kCharUs = 87;  // ten bit times at 115200 bit/s

  struct Received {
    std::uint8_t value;
    std::uint64_t at_us;  // when the program read it from RBR
    bool error;           // it came with a line error bit
  };

  std::function<void(std::uint8_t)> on_transmit;
  std::function<void(std::uint16_t divisor)> on_divisor;
  std::function<void(bool on)> on_break;
  std::function<void(std::uint8_t mcr)> on_modem;

  std::uint64_t Now() const { return accesses_; }
  std::uint64_t CharsSent() const { return chars_sent_; }
  std::uint16_t Divisor() const { return divisor_; }
  const std::vector<Received>& Read() const { return read_; }
  bool Idle() const { return rx_.empty(); }

  // Characters from the far end; `errors` (LSR bits) per character, missing ones 0. The first
  // arrives `delay_us` from now, or after the last one already under way.
  void Send(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& errors = {},
            std::uint64_t delay_us = kCharUs) {
    std::uint64_t t = accesses_ + delay_us;
    if (!rx_.empty()) t = std::max(t, rx_.back().due + kCharUs);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::uint8_t e = i < errors.size() ? static_cast<std::uint8_t>(errors[i] & 0x1E) : 0;
      rx_.push_back({bytes[i], e, t});
      t += kCharUs;
      ++chars_sent_;
    }
  }

  std::uint8_t In(unsigned short address) override {
    ++accesses_;
    switch (address - kBase) {
      case UART_RX:
        if (lcr_ & UART_LCR_DLAB) return static_cast<std::uint8_t>(latch_ & 0xFF);
        if (!rx_.empty() && rx_.front().due <= accesses_) {
          const Char c = rx_.front();
          rx_.pop_front();
          read_.push_back({c.value, accesses_, c.errors != 0});
          return c.value;
        }
        return 0;
      case UART_LSR: {
        std::uint8_t lsr = UART_LSR_THRE | UART_LSR_TEMT;
        if (!rx_.empty() && rx_.front().due <= accesses_) lsr |= UART_LSR_DR | rx_.front().errors;
        return lsr;
      }
      case UART_LCR:
        return lcr_;
      case UART_MCR:
        return mcr_;
      case UART_SCR:
        return scr_;
      default:
        return 0xFF;
    }
  }

  void Out(unsigned short address, std::uint8_t value) override {
    ++accesses_;
    switch (address - kBase) {
      case UART_TX:
        if (lcr_ & UART_LCR_DLAB) {
          latch_ = static_cast<std::uint16_t>((latch_ & 0xFF00) | value);
        } else if (on_transmit) {
          on_transmit(value);
        }
        return;
      case UART_IER:
        if (lcr_ & UART_LCR_DLAB) latch_ = static_cast<std::uint16_t>((latch_ & 0x00FF) | value << 8);
        return;
      case UART_LCR: {
        const std::uint8_t old = lcr_;
        lcr_ = value;
        if ((old & UART_LCR_DLAB) && !(value & UART_LCR_DLAB) && latch_ != divisor_) {
          divisor_ = latch_;
          if (on_divisor) on_divisor(divisor_);
        }
        if ((old ^ value) & UART_LCR_SBC) {
          if (on_break) on_break((value & UART_LCR_SBC) != 0);
        }
        return;
      }
      case UART_MCR:
        mcr_ = value;
        if (on_modem) on_modem(value);
        return;
      case UART_SCR:
        scr_ = value;
        return;
      default:
        return;
    }
  }

 private:
  struct Char {
    std::uint8_t value;
    std::uint8_t errors;
    std::uint64_t due;
  };
  std::uint64_t accesses_ = 0;
  std::uint8_t lcr_ = 0, mcr_ = 0, scr_ = 0;
  std::uint16_t latch_ = 12, divisor_ = 12;
  std::deque<Char> rx_;
  std::uint64_t chars_sent_ = 0;
  std::vector<Received> read_;
};

// Cuts the bytes written to THR into command frames with the tests' frame cutter, and fails on a
// length field that no frame of the program can have.
class FrameCutter {
 public:
  // Returns true when `byte` completed a frame, which is then in Frame().
  bool Add(std::uint8_t byte) {
    const bool ended = cut_.Add(byte);
    const std::vector<std::uint8_t>& f = cut_.frame();
    if (f.size() >= 5) {
      const std::size_t length = static_cast<std::size_t>(f[3] << 8 | f[4]);
      Check(length >= 6 && length <= 1036, "a frame with the length field " + std::to_string(length));
    }
    return ended;
  }
  const std::vector<std::uint8_t>& Frame() const { return cut_.frame(); }
  bool Partial() const { return cut_.pending() > 0; }

 private:
  support::FrameCutter cut_;
};

// A frame as the program must build it: the length field is its length and its 8-bit sum is zero.
inline void CheckFrame(const std::vector<std::uint8_t>& f) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : f) sum = static_cast<std::uint8_t>(sum + b);
  Check(sum == 0, "a frame whose check byte does not make its sum zero");
}

inline std::uint16_t FrameSequence(const std::vector<std::uint8_t>& f) {
  return static_cast<std::uint16_t>(f[1] << 8 | f[2]);
}

}  // namespace fuzz

#endif
