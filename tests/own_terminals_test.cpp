// The terminals that are never the TA's line, told by device number on a fake /proc and sysfs:
// the controlling terminal (from /proc/self/stat) and the console (/sys/class/tty/console/active).
// No device is opened, real or fake.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <string>

#include "support/fake_tree.h"
#include "platform/linux/own_terminals.h"

namespace {

const std::string kControlling = "the controlling terminal of this program";
const std::string kConsole = "the system console";

// /proc/self/stat as the kernel writes it, with `tty_nr` as field 7 and a command name that holds
// spaces and parentheses of its own.
std::string Stat(long tty_nr) {
  return "4711 (a (b) c) S 1 4711 4711 " + std::to_string(tty_nr) + " 4711 4194560 0 0 0 0 0 0 0 0 20 0 1 0\n";
}

// The kernel's tty_nr for a device: minor bits 0-7 and 20-31, major bits 8-19.
long TtyNr(unsigned maj, unsigned min) { return static_cast<long>((min & 0xFF) | (maj << 8) | ((min & ~0xFFu) << 12)); }

TEST(OwnTerminals, TheControllingTerminalAndTheConsoleByDeviceNumber) {
  support::FakeTree t;
  t.File("/proc/self/stat", Stat(TtyNr(136, 300)));
  t.File("/sys/class/tty/console/active", "tty0 ttyS0\n");
  t.File("/sys/class/tty/ttyS0/dev", "4:64\n");
  t.File("/sys/class/tty/tty0/dev", "4:0\n");
  t.File("/sys/class/tty/ttyS1/dev", "4:65\n");
  const struct {
    const char* name;
    dev_t device;
    std::string is;
  } cases[] = {
      {"/dev/tty", makedev(5, 0), kControlling},
      {"/dev/console", makedev(5, 1), kConsole},
      {"/dev/ptmx", makedev(5, 2), ""},
      {"the controlling pseudo-terminal, a minor past 255", makedev(136, 300), kControlling},
      {"another pseudo-terminal", makedev(136, 44), ""},
      {"the console's serial port", makedev(4, 64), kConsole},
      {"the console's virtual terminal", makedev(4, 0), kConsole},
      {"another serial port", makedev(4, 65), ""},
      {"a USB adapter", makedev(188, 0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::OwnTerminal(c.device, t.root()), c.is);
  }
  EXPECT_EQ(platform::ConsoleNames(t.root()), (std::vector<std::string>{"tty0", "ttyS0"}));
}

TEST(OwnTerminals, WithoutAControllingTerminalOrAConsoleOnlyTheirOwnNodesAreRefused) {
  support::FakeTree t;
  t.File("/proc/self/stat", Stat(0));  // a daemon: no controlling terminal
  EXPECT_EQ(platform::OwnTerminal(makedev(5, 0), t.root()), kControlling);
  EXPECT_EQ(platform::OwnTerminal(makedev(5, 1), t.root()), kConsole);
  EXPECT_EQ(platform::OwnTerminal(makedev(0, 0), t.root()), "");
  EXPECT_EQ(platform::OwnTerminal(makedev(4, 64), t.root()), "");
  EXPECT_TRUE(platform::ConsoleNames(t.root()).empty());
}

}  // namespace
