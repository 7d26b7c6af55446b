// A fake file tree under /tmp for the tests of what the program reads from sysfs, /dev, /proc
// and /etc: files, directories and links made by path as they would stand under "/"; it goes,
// with everything in it, when the object does (it is a TempDir).
#ifndef TABURNER_TESTS_SUPPORT_FAKE_TREE_H
#define TABURNER_TESTS_SUPPORT_FAKE_TREE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace support {

class FakeTree {
 public:
  FakeTree() {
    EXPECT_TRUE(dir_.Make("taburner-tree"));
    root_ = dir_.dir();
  }

  const std::string& root() const { return root_; }

  void File(const std::string& path, const std::string& text) {
    Dir(path.substr(0, path.find_last_of('/')));
    std::ofstream(root_ + path) << text;
  }
  void Dir(const std::string& path) { std::system(("mkdir -p '" + root_ + path + "'").c_str()); }
  void Link(const std::string& path, const std::string& target) {
    Dir(path.substr(0, path.find_last_of('/')));
    ASSERT_EQ(symlink(target.c_str(), (root_ + path).c_str()), 0) << path;
  }
  // A link at `path` to `target`, a path below /sys, relative as sysfs makes its links.
  void SysLink(const std::string& path, const std::string& target) {
    std::string up;
    for (std::size_t i = path.find('/', 5); i != std::string::npos; i = path.find('/', i + 1)) up += "../";
    Link(path, up + target);
  }
  // The tty `name` of the device `device` (a path below /sys/devices) as the serial driver shows it,
  // with its I/O base and UART type, and its link in the tty class.
  void SerialTty(const std::string& device, const std::string& name, const std::string& port, const std::string& type) {
    const std::string tty = device + "/tty/" + name;
    File(tty + "/port", port + "\n");
    File(tty + "/type", type + "\n");
    Link(tty + "/device", "../../.." + device.substr(device.find_last_of('/')));
    SysLink("/sys/class/tty/" + name, tty.substr(5));
  }
  // A USB-serial adapter as sysfs shows it: the USB device carries the ids and names (each left out
  // when empty), its interface's port the driver and the latency timer; /dev gets its node.
  struct Usb {
    std::string vendor = "1234", product_id = "5678";
    std::string manufacturer, product, serial;
    std::string latency_timer;
  };
  void UsbAdapter(const Usb& u) {
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    File(usb + "/idVendor", u.vendor + "\n");
    File(usb + "/idProduct", u.product_id + "\n");
    if (!u.manufacturer.empty()) File(usb + "/manufacturer", u.manufacturer + "\n");
    if (!u.product.empty()) File(usb + "/product", u.product + "\n");
    if (!u.serial.empty()) File(usb + "/serial", u.serial + "\n");
    const std::string port = usb + "/1-2:1.0/ttyUSB0";
    SysLink(port + "/driver", "bus/usb-serial/drivers/usbserial_generic");
    if (!u.latency_timer.empty()) File(port + "/latency_timer", u.latency_timer + "\n");
    Link(port + "/tty/ttyUSB0/device", "../../../ttyUSB0");
    SysLink("/sys/class/tty/ttyUSB0", port.substr(5) + "/tty/ttyUSB0");
    File("/dev/ttyUSB0", "");
  }

  // The process `pid`, named `name`, holding the other side of /dev/pts/`index` as its descriptor
  // `fd` on `ptmx`, with the fdinfo the kernel gives such a descriptor.
  void PtyMaster(int pid, const std::string& name, int fd, int index, const std::string& ptmx = "/dev/ptmx") {
    const std::string proc = "/proc/" + std::to_string(pid);
    File(proc + "/comm", name + "\n");
    Link(proc + "/fd/" + std::to_string(fd), ptmx);
    File(proc + "/fdinfo/" + std::to_string(fd),
         "pos:\t0\nflags:\t02100002\nmnt_id:\t28\nino:\t85\ntty-index:\t" + std::to_string(index) + "\n");
  }

  // "MAJ:MIN:INODE" of a file in the tree, as /proc/locks writes it.
  std::string LockId(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat((root_ + path).c_str(), &st), 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    return buf;
  }

 private:
  TempDir dir_;
  std::string root_;
};

}  // namespace support

#endif
