#include "support/fast_forward.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings.h"
#include "support/check.h"
#include "support/fuzz_uart.h"

// The program's own functions, as the linker's --wrap names them: DelayP(int),
// GetStrP(unsigned char*, int, int) and CmpStrP(const unsigned char*, int).
extern "C" {
void __real__Z6DelayPi(int delayval);
void __real__Z7GetStrPPhii(unsigned char* buffer, int retry, int maxchar);
int __real__Z7CmpStrPPKhi(const unsigned char* match, int retry);
void __wrap__Z6DelayPi(int delayval);
void __wrap__Z7GetStrPPhii(unsigned char* buffer, int retry, int maxchar);
int __wrap__Z7CmpStrPPKhi(const unsigned char* match, int retry);
}

namespace {

// Whether the waits are fast-forwarded, and what one poll unit that finds nothing costs, in
// accesses (0: the wait runs in full).
bool on = false;
std::uint64_t get_unit = 0;
std::uint64_t cmp_unit = 0;

// The most characters CmpStrP collects: a wait that kept this many ended with a full buffer.
constexpr std::size_t kCmpWindow = 256;

std::uint64_t Ceil(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// A wait of `budget` poll units that costs `unit` accesses each while nothing arrives and keeps at
// most `most` good characters; `run(b)` runs the program's function with the budget b.
template <typename Run>
void Wait(fuzz::FuzzUart& uart, int budget, std::uint64_t unit, std::size_t most, Run run) {
  auto left = static_cast<std::uint64_t>(budget);
  // The poll units before the next character is due find nothing; one at least is left to run.
  std::uint64_t idle = left - 1;
  if (uart.Queued() > 0) {
    const std::uint64_t due = uart.NextDue();
    idle = due > uart.Now() ? std::min(idle, (due - uart.Now() - 1) / unit) : 0;
  }
  uart.SkipIdleReads(idle * unit);
  left -= idle;

  // Then until every character sent is due (each poll unit lasts a unit at least), read (one a
  // poll), and a whole poll unit after that.
  std::uint64_t runs = 1;
  if (uart.Queued() > 0) {
    const std::uint64_t last = uart.LastDue();
    runs = (last > uart.Now() ? Ceil(last - uart.Now(), unit) : 0) + Ceil(uart.Queued(), unit) + 1;
  }
  if (runs >= left) {
    run(static_cast<int>(left));
    return;
  }
  const std::size_t before = uart.Read().size();
  run(static_cast<int>(runs));
  std::size_t kept = 0;
  for (std::size_t i = before; i < uart.Read().size(); ++i) kept += !uart.Read()[i].error;
  if (kept >= most) return;  // the buffer is full: the whole budget ends here too
  fuzz::Check(uart.Queued() == 0 && uart.LastBusy() + unit <= uart.Now(),
              "fast-forward: a wait ended its budget before the line went quiet");
  uart.SkipIdleReads((left - runs) * unit);
}

bool Off() {
  const char* off = std::getenv("FUZZ_FAST_FORWARD");
  return off != nullptr && std::strcmp(off, "0") == 0;
}

// The accesses that `call` makes on `uart`, or 0 when any of them was not a read of LSR that
// found nothing.
template <typename Call>
std::uint64_t IdleCost(fuzz::FuzzUart& uart, Call call) {
  const std::uint64_t from = uart.Now();
  call();
  return uart.LastBusy() > from ? 0 : uart.Now() - from;
}

// One unit's cost when a budget of two costs twice what a budget of one does; else 0.
std::uint64_t Unit(std::uint64_t one, std::uint64_t two, const char* what) {
  if (one > 0 && two == 2 * one) return one;
  std::fprintf(stderr, "fast-forward: %s's idle poll units do not cost alike (%llu, %llu): its waits run in full\n",
               what, static_cast<unsigned long long>(one), static_cast<unsigned long long>(two));
  return 0;
}

}  // namespace

namespace fuzz {

void CalibrateFastForward() {
  FuzzUart uart;
  platform::InstallBus(&uart);
  const unsigned short port = comport;
  comport = FuzzUart::kBase;
  unsigned char buffer[kCmpWindow + 1];
  static const unsigned char nothing[] = "\x01";
  const std::uint64_t g1 = IdleCost(uart, [&] { __real__Z7GetStrPPhii(buffer, 1, 1); });
  const std::uint64_t g2 = IdleCost(uart, [&] { __real__Z7GetStrPPhii(buffer, 2, 1); });
  const std::uint64_t c1 = IdleCost(uart, [&] { __real__Z7CmpStrPPKhi(nothing, 1); });
  const std::uint64_t c2 = IdleCost(uart, [&] { __real__Z7CmpStrPPKhi(nothing, 2); });
  comport = port;
  platform::Uninstall();
  on = !Off();
  get_unit = on ? Unit(g1, g2, "GetStrP") : 0;
  cmp_unit = on ? Unit(c1, c2, "CmpStrP") : 0;
}

}  // namespace fuzz

void __wrap__Z6DelayPi(int delayval) {
  fuzz::FuzzUart* uart = fuzz::FuzzUart::Current();
  if (uart == nullptr || !on || delayval <= 1) {
    __real__Z6DelayPi(delayval);
    return;
  }
  const std::uint64_t from = uart->Now();
  __real__Z6DelayPi(1);
  const std::uint64_t unit = uart->Now() - from;
  if (unit == 0 || uart->LastNotScratch() > from) {
    __real__Z6DelayPi(delayval - 1);
    return;
  }
  uart->SkipScratchWrites(unit * static_cast<std::uint64_t>(delayval - 1));
}

void __wrap__Z7GetStrPPhii(unsigned char* buffer, int retry, int maxchar) {
  fuzz::FuzzUart* uart = fuzz::FuzzUart::Current();
  if (uart == nullptr || get_unit == 0 || retry <= 1 || maxchar <= 0) {
    __real__Z7GetStrPPhii(buffer, retry, maxchar);
    return;
  }
  Wait(*uart, retry, get_unit, static_cast<std::size_t>(maxchar),
       [&](int budget) { __real__Z7GetStrPPhii(buffer, budget, maxchar); });
}

int __wrap__Z7CmpStrPPKhi(const unsigned char* match, int retry) {
  fuzz::FuzzUart* uart = fuzz::FuzzUart::Current();
  if (uart == nullptr || cmp_unit == 0 || retry <= 1) return __real__Z7CmpStrPPKhi(match, retry);
  int found = FALSE;
  Wait(*uart, retry, cmp_unit, kCmpWindow, [&](int budget) { found = __real__Z7CmpStrPPKhi(match, budget); });
  return found;
}
