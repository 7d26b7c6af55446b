// The port list (-LIST) on a fake sysfs, /dev and /proc tree: a standard COM port behind the serial
// core's port layer, a placeholder ttyS with no UART, a PCI card's port at a non-standard base, a USB
// adapter with a by-id link, a console that is no port, and ports held by other processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attach.h"
#include "platform/linux/serial_ports.h"
#include "support/fake_tree.h"

namespace {

class SerialPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM1 on the motherboard: pnp device (driver "serial") > serial-core controller and port
    // (subsystem serial-base, drivers "ctrl" and "port") > the tty.
    const std::string pnp = "/sys/devices/pnp0/00:01";
    t.SysLink(pnp + "/driver", "bus/pnp/drivers/serial");
    t.SysLink(pnp + "/00:01:0/subsystem", "bus/serial-base");
    t.SysLink(pnp + "/00:01:0/driver", "bus/serial-base/drivers/ctrl");
    const std::string com1 = pnp + "/00:01:0/00:01:0.0";
    t.SysLink(com1 + "/subsystem", "bus/serial-base");
    t.SysLink(com1 + "/driver", "bus/serial-base/drivers/port");
    t.SerialTty(com1, "ttyS0", "0x3F8", "4");

    // A placeholder the legacy driver registered at COM2's address and found empty.
    const std::string legacy = "/sys/devices/platform/serial8250";
    t.SysLink(legacy + "/driver", "bus/platform/drivers/serial8250");
    t.SerialTty(legacy, "ttyS1", "0x2F8", "0");

    // A PCI card's port at a base no -COM names.
    const std::string pci = "/sys/devices/pci0000:00/0000:00:1c.0/0000:03:00.0";
    t.SysLink(pci + "/driver", "bus/pci/drivers/serial");
    t.SerialTty(pci, "ttyS10", "0xE000", "4");

    // A USB adapter with its names and a latency timer.
    support::FakeTree::Usb usb;
    usb.manufacturer = "Maker";
    usb.product = "Cable";
    usb.serial = "A1";
    usb.latency_timer = "16";
    t.UsbAdapter(usb);

    // A virtual console: in the tty class, but no device behind it.
    t.File("/sys/devices/virtual/tty/tty1/dev", "4:1\n");
    t.SysLink("/sys/class/tty/tty1", "devices/virtual/tty/tty1");

    for (const char* node : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS10", "/dev/tty1"}) t.File(node, "");
    t.Link("/dev/serial/by-id/usb-Maker_Cable_A1-if00-port0", "../../ttyUSB0");

    // A getty holds COM1 with a flock (a second process waits for it); a monitor has the adapter
    // open without a lock.
    t.File("/proc/locks", "1: FLOCK  ADVISORY  WRITE 4242 " + t.LockId("/dev/ttyS0") +
                              " 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 999 " + t.LockId("/dev/ttyS0") +
                              " 0 EOF\n2: POSIX  ADVISORY  WRITE 55 00:00:1 0 EOF\n");
    t.File("/proc/4242/comm", "getty\n");
    t.File("/proc/999/comm", "waiter\n");
    t.File("/proc/777/comm", "monitor\n");
    t.Link("/proc/777/fd/5", "/dev/ttyUSB0");
    t.Link("/proc/777/fd/6", "/dev/null");
  }

  support::FakeTree t;
};

TEST_F(SerialPortsTest, EachPortGetsOneLineInNameOrder) {
  EXPECT_EQ(PortListText(platform::PortEntries(t.root())),
            "/dev/ttyS0: I/O 0x3F8 (-COM1), UART 16550A, driver serial, held by 4242 (getty)\n"
            "/dev/ttyS1: I/O 0x2F8 (-COM2), no UART (a placeholder the driver found empty), driver serial8250\n"
            "/dev/ttyS10: I/O 0xE000 (-IOE000), UART 16550A, driver serial\n"
            "/dev/ttyUSB0: USB 1234:5678, manufacturer \"Maker\", product \"Cable\", serial \"A1\", driver "
            "usbserial_generic, latency_timer 16 ms, /dev/serial/by-id/usb-Maker_Cable_A1-if00-port0, held by 777 "
            "(monitor)\n");
}

TEST_F(SerialPortsTest, TheConsolePortIsMarked) {
  t.File("/sys/class/tty/console/active", "tty1 ttyS10\n");
  EXPECT_EQ(platform::PortFacts(platform::DescribeSerialPort("/dev/ttyS10", t.root())),
            (std::vector<std::string>{"UART 16550A", "driver serial", "the system console: taburner does not use it"}));
  EXPECT_FALSE(platform::DescribeSerialPort("/dev/ttyS0", t.root()).console);
}

TEST_F(SerialPortsTest, APortIsDescribedByItsByIdLinkAsByItsName) {
  const platform::SerialPort p = platform::DescribeSerialPort("/dev/serial/by-id/usb-Maker_Cable_A1-if00-port0", t.root());
  EXPECT_EQ(p.device, "/dev/ttyUSB0");
  EXPECT_EQ(p.usb_id, "1234:5678");
  EXPECT_EQ(p.driver, "usbserial_generic");
  ASSERT_EQ(p.holders.size(), 1u);
  EXPECT_EQ(p.holders[0].pid, 777);
  EXPECT_EQ(p.holders[0].name, "monitor");
}

TEST_F(SerialPortsTest, HoldersComeFromLocksByInodeAndFromOpenDescriptors) {
  const auto com1 = platform::PortHolders("/dev/ttyS0", t.root());
  ASSERT_EQ(com1.size(), 1u);  // the waiter holds nothing yet
  EXPECT_EQ(com1[0].pid, 4242);
  EXPECT_TRUE(platform::PortHolders("/dev/ttyS1", t.root()).empty());
  // A second process with COM1 open as well: both, each once, by PID.
  t.File("/proc/31/comm", "modem-manager\n");
  t.Link("/proc/31/fd/9", "/dev/ttyS0");
  t.Link("/proc/4242/fd/0", "/dev/ttyS0");
  const auto both = platform::PortHolders("/dev/ttyS0", t.root());
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].pid, 31);
  EXPECT_EQ(both[0].name, "modem-manager");
  EXPECT_EQ(both[1].pid, 4242);
}

// /proc/locks gives an open file description lock the pid -1, and a lock outlives the process that
// took it when a child kept the descriptor: neither may show as "-1 ()" or "812 ()".
TEST_F(SerialPortsTest, HoldersWithoutAProcessNameAreShownForWhatTheyAre) {
  const struct {
    const char* locks;         // the lock on COM2 in /proc/locks
    const char* open_by;       // a process that has COM2 open, or nullptr
    const char* held_by;       // what -LIST and the advice say
  } cases[] = {
      {"OFDLCK ADVISORY  WRITE -1", nullptr, "a process that holds an open file description lock"},
      {"OFDLCK ADVISORY  WRITE -1", "/proc/600", "600 (tasim)"},
      {"FLOCK  ADVISORY  WRITE 812", nullptr, "812"},
      {"FLOCK  ADVISORY  WRITE 812", "/proc/600", "600 (tasim), 812"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locks);
    support::FakeTree tree;
    tree.File("/dev/ttyS1", "");
    tree.File("/proc/locks", std::string("3: ") + c.locks + " " + tree.LockId("/dev/ttyS1") + " 0 EOF\n");
    if (c.open_by != nullptr) {
      tree.File(std::string(c.open_by) + "/comm", "tasim\n");
      tree.Link(std::string(c.open_by) + "/fd/3", "/dev/ttyS1");
    }
    EXPECT_EQ(platform::HoldersText(platform::PortHolders("/dev/ttyS1", tree.root())), c.held_by);
  }
}

// A pseudo-terminal's other side is /dev/ptmx, whose descriptor tells the number of its terminal.
TEST_F(SerialPortsTest, APseudoTerminalsOtherSideIsFoundByItsNumber) {
  t.PtyMaster(600, "tasim", 3, 4);
  t.PtyMaster(601, "socat", 7, 14, "/dev/pts/ptmx");
  t.File("/dev/pts/4", "");
  t.File("/dev/pts/14", "");
  EXPECT_TRUE(platform::IsPseudoTerminal("/dev/pts/4"));
  EXPECT_FALSE(platform::IsPseudoTerminal("/dev/pts/ptmx"));
  EXPECT_FALSE(platform::IsPseudoTerminal("/dev/ttyS0"));
  EXPECT_EQ(platform::HoldersText(platform::DescribeSerialPort("/dev/pts/4", t.root()).other_side), "600 (tasim)");
  EXPECT_EQ(platform::HoldersText(platform::DescribeSerialPort("/dev/pts/14", t.root()).other_side), "601 (socat)");
  EXPECT_TRUE(platform::DescribeSerialPort("/dev/pts/1", t.root()).other_side.empty());
  EXPECT_TRUE(platform::DescribeSerialPort("/dev/ttyS0", t.root()).other_side.empty());
}

TEST(SerialPortsEmpty, AMachineWithoutPortsSaysSo) {
  support::FakeTree t;
  t.Dir("/sys/class/tty");
  EXPECT_EQ(PortListText(platform::PortEntries(t.root())), "no serial ports in /sys/class/tty\n");
}

TEST(SerialPortsArmBoard, MemoryMappedUartsByTheirKernelNames) {
  // A board's own UARTs have no I/O base: a PL011 (the AMBA type, told apart by its driver) and a
  // 16550-compatible one of the system on a chip.
  support::FakeTree t;
  const std::string amba = "/sys/devices/platform/soc/fe201000.serial";
  t.SysLink(amba + "/driver", "bus/amba/drivers/uart-pl011");
  t.SerialTty(amba, "ttyAMA0", "0x0", "32");
  const std::string soc = "/sys/devices/platform/soc/fe215040.serial";
  t.SysLink(soc + "/driver", "bus/platform/drivers/of_serial");
  t.SerialTty(soc, "ttyS0", "0x0", "14");
  for (const char* node : {"/dev/ttyAMA0", "/dev/ttyS0"}) t.File(node, "");
  EXPECT_EQ(PortListText(platform::PortEntries(t.root())),
            "/dev/ttyAMA0: UART AMBA PL011, driver uart-pl011\n"
            "/dev/ttyS0: UART NS16550A, driver of_serial\n");
}

TEST(SerialPortsArmBoard, PortIoRefusalOffersComOnlyWhereAPortHasAnIoBase) {
  support::FakeTree board;
  const std::string amba = "/sys/devices/platform/soc/fe201000.serial";
  board.SysLink(amba + "/driver", "bus/amba/drivers/uart-pl011");
  board.SerialTty(amba, "ttyAMA0", "0x0", "32");
  EXPECT_EQ(platform::PortIoUnavailable(board.root()),
            "direct port I/O (-PORTIO) is available on x86 only; use -TTY<path> (-LIST shows the ports)");
  // A PCI card's UART has one, and -COMx (without -PORTIO) then reaches it through its driver.
  const std::string pci = "/sys/devices/pci0000:00/0000:01:00.0";
  board.SysLink(pci + "/driver", "bus/pci/drivers/serial");
  board.SerialTty(pci, "ttyS4", "0x2F8", "4");
  EXPECT_EQ(platform::PortIoUnavailable(board.root()),
            "direct port I/O (-PORTIO) is available on x86 only; use -TTY<path>, or -COMx without -PORTIO");
}

TEST(SerialPortsUartTypes, GenericTypesByNameOthersByNumber) {
  EXPECT_EQ(platform::UartTypeName(1), "8250");
  EXPECT_EQ(platform::UartTypeName(2), "16450");
  EXPECT_EQ(platform::UartTypeName(4), "16550A");
  EXPECT_EQ(platform::UartTypeName(14), "NS16550A");
  EXPECT_EQ(platform::UartTypeName(32), "AMBA PL010/PL011");
  EXPECT_EQ(platform::UartTypeName(53), "SCIF");
  EXPECT_EQ(platform::UartTypeName(43), "type 43");
  EXPECT_EQ(platform::UartTypeName(0), "type 0");
}

}  // namespace
