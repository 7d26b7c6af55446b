// The Windows side of the platform, where it does not need a port: the path that CreateFile opens
// for a name, the DCB rate for a divisor, the number in a port's name, and the advice after each
// kind of refusal. Run under wine with the rest of the Windows tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows/com_line.h"
#include "platform/windows/com_port.h"
#include "platform/windows/com_ports.h"

namespace {

TEST(ComPortPath, EveryComNameGoesThroughTheDevicePrefixAndAPathStaysAsGiven) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM1", "\\\\.\\COM1"},       {"COM12", "\\\\.\\COM12"},         {"com3:", "\\\\.\\com3"},
      {"CNCA0", "\\\\.\\CNCA0"},     {"\\\\.\\COM12", "\\\\.\\COM12"},  {"\\\\?\\usb#vid", "\\\\?\\usb#vid"},
      {"//./COM4", "//./COM4"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ComPortPath(c.name), c.path) << c.name;
}

TEST(ComRateOfDivisor, AStandardDivisorGivesItsRateAndAnyOtherTheNearestStandardOne) {
  const struct {
    std::uint16_t divisor;
    unsigned long rate;
  } cases[] = {
      {2304, 110},  // 50 bit/s: no DCB rate is slower than 110
      {384, 300},   {192, 600},    {96, 1200},    {48, 2400},   {24, 4800}, {12, 9600},
      {6, 19200},   {3, 38400},    {2, 57600},    {1, 115200},
      {8, 14400},   // 14400 exactly
      {7, 14400},   // 16457 bit/s: nearer 14400 than 19200
      {5, 19200},   // 23040 bit/s
      {0, 110},     // the latch's 0 divides by 65536
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ComRateOfDivisor(c.divisor), c.rate) << c.divisor;
}

TEST(ComNumberOfName, OnlyComAndItsDigitsMakeANumber) {
  const struct {
    const char* name;
    unsigned number;
  } cases[] = {
      {"COM1", 1}, {"com12", 12}, {"COM256", 256}, {"COM", 0}, {"COMX", 0}, {"COM1A", 0},
      {"CNCA0", 0}, {"LPT1", 0},   {"COM1234", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ComNumberOfName(c.name), c.number) << c.name;
}

TEST(OsAdvice, EachKindOfRefusalGetsItsOwnAdvice) {
  const struct {
    DWORD kind;
    const char* mentions;  // in the first line; null for no line
    bool list_ports;
  } cases[] = {
      {ERROR_ACCESS_DENIED, "one program at a time open a port: close the one that holds COM7", false},
      {ERROR_FILE_NOT_FOUND, "Ports (COM & LPT)", true},
      {ERROR_INVALID_FUNCTION, nullptr, true},
      {ERROR_INVALID_PARAMETER, "the driver of COM7 refused the settings", false},
      {ERROR_GEN_FAILURE, nullptr, false},
  };
  for (const auto& c : cases) {
    platform::Refusal refusal;
    refusal.reason = "COM7: refused";
    refusal.error = static_cast<int>(c.kind);
    refusal.path = "COM7";
    const platform::Advice advice = platform::OsAdvice(refusal);
    EXPECT_EQ(advice.list_ports, c.list_ports) << c.kind;
    if (c.mentions == nullptr) {
      EXPECT_TRUE(advice.lines.empty()) << c.kind;
    } else {
      ASSERT_EQ(advice.lines.size(), 1u) << c.kind;
      EXPECT_NE(advice.lines[0].find(c.mentions), std::string::npos) << advice.lines[0];
    }
  }
}

// A name that no port has is refused as not there, and nothing is left open.
TEST(OsTakeDevice, APortThatIsNotThereIsRefusedWithItsKind) {
  platform::Refusal refusal;
  EXPECT_EQ(platform::OsTakeDevice("COM250", nullptr, refusal), nullptr);
  EXPECT_EQ(refusal.reason, "COM250: there is no such port");
  EXPECT_EQ(refusal.error, static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(refusal.path, "COM250");
}

}  // namespace
