#include "platform/linux/tty_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/linux/own_terminals.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/termios_speed.h"
#include "uart/rates.h"

namespace platform {

namespace {

// The device held now, for GiveBackHeldDevice, which a signal handler may call at any moment:
// `fd` is set last when a device is taken and cleared first when it is given back.
struct Held {
  volatile std::sig_atomic_t fd = -1;
  termios found{};
  bool low_latency_set = false;
};
Held held;

// Puts back what TakeDevice changed; only calls that a signal handler may make.
void Restore(int fd, const termios& found, bool low_latency_set) {
  if (low_latency_set) {
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
      ss.flags &= ~ASYNC_LOW_LATENCY;
      ioctl(fd, TIOCSSERIAL, &ss);
    }
  }
  termios back = found;
  // Closing with HUPCL, or a speed of 0, would drop DTR and RTS.
  back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  termios now{};
  if (cfgetospeed(&back) == B0 && tcgetattr(fd, &now) == 0) {
    cfsetospeed(&back, cfgetospeed(&now));
    cfsetispeed(&back, cfgetispeed(&now));
  }
  tcsetattr(fd, TCSANOW, &back);
  ioctl(fd, TIOCNXCL);
}

// Raw 8N1, receiver on, modem status ignored, no flow control, reads that never wait, and every
// receive error marked in the data (the PARMRK decoder reads them back).
termios RawSettings(termios tio) {
  cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | IXANY);
  tio.c_iflag |= INPCK | PARMRK;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, TermiosSpeedOfDivisor(kPowerOnDivisor));
  cfsetospeed(&tio, TermiosSpeedOfDivisor(kPowerOnDivisor));
  return tio;
}

// Asks a USB-serial driver not to hold short replies back for its latency timer; quietly does
// nothing where the driver has no such setting. Notes what it found and what the driver took.
void AskLowLatency(int fd, TakenDevice& taken) {
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
  taken.low_latency_offered = true;
  if (!(ss.flags & ASYNC_LOW_LATENCY)) {
    ss.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &ss);
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
    taken.low_latency_set = (ss.flags & ASYNC_LOW_LATENCY) != 0;
  }
  taken.low_latency_on = (ss.flags & ASYNC_LOW_LATENCY) != 0;
}

TakenDevice Refused(const std::string& path, std::string why, int error) {
  TakenDevice refused;
  refused.refusal.reason = std::move(why);
  refused.refusal.error = error;
  refused.refusal.path = path;
  return refused;
}

}  // namespace

TakenDevice TakeDevice(const std::string& path) {
  const std::string in_use = path + " is in use by another program";
  const std::string not_serial = path + " is not a serial device";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Refused(path, path + ": " + std::strerror(errno), errno);
  if (!S_ISCHR(st.st_mode)) return Refused(path, not_serial, ENOTTY);
  // The user's own terminal or the kernel's console: never opened, so nothing reaches it.
  if (const std::string own = OwnTerminal(st.st_rdev); !own.empty()) {
    return Refused(path, path + " is " + own + ", not the TA's serial line", ENOTTY);
  }
  if (DriverFoundNoUart(st.st_rdev)) return Refused(path, path + ": the serial driver found no UART at this port", ENODEV);
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refused(path, errno == EBUSY ? in_use : path + ": " + std::strerror(errno), errno);
  auto refuse = [&](const std::string& reason, int error) {
    close(fd);
    return Refused(path, reason, error);
  };
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return refuse(not_serial, ENOTTY);
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) return refuse(in_use, EBUSY);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    return error == EWOULDBLOCK ? refuse(in_use, EBUSY) : refuse(path + ": " + std::strerror(error), error);
  }
  TakenDevice taken;
  taken.found = tio;
  held.found = tio;
  held.low_latency_set = false;
  held.fd = fd;  // before the flag is set: from here a signal gives the device back
  ioctl(fd, TIOCEXCL);
  tio = RawSettings(tio);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    const int error = errno;
    const std::string reason = path + ": " + std::strerror(error);
    taken.fd = fd;
    ReleaseDevice(taken);
    return Refused(path, reason, error);
  }
  AskLowLatency(fd, taken);
  held.low_latency_set = taken.low_latency_set;
  taken.fd = fd;
  taken.settings = tio;
  return taken;
}

void ReleaseDevice(const TakenDevice& device) {
  held.fd = -1;
  Restore(device.fd, device.found, device.low_latency_set);
  close(device.fd);
}

void GiveBackHeldDevice() {
  const int fd = held.fd;
  if (fd < 0) return;
  held.fd = -1;
  Restore(fd, held.found, held.low_latency_set);
}

}  // namespace platform
