// The whole packet link: rate profiling, the image transfer and the reboot, as the run sequence
// calls them, against a far end that answers each frame as the input says: a well-formed reply of
// any code, silence, a wrong sequence number, a late reply, or arbitrary characters with or without
// line errors. Once the input is used up it accepts every frame, so every run ends.
//
// The image is a regular file in memory, opened by the program's own OpenImageFile, that the input
// may change while it is sent.
//
// Input: the image size (2 bytes), a byte for its contents, the rate limit, the change (from 0x80:
// in place, grown or cut as its low bits say, when the program sends the 'D' frame numbered by bits
// 2-4), then one answer per frame: below 0x80 a prompt 'K', else a fault chosen by its low bits (at
// most twelve faults). It checks:
//  - every frame is well formed; a new command takes the next number, a resend repeats its frame;
//  - every 'D' frame carries the image's own block for its location, never the test pattern, and
//    every 'T' frame the test pattern; 'B' asks for a rate index from 1 to 10;
//  - one progress line per block;
//  - "ROM image successfully sent." exactly when the transfer says TRUE, and only when for every
//    block the program read the reply 'K' with that block's own number after sending it; each
//    failure ends with its own message, and nothing else is printed;
//  - the reboot is taken as done only after an 'R' answered 'K' with its own number, or "OK" to
//    an AT probe in the TA's command mode (19200 bit/s), and always after that "OK"; a probe comes
//    only after two 'R' frames, the last unanswered, at most two of them;
//  - an image changed while it was sent is never reported as sent: the transfer fails with the
//    change's message and sends no block that it read after the change;
//  - it ends within the worst case of its time-outs and retry counts.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"
#include "link.h"
#include "run_state.h"
#include "settings.h"
#include "support/captured_stdout.h"
#include "support/check.h"
#include "support/frames.h"
#include "support/fast_forward.h"
#include "support/fuzz_uart.h"
#include "support/input.h"
#include "support/messages.h"
#include "worst_case.h"

namespace {

fuzz::CapturedStdout* captured;

const std::vector<std::string> kMessages = {
    std::string("Testing COM port at ") + fuzz::kRate + " baud....\r",
    std::string("COM port set to ") + fuzz::kRate + " baud.             \n\n",
    "\n\nUnable to Re-establish communications with TA!\n\n",
    "\n\nUnable to establish reliable communications with TA!\n\n",
    "Unable to establish communications while in FLASH download mode!\n\n",
    "\nUnable to find reliable baudrate!\n",
    "ERROR - Command/Response out of sequence !!!!!\n\n",
    std::string("Sending ROM image, ") + fuzz::kNumber + " % complete....\r",
    "\n\nUnable to Re-establish communications with TA!\n",
    "****DOWNLOAD FAILED****\n\n",
    "Unable to find reliable baudrate!\n",
    "\n\nROM image successfully sent.\n\n",
    "Unable to reboot terminal adapter!\n\n",
    std::string("\n\nThe TA did not accept the block at location ") + fuzz::kNumber + " after " + fuzz::kNumber +
        " tries!\n",
    std::string("ROM image file [") + fuzz::kText + "] changed while it was read!\n\n",
};
enum : std::size_t { kProgress = 7, kSent = 11, kChanged = 14 };
constexpr int kFaults = 12;  // answers other than a prompt 'K', at most, per input

struct SentFrame {
  std::vector<std::uint8_t> bytes;
  std::uint64_t end_us;
};

std::uint32_t Big(const std::vector<std::uint8_t>& f, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | f[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  captured = new fuzz::CapturedStdout;
  fuzz::CalibrateFastForward();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t image_bytes = (static_cast<std::size_t>(in.Byte()) << 8 | in.Byte()) % 3100;
  const std::uint8_t fill = in.Byte();
  const short max_rate = static_cast<short>(1 + in.Number(10));
  std::vector<std::uint8_t> image(image_bytes);
  for (std::size_t i = 0; i < image_bytes; ++i) image[i] = static_cast<std::uint8_t>(fill * 31 + i * 13 + (i >> 8));

  const std::uint8_t change = in.Byte();

  // The image file: a header and the data, in a memory file that the program opens by a name.
  const int fd = memfd_create("fuzz-image", 0);
  std::vector<std::uint8_t> file(HEADER_SIZE, 0);
  file[0] = 'F';
  file[1] = 'W';
  file.insert(file.end(), image.begin(), image.end());
  fuzz::Check(fd >= 0 && write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()),
              "cannot make the image file");
  std::snprintf(Image_file, sizeof Image_file, "/proc/self/fd/%d", fd);
  captured->Take();
  ResetRun();  // before the image is opened: the reset forgets an open image file
  fuzz::Check(OpenImageFile() == TRUE && captured->Take().empty(), "the image file does not open");

  // The change, made to the file as the program sends the 'D' frame it names: its modification
  // time moves by whole seconds, so that it shows whatever the file system's clock tick.
  std::size_t data_frames = 0;
  bool changed = false;
  std::size_t change_frame = 0;  // the frame after which the file changed
  auto make_change = [&] {
    struct stat st {};
    bool done = fstat(fd, &st) == 0;
    const std::uint8_t byte = static_cast<std::uint8_t>(fill ^ 0xA5);
    if ((change & 3) == 1) {
      done = done && pwrite(fd, &byte, 1, st.st_size) == 1;
    } else if ((change & 3) == 2) {
      done = done && ftruncate(fd, st.st_size > HEADER_SIZE ? st.st_size - 1 : st.st_size) == 0;
    } else {
      done = done && pwrite(fd, &byte, 1, st.st_size > HEADER_SIZE ? HEADER_SIZE : 0) == 1;
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 1 + (change >> 5), st.st_mtim.tv_nsec}};
    fuzz::Check(done && futimens(fd, times) == 0, "cannot change the image file");
    changed = true;
  };

  fuzz::FuzzUart uart;
  fuzz::FrameCutter cutter;
  std::vector<SentFrame> frames;
  int faults = 0;
  uart.on_break = [&](bool on) {
    if (on) fuzz::Check(!cutter.Partial(), "a break in the middle of a frame");
  };
  // The AT probes after a doubtful reboot: "AT\r" between frames (no frame begins with 'A'),
  // answered "OK" unless the input says otherwise.
  std::string at_text;
  struct Probe {
    std::string text;
    std::uint64_t at_us;  // when its first character went
    std::uint16_t divisor;
    std::size_t after_frames;  // the frames sent before it
    bool ok;                   // answered "OK"
    bool clean;                // nothing else came or was on its way: the program sees just the answer
  };
  std::vector<Probe> probes;
  std::uint64_t probe_at = 0;
  uart.on_transmit = [&](std::uint8_t byte) {
    if (!cutter.Partial() && (byte == 'A' || !at_text.empty())) {
      if (at_text.empty()) probe_at = uart.Now();
      at_text += static_cast<char>(byte);
      if (byte != '\r' && at_text.size() < 8) return;
      const bool ok = (in.Empty() ? 0 : in.Byte()) < 0x80;
      probes.push_back({at_text, probe_at, uart.Divisor(), frames.size(), ok, uart.Idle()});
      if (ok) uart.Send({'\r', '\n', 'O', 'K', '\r', '\n'});
      at_text.clear();
      return;
    }
    if (!cutter.Add(byte)) return;
    const std::vector<std::uint8_t>& f = cutter.Frame();
    frames.push_back({f, uart.Now()});
    if (f[0] == 'D' && change >= 0x80 && !changed && data_frames++ == ((change >> 2) & 7u)) {
      make_change();
      change_frame = frames.size();
    }
    const std::uint16_t seq = fuzz::FrameSequence(f);
    auto reply = [&](char code, std::uint16_t s, std::uint64_t delay) {
      uart.Send({static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s), 0},
                {}, delay);
    };
    // Every recovery costs seconds of the program's time: answers below 0x80 accept the frame,
    // and after kFaults faults every answer does, so that an input runs in a fraction of a second.
    const std::uint8_t kind = in.Empty() ? 0 : in.Byte();
    if (kind < 0x80 || faults >= kFaults) {
      reply('K', seq, fuzz::FuzzUart::kCharUs);
      return;
    }
    ++faults;
    switch (kind & 7) {
      case 0:
      case 1:
      case 2:
      case 3:
        reply("KSEU"[kind & 3], seq, fuzz::FuzzUart::kCharUs);
        return;
      case 4:
        return;  // silence
      case 5: {
        std::vector<std::uint8_t> chars = in.Bytes(1 + ((kind >> 3) & 7));
        const std::uint8_t bad = in.Byte();
        std::vector<std::uint8_t> errors;
        for (std::size_t i = 0; i < chars.size(); ++i) errors.push_back((bad >> i) & 1 ? UART_LSR_FE : 0);
        uart.Send(chars, errors, fuzz::FuzzUart::kCharUs);
        return;
      }
      case 6:
        reply('K', static_cast<std::uint16_t>(seq + 1 + in.Byte()), fuzz::FuzzUart::kCharUs);
        return;
      default:
        reply('K', seq, 1 + static_cast<std::uint64_t>(in.Byte()) * 40000);
        return;
    }
  };

  platform::InstallBus(&uart);
  ResetSettings();
  comport = fuzz::FuzzUart::kBase;
  maxbaud = max_rate;
  captured->Take();
  const int found = FindBaudrate();
  const int sent = found ? DownloadROMData() : FALSE;
  const int rebooted = sent ? RebootTA() : FALSE;
  const std::string printed = captured->Take();
  platform::Uninstall();
  CloseImageFile();
  close(fd);

  // The frames.
  const std::size_t blocks = image_bytes / 1024 + 1;
  std::vector<std::uint8_t> test_pattern = {0x04, 0x00, 0x01, 0x02, 0x03, 0x04};
  for (int i = 0; i < 1024; ++i) test_pattern.push_back(static_cast<std::uint8_t>(i));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::vector<std::uint8_t>& f = frames[i].bytes;
    fuzz::CheckFrame(f);
    const std::vector<std::uint8_t> payload(f.begin() + 5, f.end() - 1);
    if (i > 0) {
      const std::vector<std::uint8_t>& prev = frames[i - 1].bytes;
      const auto next = static_cast<std::uint16_t>(fuzz::FrameSequence(prev) + 1);
      fuzz::Check(fuzz::FrameSequence(f) == next || f == prev, "a frame that is neither new nor a resend");
    } else {
      fuzz::Check(fuzz::FrameSequence(f) == 1, "the first frame is not numbered 1");
    }
    switch (f[0]) {
      case 'H':
      case 'R':
        fuzz::Check(payload.empty(), "data in an 'H' or 'R' frame");
        break;
      case 'B':
        fuzz::Check(payload.size() == 1 && payload[0] >= 1 && payload[0] <= max_rate, "a 'B' frame for no allowed rate");
        break;
      case 'T':
        fuzz::Check(payload == test_pattern, "a 'T' frame without the test pattern");
        break;
      case 'D': {
        fuzz::Check(payload.size() >= 6, "a 'D' frame without its block header");
        const std::uint32_t length = Big(f, 5, 2), location = Big(f, 7, 4);
        fuzz::Check(location % 1024 == 0 && location <= image_bytes, "a 'D' frame for location " + std::to_string(location));
        fuzz::Check(length == std::min<std::size_t>(1024, image_bytes - location) && payload.size() == length + 6 &&
                        std::equal(payload.begin() + 6, payload.end(), image.begin() + location),
                    "a 'D' frame that does not carry the block at " + std::to_string(location));
        break;
      }
      default:
        fuzz::Fail(std::string("a frame with the code ") + std::to_string(f[0]));
    }
  }

  // A reply 'K' with the frame's own number, read by the program after the frame went out.
  std::vector<std::pair<std::uint8_t, std::uint64_t>> good;
  for (const auto& r : uart.Read()) {
    if (!r.error) good.push_back({r.value, r.at_us});
  }
  auto answered = [&](const SentFrame& f, std::uint64_t before_us = UINT64_MAX) {
    const std::uint16_t seq = fuzz::FrameSequence(f.bytes);
    for (std::size_t i = 0; i + 3 < good.size(); ++i) {
      if (good[i].second > f.end_us && good[i + 3].second < before_us && good[i].first == 'K' &&
          good[i + 1].first == (seq >> 8) &&
          good[i + 2].first == (seq & 0xFF) && good[i + 3].first == 0) {
        return true;
      }
    }
    return false;
  };

  // What was printed.
  const std::vector<std::size_t> said = fuzz::Messages(printed, kMessages);
  std::size_t progress = 0, successes = 0;
  for (std::size_t m : said) {
    progress += m == kProgress;
    successes += m == kSent;
  }
  auto ends_with = [&printed](const std::string& tail) {
    return printed.size() >= tail.size() && printed.compare(printed.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (!found) {
    fuzz::Check(ends_with("\n\nUnable to establish reliable communications with TA!\n\n") ||
                    ends_with("\n\nUnable to Re-establish communications with TA!\n\n"),
                "the rate search failed without its message");
    fuzz::Check(progress == 0, "the transfer ran after a failed rate search");
  } else {
    fuzz::Check(progress == blocks || (!sent && progress <= blocks),
                std::to_string(progress) + " progress lines for " + std::to_string(blocks) + " blocks");
  }
  fuzz::Check(successes == (sent ? 1u : 0u), "\"ROM image successfully sent.\" does not agree with the result");
  std::size_t told_changed = 0;
  for (std::size_t m : said) told_changed += m == kChanged;
  if (changed) {
    fuzz::Check(!sent, "an image changed while it was sent reported as sent");
    // Only the block in flight may go on being sent: none read after the change.
    std::uint32_t in_flight = 0;
    for (std::size_t i = 0; i < change_frame; ++i) {
      if (frames[i].bytes[0] == 'D') in_flight = Big(frames[i].bytes, 7, 4);
    }
    for (std::size_t i = change_frame; i < frames.size(); ++i) {
      fuzz::Check(frames[i].bytes[0] != 'D' || Big(frames[i].bytes, 7, 4) == in_flight,
                  "a block read after the image changed was sent");
    }
  }
  fuzz::Check(told_changed == 0 || (changed && told_changed == 1 && ends_with("****DOWNLOAD FAILED****\n\n")),
              "the change's message without a change, or without the failure");
  if (found && !sent) {
    fuzz::Check(ends_with("****DOWNLOAD FAILED****\n\n") || ends_with("Unable to find reliable baudrate!\n"),
                "the transfer failed without its message");
  }
  if (sent) {
    for (std::size_t b = 0; b < blocks; ++b) {
      bool delivered = false;
      for (const SentFrame& f : frames) {
        delivered = delivered || (f.bytes[0] == 'D' && Big(f.bytes, 7, 4) == b * 1024 && answered(f));
      }
      fuzz::Check(delivered, "the block at " + std::to_string(b * 1024) + " was taken as delivered without its 'K'");
    }
    bool reboot_answered = false;
    for (const SentFrame& f : frames) reboot_answered = reboot_answered || (f.bytes[0] == 'R' && answered(f));
    // What a probe's answer shows the program is known when nothing else was on the line.
    bool maybe_ok = false, clean_ok = false;
    for (const Probe& p : probes) {
      maybe_ok = maybe_ok || p.ok || !p.clean;
      clean_ok = clean_ok || (p.ok && p.clean);
    }
    if (rebooted) fuzz::Check(reboot_answered || maybe_ok, "the reboot taken as done without its 'K' or \"OK\"");
    if (clean_ok) fuzz::Check(rebooted == TRUE, "a TA that answered \"OK\" in its command mode taken for not rebooted");
  }
  fuzz::Check(probes.size() <= 2, std::to_string(probes.size()) + " AT probes");
  for (const Probe& p : probes) {
    // The 'R' before it went unanswered until the first probe after it.
    std::uint64_t first_probe = p.at_us;
    for (const Probe& q : probes) {
      if (q.after_frames == p.after_frames) first_probe = std::min(first_probe, q.at_us);
    }
    std::size_t rs = 0;
    for (std::size_t i = 0; i < p.after_frames; ++i) rs += frames[i].bytes[0] == 'R';
    fuzz::Check(p.text == "AT\r" && p.divisor == 6 && sent && rs >= 2 && frames[p.after_frames - 1].bytes[0] == 'R' &&
                    !answered(frames[p.after_frames - 1], first_probe),
                "an AT probe \"" + fuzz::Shown(p.text) + "\" at divisor " + std::to_string(p.divisor) +
                    " after " + std::to_string(rs) + " 'R' frames");
    if (!rebooted) fuzz::Check(ends_with("Unable to reboot terminal adapter!\n\n"), "the reboot failed without its message");
  }

  const worst_case::Line line = {2e-6, 1.0};
  const double bound =
      worst_case::Run(line, image_bytes, max_rate, true) * 1e6 + static_cast<double>(uart.CharsSent());
  fuzz::Check(static_cast<double>(uart.Now()) <= bound, "took " + std::to_string(uart.Now()) + " us");
  return 0;
}
