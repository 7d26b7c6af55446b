// Finding the serial device at an I/O address, on a fake sysfs tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/linux/sysfs.h"
#include "support/temp_dir.h"

namespace {

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Make("tty_sysfs"));
    root_ = dir_.dir();
    mkdir((root_ + "/sys").c_str(), 0755);
    mkdir((root_ + "/sys/class").c_str(), 0755);
    mkdir((root_ + "/sys/class/tty").c_str(), 0755);
    // readdir gives no order: ttyS10 shares ttyS1's address and must not win over it.
    Port("ttyS10", "0x2F8\n");
    Port("ttyS0", "0x3F8\n");
    Port("ttyS1", "0x2F8\n");
    Port("ttyS2", "0x0\n");
    Port("ttyS3", "");
    Port("ttySAC0", "0x3E8\n");   // not a ttyS<number>
    Port("ttyUSB0", "0x2E8\n");   // not a ttyS at all
  }
  void Port(const std::string& name, const std::string& port) {
    const std::string dir = root_ + "/sys/class/tty/" + name;
    mkdir(dir.c_str(), 0755);
    if (!port.empty()) std::ofstream(dir + "/port") << port;
  }

  support::TempDir dir_;
  std::string root_;
};

TEST_F(FakeSysfs, FindsTheLowestNumberedTtySAtTheAddress) {
  const struct {
    unsigned short base;
    const char* device;
  } cases[] = {{0x3F8, "/dev/ttyS0"}, {0x2F8, "/dev/ttyS1"}};
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(platform::FindSerialDevice(c.base, why, root_), c.device) << std::hex << c.base;
  }
}

TEST_F(FakeSysfs, SaysWhyNothingAnswersAtAnAddress) {
  // 0x3E8 and 0x2E8 exist only on devices that are not ttyS ports; 0 only where there is no port.
  const struct {
    unsigned short base;
    const char* why;
  } cases[] = {{0x3E8, "no serial device (/dev/ttyS*) at I/O address 0x3E8"},
               {0x2E8, "no serial device (/dev/ttyS*) at I/O address 0x2E8"},
               {0x0, "no serial device (/dev/ttyS*) at I/O address 0x0"}};
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(platform::FindSerialDevice(c.base, why, root_), "") << std::hex << c.base;
    EXPECT_EQ(why, c.why);
  }
  std::string why;
  EXPECT_EQ(platform::FindSerialDevice(0x3F8, why, root_ + "/missing"), "");
  EXPECT_EQ(why, "cannot read " + root_ + "/missing/sys/class/tty: No such file or directory");
}

// The console is a ttyS too: a port whose driver found no UART (type 0) is refused by its type,
// read from the same tree, under /sys/dev/char/MAJOR:MINOR.
TEST_F(FakeSysfs, APortWithoutAUartIsKnownByItsTypeUnderTheSameRoot) {
  const struct {
    unsigned minor;
    const char* type;  // nullptr: no type attribute at all (not a serial-core port)
    bool no_uart;
  } cases[] = {{64, "0\n", true}, {65, "4\n", false}, {66, nullptr, false}, {67, "\n", false}};
  mkdir((root_ + "/sys/dev").c_str(), 0755);
  mkdir((root_ + "/sys/dev/char").c_str(), 0755);
  for (const auto& c : cases) {
    const std::string dir = root_ + "/sys/dev/char/4:" + std::to_string(c.minor);
    mkdir(dir.c_str(), 0755);
    if (c.type != nullptr) std::ofstream(dir + "/type") << c.type;
    EXPECT_EQ(platform::DriverFoundNoUart(makedev(4, c.minor), root_), c.no_uart) << c.minor;
  }
}

}  // namespace
