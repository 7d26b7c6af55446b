// The reply judge: one command carried through by SendTACmdWait against a UART whose far end
// answers each frame as the input says.
//
// Input: a mode byte (bit 0: wild replies), the sequence number before the command (2 bytes), the
// command and its data, the reply time-out, then one reply per attempt. A tidy reply (the default)
// is up to four characters, each with or without a line error, or a well-formed reply with a code
// and a sequence number; it arrives at once, so what the program must make of it is known exactly.
// A wild reply is up to twelve characters that arrive late or early, spilling into the next
// attempt. It checks:
//  - every attempt sends the same well-formed frame, the first with the next sequence number;
//  - tidy: each judgement follows the reply table, the attempts stop and go on as the codes say,
//    a bad reply is followed by the full pause, and the last judgement is what RP holds;
//  - wild: RP holds a code of the table, a reply code only with the four characters the program
//    last read, and no sequence number without a reply code;
//  - the result is FALSE exactly when an out-of-sequence message was printed, and then only for
//    a reply code whose number is not the one expected;
//  - it ends within the worst case of five attempts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "link.h"
#include "run_state.h"
#include "settings.h"
#include "support/captured_stdout.h"
#include "support/check.h"
#include "support/frames.h"
#include "support/fast_forward.h"
#include "support/fuzz_uart.h"
#include "support/input.h"
#include "worst_case.h"

namespace {

fuzz::CapturedStdout* captured;

const char kCodes[] = {'K', 'S', 'E', 'U'};
const char kCommands[] = {'H', 'B', 'T', 'D', 'R', 'P'};

bool IsReplyCode(std::uint8_t c) { return c == 'K' || c == 'S' || c == 'E' || c == 'U'; }

struct Judgement {
  char code;
  std::uint8_t seq[2];
};

// What a reply of these characters must be judged, from the table of reply codes: a complete reply
// is four good characters with a zero last.
Judgement Judge(const std::vector<std::uint8_t>& good) {
  if (good.size() == 4 && good[3] == 0) {
    if (IsReplyCode(good[0])) return {static_cast<char>(good[0]), {good[1], good[2]}};
    return {'#', {0, 0}};
  }
  if (good.empty() || good[0] == 0) return {'*', {0, 0}};
  return {'#', {0, 0}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  captured = new fuzz::CapturedStdout;
  fuzz::CalibrateFastForward();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const bool wild = in.Byte() & 1;
  const auto before = static_cast<unsigned short>(in.Byte() << 8 | in.Byte());
  const char cmd = kCommands[in.Number(sizeof kCommands)];
  std::vector<std::uint8_t> payload;
  if (cmd == 'B') payload = {in.Byte()};
  if (cmd == 'T' || cmd == 'D') {
    const std::size_t n = in.Number(8) == 0 ? 1030 : in.Number(40);
    const std::uint8_t seed = in.Byte();
    for (std::size_t i = 0; i < n; ++i) payload.push_back(static_cast<std::uint8_t>(seed + i * 7));
  }
  const int timeout = 2 + static_cast<int>(in.Number(14));

  fuzz::FuzzUart uart;
  fuzz::FrameCutter cutter;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::uint64_t> frame_end;
  std::vector<Judgement> expected;  // tidy replies: the judgement of each attempt
  uart.on_transmit = [&](std::uint8_t byte) {
    if (!cutter.Add(byte)) return;
    frames.push_back(cutter.Frame());
    frame_end.push_back(uart.Now());
    std::vector<std::uint8_t> chars, errors, good;
    const std::uint8_t kind = in.Byte();
    if (wild) {
      const std::size_t n = kind % 13;
      chars = in.Bytes(n);
      errors = in.Bytes(chars.size());
      for (auto& e : errors) e = (e & 0x80) ? e : 0;  // most characters come clean
      uart.Send(chars, errors, 1 + static_cast<std::uint64_t>(in.Byte()) * static_cast<std::uint64_t>(timeout) * 8);
      return;
    }
    if ((kind & 7) < 5) {
      chars = in.Bytes(kind & 7);
      const std::uint8_t bad = in.Byte();
      for (std::size_t i = 0; i < chars.size(); ++i) {
        errors.push_back((bad >> i) & 1 ? UART_LSR_FE : 0);
        if (!errors.back()) good.push_back(chars[i]);
      }
    } else {
      const std::uint16_t seq = static_cast<std::uint16_t>(fuzz::FrameSequence(cutter.Frame()) + ((kind & 8) ? in.Byte() : 0));
      const char code = (kind & 7) == 5 ? kCodes[(kind >> 4) & 3] : (kind & 7) == 6 ? 'S' : 'K';
      chars = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0};
      good = chars;
    }
    expected.push_back(Judge(good));
    uart.Send(chars, errors);
  };

  platform::InstallBus(&uart);
  ResetSettings();
  ResetRun();
  comport = fuzz::FuzzUart::kBase;
  sequence = before;
  captured->Take();
  const int result = SendTACmdWait(cmd, payload.empty() ? nullptr : payload.data(), static_cast<int>(payload.size()), timeout);
  const std::string printed = captured->Take();
  platform::Uninstall();

  // The frames.
  fuzz::Check(!frames.empty() && frames.size() <= 5, std::to_string(frames.size()) + " attempts");
  fuzz::Check(!cutter.Partial(), "a frame left unfinished");
  fuzz::Check(sequence == static_cast<unsigned short>(before + 1), "the sequence number did not advance by one");
  const std::vector<std::uint8_t>& first = frames.front();
  fuzz::CheckFrame(first);
  fuzz::Check(first[0] == static_cast<std::uint8_t>(cmd) && fuzz::FrameSequence(first) == sequence &&
                  first.size() == payload.size() + 6 &&
                  std::equal(payload.begin(), payload.end(), first.begin() + 5),
              "the frame does not carry the command, its number and its data");
  for (const auto& f : frames) fuzz::Check(f == first, "a resend differs from the frame it repeats");

  // The judgement.
  const char code = RP.Response;
  fuzz::Check(IsReplyCode(static_cast<std::uint8_t>(code)) || code == '#' || code == '*',
              std::string("RP.Response ") + std::to_string(code));
  fuzz::Check(RP.Terminator == 0, "RP.Terminator is not zero");
  if (!IsReplyCode(static_cast<std::uint8_t>(code))) {
    fuzz::Check(RP.Sequence[0] == 0 && RP.Sequence[1] == 0, "a sequence number without a reply code");
  }
  if (!wild) {
    fuzz::Check(expected.size() == frames.size(), "a reply went unanswered by the script");
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
      fuzz::Check(expected[i].code == 'S' || expected[i].code == '#',
                  std::string("another attempt after '") + expected[i].code + "'");
      const std::uint64_t gap = frame_end[i + 1] - frame_end[i];
      if (expected[i].code == '#') fuzz::Check(gap >= 1500000, "no full pause after a bad reply");
      if (expected[i].code == 'S') fuzz::Check(gap < 1500000, "a pause after 'S'");
    }
    const Judgement& last = expected.back();
    fuzz::Check(frames.size() == 5 || (last.code != 'S' && last.code != '#'),
                std::string("no further attempt after '") + last.code + "'");
    fuzz::Check(code == last.code && RP.Sequence[0] == last.seq[0] && RP.Sequence[1] == last.seq[1],
                std::string("judged '") + code + "', the reply was '" + last.code + "'");
  } else if (IsReplyCode(static_cast<std::uint8_t>(code))) {
    std::vector<std::uint8_t> good;
    for (const auto& r : uart.Read()) {
      if (r.at_us > frame_end.back() && !r.error) good.push_back(r.value);
    }
    fuzz::Check(good.size() >= 4, "a reply code with fewer than four characters read");
    const std::vector<std::uint8_t> tail(good.end() - 4, good.end());
    fuzz::Check(tail[0] == static_cast<std::uint8_t>(code) && tail[1] == RP.Sequence[0] &&
                    tail[2] == RP.Sequence[1] && tail[3] == 0,
                "the reply code is not in the last four characters read");
  }

  // The result and the sequence check.
  const auto rpseq = static_cast<unsigned short>(RP.Sequence[0] << 8 | RP.Sequence[1]);
  const auto wanted = static_cast<unsigned short>(cmd == 'P' ? sequence - 1 : sequence);
  const bool mismatch = IsReplyCode(static_cast<std::uint8_t>(code)) && rpseq != wanted;
  fuzz::Check((result == FALSE) == mismatch, "the result does not follow the sequence check");
  const std::string message = cmd == 'P' ? "ERROR - Previous command out of sequence !!!!!\n\n"
                                         : "ERROR - Command/Response out of sequence !!!!!\n\n";
  fuzz::Check(printed == (mismatch ? message : ""), "printed " + fuzz::Shown(printed));

  const worst_case::Line line = {2e-6, 1.0};
  const double bound = worst_case::Exchange(line, static_cast<int>(payload.size()), timeout) * 1e6 +
                       static_cast<double>(uart.CharsSent());
  fuzz::Check(static_cast<double>(uart.Now()) <= bound, "took " + std::to_string(uart.Now()) + " us");
  return 0;
}
