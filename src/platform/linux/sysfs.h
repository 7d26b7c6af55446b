// What sysfs says about the machine's serial ports, read without opening any device (opening a
// tty raises DTR).
#ifndef TABURNER_PLATFORM_SYSFS_H
#define TABURNER_PLATFORM_SYSFS_H

#include <sys/types.h>

#include <string>

namespace platform {

// The first line of a file without its line feed (a sysfs attribute's value); empty when the file
// cannot be read.
std::string ReadFirstLine(const std::string& file);

// The /dev/ttyS* whose sysfs port attribute equals `base`, the lowest-numbered when several do.
// Empty when there is none, with `why` saying so. `sysfs_root` replaces "/sys" in tests.
std::string FindSerialDevice(unsigned short base, std::string& why);
std::string FindSerialDevice(unsigned short base, std::string& why, const std::string& sysfs_root);

// True when the character device `device` is a serial port whose driver probed it and found no
// UART there (sysfs type 0, unknown). False for a port with a UART and for any other device.
bool DriverFoundNoUart(dev_t device);

}  // namespace platform

#endif
