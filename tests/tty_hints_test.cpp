// What the program advises after a device was refused, one case per errno, on a fake tree: the
// device's group and how to join it (or that this login has not picked it up), the programs that
// hold the device and how to keep ModemManager off it, and the ports there are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "attach.h"
#include "platform/linux/serial_ports.h"
#include "platform/linux/tty_hints.h"
#include "support/fake_tree.h"

namespace {

using Lines = std::vector<std::string>;

class Hints : public ::testing::Test {
 protected:
  void SetUp() override {
    // A USB adapter with its ids and serial number, and the device node it has in /dev.
    support::FakeTree::Usb usb;
    usb.serial = "A1B2";
    t.UsbAdapter(usb);
    t.File("/etc/passwd", "tester:x:" + std::to_string(geteuid()) + ":54321::/home/tester:/bin/sh\n");
  }

  // Makes /dev/ttyUSB0 belong to `gid` with `mode`; false when this user may not give it that group.
  bool Node(gid_t gid, mode_t mode) {
    const std::string node = t.root() + "/dev/ttyUSB0";
    return chown(node.c_str(), static_cast<uid_t>(-1), gid) == 0 && chmod(node.c_str(), mode) == 0;
  }

  platform::Advice AdviceFor(const std::string& path, int error) {
    return platform::RefusalAdvice({path + ": refused", error, path}, t.root());
  }
  // The lines of the advice for /dev/ttyUSB0; no port list follows them.
  Lines Advice(int error) {
    const platform::Advice advice = AdviceFor("/dev/ttyUSB0", error);
    EXPECT_FALSE(advice.list_ports) << error;
    return advice.lines;
  }

  support::FakeTree t;
};

// Groups this process is not in, for the device's group.
constexpr gid_t kDialout = 54322;

TEST_F(Hints, PermissionDeniedNamesTheGroupAndHowToJoinIt) {
  if (!Node(kDialout, 0660)) GTEST_SKIP() << "this user may not give a file another group";
  t.File("/etc/group", "root:x:0:\n\ndialout:x:54322:someone\n");
  EXPECT_EQ(Advice(EACCES),
            Lines{"/dev/ttyUSB0 belongs to group dialout: join it with 'sudo usermod -aG dialout tester', then log out "
                  "and back in"});
}

TEST_F(Hints, AMembershipThisLoginHasNotPickedUpYetNeedsANewLogin) {
  if (!Node(kDialout, 0660)) GTEST_SKIP() << "this user may not give a file another group";
  for (const char* group : {"dialout:x:54322:someone,tester\n", "dialout:x:54322:\n"}) {
    t.File("/etc/group", group);
    if (std::string(group).find("tester") == std::string::npos) {
      // Not listed, but the login's own group in /etc/passwd.
      t.File("/etc/passwd", "tester:x:" + std::to_string(geteuid()) + ":54322::/home/tester:/bin/sh\n");
    }
    EXPECT_EQ(Advice(EACCES), Lines{"tester is in group dialout, but this login is not yet: log out and back in (or "
                                    "start a shell with 'newgrp dialout')"})
        << group;
  }
}

TEST_F(Hints, AGroupThisProcessHasIsNotWhatKeepsTheDeviceClosed) {
  ASSERT_TRUE(Node(getegid(), 0660));
  t.File("/etc/group", "dialout:x:" + std::to_string(getegid()) + ":\n");
  EXPECT_EQ(Advice(EACCES), Lines{});
}

TEST_F(Hints, ADeviceOnlyItsOwnerMayOpenSaysSo) {
  ASSERT_TRUE(Node(getegid(), 0600));
  t.File("/etc/group", "dialout:x:" + std::to_string(getegid()) + ":\n");
  EXPECT_EQ(Advice(EPERM), Lines{"/dev/ttyUSB0 (mode 0600) lets only its owner open it: run as root, or give its group "
                                 "read and write access with a udev rule"});
}

TEST_F(Hints, InUseNamesTheHoldersAndKeepsModemManagerOffTheAdapter) {
  t.File("/proc/812/comm", "ModemManager\n");
  t.Link("/proc/812/fd/14", "/dev/ttyUSB0");
  t.File("/proc/900/comm", "monitor\n");
  t.Link("/proc/900/fd/3", "/dev/ttyUSB0");
  // The rule on a line of its own, as it goes into the rules file.
  EXPECT_EQ(Advice(EBUSY),
            (Lines{"/dev/ttyUSB0 is held by 812 (ModemManager), 900 (monitor)",
                   "ModemManager probes modems with AT commands and will answer for this TA. Keep it off this port "
                   "with this line in /etc/udev/rules.d/70-taburner-modem-manager.rules (the example of that name "
                   "says more):",
                   "  ACTION==\"add|change\", SUBSYSTEM==\"tty\", ENV{ID_SERIAL_SHORT}==\"A1B2\", "
                   "ENV{ID_MM_DEVICE_IGNORE}=\"1\"",
                   "then run 'sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=tty', or unplug "
                   "the adapter and plug it in again"}));
  // A port without a serial number is named by its kernel name.
  t.File("/dev/ttyS1", "");
  t.Link("/proc/812/fd/15", "/dev/ttyS1");
  const Lines on_com2 = AdviceFor("/dev/ttyS1", EBUSY).lines;
  ASSERT_EQ(on_com2.size(), 4u);
  EXPECT_EQ(on_com2[2],
            "  ACTION==\"add|change\", SUBSYSTEM==\"tty\", KERNEL==\"ttyS1\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
}

// Nobody is seen holding the device: what that means depends on whether every process was in sight
// (root) and on whether the device is a pseudo-terminal, which -LIST does not show and which keeps a
// program's exclusive flag after that program closed it or ended, for as long as its other side is open.
TEST_F(Hints, InUseWithNoHolderInSightSaysWhatIsTrueForThisUserAndThisDevice) {
  t.File("/proc/locks", "");
  t.File("/dev/pts/4", "");
  // tasim holds the other side of /dev/pts/4, socat that of another terminal.
  t.PtyMaster(600, "tasim", 3, 4);
  t.PtyMaster(601, "socat", 3, 5);
  const std::string kPtyRoot =
      "no process has /dev/pts/4 open or locked, yet its exclusive flag (TIOCEXCL) is set: the program that set it "
      "closed the device or ended without clearing it, and a pseudo-terminal keeps the flag for as long as its other "
      "side is open";
  const std::string kPtyUser =
      "no process that this user may look into has /dev/pts/4 open or locked; a pseudo-terminal also stays exclusive "
      "(TIOCEXCL) after the program that made it so closed it or ended, for as long as its other side is open";
  const std::string kOtherSide =
      "its other side is held by 600 (tasim): start that program again and use the pseudo-terminal it then makes";
  const struct {
    std::string device;
    bool root;
    Lines expected;
  } cases[] = {
      {"/dev/ttyUSB0", false,
       {"no process that this user may look into holds /dev/ttyUSB0; taburner -LIST run as root shows who does"}},
      {"/dev/ttyUSB0", true,
       {"no process has /dev/ttyUSB0 open or locked: its driver keeps it busy (another driver or the kernel may be "
        "using the port)"}},
      {"/dev/pts/4", true, {kPtyRoot, kOtherSide}},
      {"/dev/pts/4", false, {kPtyUser, kOtherSide}},
      {"/dev/pts/9", true,
       {"no process has /dev/pts/9 open or locked, yet its exclusive flag (TIOCEXCL) is set: the program that set it "
        "closed the device or ended without clearing it, and a pseudo-terminal keeps the flag for as long as its "
        "other side is open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device + (c.root ? " as root" : " as a user"));
    const platform::Advice advice =
        platform::RefusalAdvice({c.device + " is in use", EBUSY, c.device}, t.root(), c.root);
    EXPECT_EQ(advice.lines, c.expected);
    EXPECT_FALSE(advice.list_ports);
  }
}

TEST_F(Hints, NoSuchDeviceListsThePortsThereAre) {
  t.SysLink("/sys/devices/pnp0/00:01/driver", "bus/pnp/drivers/serial");
  t.SerialTty("/sys/devices/pnp0/00:01", "ttyS0", "0x3F8", "4");
  const Lines expected = {"the serial ports of this machine (taburner -LIST):",
                          "  /dev/ttyS0: I/O 0x3F8 (-COM1), UART 16550A, driver serial",
                          "  /dev/ttyUSB0: USB 1234:5678, serial \"A1B2\", driver usbserial_generic"};
  for (const int error : {ENOENT, ENODEV, ENXIO}) {
    const platform::Advice advice = AdviceFor("/dev/ttyUSB1", error);
    EXPECT_EQ(advice.lines, Lines{}) << error;
    EXPECT_TRUE(advice.list_ports) << error;
  }
  // No device found for a port at all: the ports there are, too.
  EXPECT_TRUE(platform::RefusalAdvice({"no serial device (/dev/ttyS*) at I/O address 0x2E8", 0, ""}, t.root()).list_ports);
  EXPECT_EQ(PortListAdvice(platform::PortEntries(t.root())), expected);
  support::FakeTree empty;
  empty.Dir("/sys/class/tty");
  EXPECT_EQ(PortListAdvice(platform::PortEntries(empty.root())),
            Lines{"this machine shows no serial ports: is the adapter plugged in?"});
}

TEST_F(Hints, OtherErrorsGetNoAdvice) {
  for (const int error : {EIO, ENOTTY, EINVAL, 0}) EXPECT_EQ(Advice(error), Lines{}) << error;
}

}  // namespace
