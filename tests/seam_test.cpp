// The platform seam on its own: a refusal comes back as a record and nothing is printed, and the
// tap sees exactly the accesses to the UART's eight registers, whichever backend answers them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "seam/port.h"
#include "uart/uart.h"
#include "uart/uart_model.h"
#include "support/recording.h"

namespace {

// What the tap saw, one entry per access: offset, direction, value.
struct Seen {
  unsigned offset;
  bool write;
  std::uint8_t value;
  bool operator==(const Seen& o) const { return offset == o.offset && write == o.write && value == o.value; }
};

class RecordingTap : public platform::Tap {
 public:
  void Read(unsigned offset, std::uint8_t value) override { seen.push_back({offset, false, value}); }
  void Wrote(unsigned offset, std::uint8_t value) override { seen.push_back({offset, true, value}); }
  void Stall(std::uint64_t) override { ++stalls; }
  std::vector<Seen> seen;
  int stalls = 0;
};

class Seam : public ::testing::Test {
 protected:
  void SetUp() override { platform::Uninstall(); }
  void TearDown() override {
    platform::InstallTap(nullptr);
    platform::Uninstall();
  }
};

TEST_F(Seam, ARefusalComesBackAsARecordAndNothingIsPrinted) {
  const struct {
    const char* path;
    std::string reason;
    int error;
  } cases[] = {
      {"/nonexistent-seam-test", "/nonexistent-seam-test: No such file or directory", ENOENT},
      {"/dev/null", "/dev/null is not a serial device", ENOTTY},
      {"/tmp", "/tmp is not a serial device", ENOTTY},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const platform::Refusal refusal = PortAttach(0x2F8, c.path, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.path;
    EXPECT_TRUE(refusal.Refused()) << c.path;
    EXPECT_EQ(refusal.reason, c.reason);
    EXPECT_EQ(refusal.error, c.error) << c.path;
    EXPECT_EQ(refusal.path, c.path);
    // The refused port reads as an empty bus, and says nothing of itself for the trace.
    for (unsigned offset = 0; offset < UART_REGISTERS; offset++) {
      EXPECT_EQ(PortIn(static_cast<unsigned short>(0x2F8 + offset)), 0xFF) << c.path << " +" << offset;
    }
    EXPECT_EQ(PortAbout(), "") << c.path;
    PortDetach();
  }
}

TEST_F(Seam, AnInstalledBackendIsKeptAndNeverRefused) {
  platform::InstallEmptyBus();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(PortAttach(0x2F8, "/nonexistent-seam-test", false).Refused());
  EXPECT_FALSE(PortAttach(0x2F8, "", true).Refused());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(PortIn(0x2F8 + UART_SCR), 0xFF);
  EXPECT_EQ(PortAbout(), "");
  EXPECT_EQ(platform::InstalledModel(), nullptr);

  platform::UartModel uart;
  platform::InstallModel(&uart);
  EXPECT_FALSE(PortAttach(0x2F8, "", false).Refused());
  EXPECT_EQ(platform::InstalledModel(), &uart);
  PortOut(0x2F8 + UART_SCR, 0x5A);
  EXPECT_EQ(PortIn(0x2F8 + UART_SCR), 0x5A);
  EXPECT_EQ(PortIn(0x3F8 + UART_SCR), 0xFF);  // the model answers at its own eight addresses only
}

TEST_F(Seam, TheTapSeesTheEightRegistersWhicheverBackendAnswers) {
  support::RecordingPort bus;
  bus.SetValue(0x2F8 + UART_LSR, 0x60);
  platform::UartModel uart;
  uart.Write(UART_SCR, 0x33);

  const struct {
    const char* backend;
    bool model;
    std::uint8_t lsr;  // what a read of LSR gives
    std::uint8_t scr;  // what a read of SCR gives after the write of 0xA5
  } cases[] = {
      {"bus", false, 0x60, 0xA5},
      {"model", true, UART_LSR_THRE | UART_LSR_TEMT, 0xA5},
  };
  for (const auto& c : cases) {
    if (c.model) {
      platform::InstallModel(&uart);
    } else {
      platform::InstallBus(&bus);
    }
    ASSERT_FALSE(PortAttach(0x2F8, "", false).Refused());
    RecordingTap tap;
    PortIn(0x2F8 + UART_LSR);  // before the tap: not seen
    platform::InstallTap(&tap);
    EXPECT_EQ(PortIn(0x2F8 + UART_LSR), c.lsr) << c.backend;
    PortOut(0x2F8 + UART_SCR, 0xA5);
    EXPECT_EQ(PortIn(0x2F8 + UART_SCR), c.scr) << c.backend;
    PortOut(0x2F8 + UART_REGISTERS, 0x11);  // the next UART's address: not this UART's register
    PortIn(0x2F8 - 1);
    platform::InstallTap(nullptr);
    PortIn(0x2F8 + UART_LSR);  // after the tap: not seen
    const std::vector<Seen> expected = {
        {UART_LSR, false, c.lsr}, {UART_SCR, true, 0xA5}, {UART_SCR, false, c.scr}};
    EXPECT_EQ(tap.seen, expected) << c.backend;
    EXPECT_EQ(tap.stalls, 0) << c.backend;
  }
}

}  // namespace
