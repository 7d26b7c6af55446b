/*
 * Turns the errno and path of a refused device into lines of advice for the user. RefusalAdvice
 * picks the branch: a permission error is explained from the device's mode and the group and
 * passwd files, a busy device from the processes found holding it, and a device that is not there
 * by asking for the port list. The helpers only read and build text; the commands and the udev
 * rule are left for the user to apply. No state is kept between calls.
 */
#include "platform/linux/tty_hints.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/serial_ports.h"

namespace platform {

const char kModemManagerRule[] = "70-taburner-modem-manager.rules";

namespace {

// The fields of the line of a colon-separated file (/etc/group, /etc/passwd) whose field `key`
// equals `value`; empty when there is none.
std::vector<std::string> Entry(const std::string& file, std::size_t key, const std::string& value) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, ':')) fields.push_back(field);
    // getline reports no field after a final colon: "dialout:x:20:" splits into three, and this
    // adds the empty fourth, the member list.
    if (line.back() == ':') fields.emplace_back();
    // The size test comes first, so a line with too few fields is skipped rather than read past
    // its end.
    if (fields.size() > key && fields[key] == value) return fields;
  }
  return {};
}

// Compares whole names between commas, so "ann" is not found in "joann,bob".
bool Listed(const std::string& members, const std::string& user) {
  std::istringstream in(members);
  std::string name;
  while (std::getline(in, name, ',')) {
    if (name == user) return true;
  }
  return false;
}

// Asks the kernel which groups this process has now, not what /etc/group says. PermissionHints
// relies on that difference to notice a membership that was granted after login.
bool InGroups(gid_t gid) {
  gid_t groups[256];
  // On failure n is -1 and the loop does not run, which leaves just the effective group to
  // compare.
  const int n = getgroups(256, groups);
  for (int i = 0; i < n; i++) {
    if (groups[i] == gid) return true;
  }
  // Checked separately, because the list from getgroups need not contain the effective group.
  return getegid() == gid;
}

// The order of the tests matters: first whether the group could open the device at all, then
// whether this process is in that group, and last what the account files say. Each later message
// assumes that the earlier tests passed.
std::vector<std::string> PermissionHints(const std::string& device, const std::string& root) {
  struct stat st {};
  // A node that cannot be examined gives no advice, since both its mode and its group would be
  // unknown.
  if (stat((root + device).c_str(), &st) != 0) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  // Both bits are required because TakeDevice opens for reading and writing. Mode 0640 gives the
  // group read access alone, so joining the group would not help and this message is given
  // instead.
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
    return {device + " (mode " + mode + ") lets only its owner open it: run as root, or give its group read and "
            "write access with a udev rule"};
  }
  if (InGroups(st.st_gid)) return {};  // the group is not what keeps the device closed
  const std::vector<std::string> group = Entry(root + "/etc/group", 2, std::to_string(st.st_gid));
  // A group without an entry is shown by its number.
  const std::string name = group.size() > 0 ? group[0] : std::to_string(st.st_gid);
  const std::vector<std::string> user = Entry(root + "/etc/passwd", 2, std::to_string(geteuid()));
  // Without a passwd entry, the shell fills in the name when the user runs the suggested command.
  const std::string login = user.empty() ? "$USER" : user[0];
  // Membership is recorded in two places: the member list in the fourth field of /etc/group, and
  // the primary group in the fourth field of /etc/passwd. A user's primary group often does not
  // list that user, so both are checked.
  const bool member = (group.size() > 3 && Listed(group[3], login)) || (user.size() > 3 && user[3] == std::to_string(st.st_gid));
  // InGroups has already said no, so a membership found in the files has not reached this process
  // yet.
  if (member) {
    return {login + " is in group " + name + ", but this login is not yet: log out and back in (or start a shell "
            "with 'newgrp " + name + "')"};
  }
  return {device + " belongs to group " + name + ": join it with 'sudo usermod -aG " + name + " " + login +
          "', then log out and back in"};
}

// What keeps ModemManager off the port: a udev rule, on a line of its own so that it can be copied
// as it stands. One adapter by its serial number, never a whole kind of adapter by its ids: those
// would hide every modem on such an adapter as well. A port without one is named by its kernel name.
std::vector<std::string> ModemManagerHints(const SerialPort& port) {
  // The serial number follows the adapter to another socket, whereas a kernel name such as ttyUSB0
  // can pass to a different adapter.
  const std::string match = !port.serial.empty() ? "ENV{ID_SERIAL_SHORT}==\"" + port.serial + "\""
                                                 : "KERNEL==\"" + port.name + "\"";
  return {"ModemManager probes modems with AT commands and will answer for this TA. Keep it off this port with "
          "this line in /etc/udev/rules.d/" + std::string(kModemManagerRule) + " (the example of that name says more):",
          "  ACTION==\"add|change\", SUBSYSTEM==\"tty\", " + match + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"",
          "then run 'sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=tty', or unplug the "
          "adapter and plug it in again"};
}

// Nobody is seen holding `port`. Only root sees every process; a pseudo-terminal, which -LIST does
// not show, keeps a program's exclusive flag while its other side is open, also after that program
// closed it or ended.
std::vector<std::string> UnseenHolderHints(const SerialPort& port, bool sees_every_process) {
  const std::string& device = port.device;
  std::vector<std::string> hints;
  // A real port is finished within this block; what follows is for pseudo-terminals, whose
  // exclusive flag can outlast its owner.
  if (!IsPseudoTerminal(device)) {
    if (sees_every_process) {
      return {"no process has " + device + " open or locked: its driver keeps it busy (another driver or the "
              "kernel may be using the port)"};
    }
    return {"no process that this user may look into holds " + device + "; taburner -LIST run as root shows who does"};
  }
  if (sees_every_process) {
    hints.push_back("no process has " + device + " open or locked, yet its exclusive flag (TIOCEXCL) is set: the "
                    "program that set it closed the device or ended without clearing it, and a pseudo-terminal "
                    "keeps the flag for as long as its other side is open");
  } else {
    hints.push_back("no process that this user may look into has " + device + " open or locked; a pseudo-terminal "
                    "also stays exclusive (TIOCEXCL) after the program that made it so closed it or ended, for as "
                    "long as its other side is open");
  }
  // Added whichever of the two messages came before, as it gives the user a program to restart.
  if (!port.other_side.empty()) {
    hints.push_back("its other side is held by " + HoldersText(port.other_side) + ": start that program again and "
                    "use the pseudo-terminal it then makes");
  }
  return hints;
}

std::vector<std::string> InUseHints(const std::string& device, const std::string& root, bool sees_every_process) {
  const SerialPort port = DescribeSerialPort(device, root);
  // Past this point there is at least one holder to name, which the first hint relies on.
  if (port.holders.empty()) return UnseenHolderHints(port, sees_every_process);
  std::vector<std::string> hints = {device + " is held by " + HoldersText(port.holders)};
  // Several processes can hold the port, so ModemManager is looked for among all of them.
  const bool modem_manager = std::any_of(port.holders.begin(), port.holders.end(),
                                         [](const PortHolder& holder) { return holder.name == "ModemManager"; });
  if (modem_manager) {
    const std::vector<std::string> rule = ModemManagerHints(port);
    hints.insert(hints.end(), rule.begin(), rule.end());
  }
  return hints;
}

}  // namespace

// Goes by the effective user, and is evaluated anew whenever RefusalAdvice is called without its
// last argument.
bool SeesEveryProcess() { return geteuid() == 0; }

Advice RefusalAdvice(const Refusal& refusal, const std::string& root, bool sees_every_process) {
  Advice advice;
  // Decided before the errno is looked at: without a path there is no device to examine, whatever
  // the error says.
  if (refusal.path.empty()) {
    advice.list_ports = true;
    return advice;
  }
  switch (refusal.error) {
    case EACCES:
    case EPERM:
      advice.lines = PermissionHints(refusal.path, root);
      break;
    case EBUSY:
      advice.lines = InUseHints(refusal.path, root, sees_every_process);
      break;
    case ENOENT:
    case ENODEV:
    // ENODEV also comes from TakeDevice, for a port whose driver found no UART; another port is
    // then the likely answer.
    case ENXIO:
      advice.list_ports = true;
      break;
    // Other errors, such as ENOTTY for the user's own terminal, get neither lines nor a port list;
    // the refusal's reason has to suffice.
    default:
      break;
  }
  return advice;
}

// The default arguments select the real machine and this user's view of its processes.
Advice OsAdvice(const Refusal& refusal) { return RefusalAdvice(refusal); }

const char* OsPortAgain() { return "plug it back in (taburner -LIST shows its name)"; }

const char* OsPortCheck() { return "check the port (taburner -LIST shows them)"; }

const char* OsPortUsage() {
  return "   The '-TTYpath' argument names a serial device to use in place of -COMx\n"
         "   or -IOxxxx, such as '-TTY/dev/ttyUSB0'. The '-PORTIO' argument drives the\n"
         "   UART at the -COMx or -IOxxxx address directly by port I/O (root only).\n";
}

std::string OsIoAddressRefusal() { return ""; }

std::string OsPortNaming() {
  return "name the port with -COM1 to -COM4, -IOxxxx, or -TTY and its device; taburner -LIST shows this machine's "
         "ports and the option for each";
}

}  // namespace platform
