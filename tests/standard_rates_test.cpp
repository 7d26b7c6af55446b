// The one table of standard rates and what each system's serial interface takes from it: the
// nearest rate that an interface names, and termios' speeds both ways.
#include <gtest/gtest.h>

#include <termios.h>

#include <cstdint>

#include "platform/linux/termios_speed.h"
#include "uart/rates.h"

namespace {

using platform::kStandardRates;
using platform::NearestStandardRate;
using platform::StandardRate;

TEST(StandardRates, EachInterfaceGetsTheNearestRateItNames) {
  const struct {
    std::uint16_t divisor;
    std::uint32_t termios, win32;
  } cases[] = {
      {384, 300, 300},       {12, 9600, 9600},     {1, 115200, 115200},
      {2304, 50, 110},       // 50 bit/s: no DCB rate is slower than 110
      {857, 134, 110},       // 134.4 bit/s
      // Named by one interface only; the other has two rates as near, and takes the slower.
      {64, 1800, 1200},      // 1800 exactly
      {8, 9600, 14400},      // 14400 exactly
      {7, 19200, 14400},     // 16457 bit/s
      {0, 50, 110},          // the latch's 0 divides by 65536
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.divisor);
    EXPECT_EQ(NearestStandardRate(c.divisor, &StandardRate::termios), c.termios);
    EXPECT_EQ(NearestStandardRate(c.divisor, &StandardRate::win32), c.win32);
  }
}

// Every rate that termios names has its speed, and the speed gives its divisor back.
TEST(TermiosSpeed, EveryStandardRateGoesThereAndBack) {
  for (const StandardRate& r : kStandardRates) {
    if (!r.termios) continue;
    SCOPED_TRACE(r.bits_per_second);
    const auto divisor = static_cast<std::uint16_t>(platform::kUartBaseRate / r.bits_per_second);
    const speed_t speed = platform::TermiosSpeedOfDivisor(divisor);
    EXPECT_NE(speed, static_cast<speed_t>(B0));
    EXPECT_EQ(platform::DivisorOfTermiosSpeed(speed), divisor);
  }
  EXPECT_EQ(platform::TermiosSpeedOfDivisor(6), static_cast<speed_t>(B19200));
  EXPECT_EQ(platform::DivisorOfTermiosSpeed(B0), 0);
  EXPECT_EQ(platform::DivisorOfTermiosSpeed(B230400), 0);  // faster than the UART goes
}

}  // namespace
