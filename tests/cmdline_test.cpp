// The command line: what each argument list leaves in the settings, or the one text it prints and
// the exit status when it is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline.h"
#include "image.h"
#include "attach.h"
#include "seam/port.h"
#include "settings.h"
#include "support/recording.h"
#include "support/temp_dir.h"
#include "taburner.h"

namespace {

using Args = std::vector<std::string>;

struct Settings {
  short comnum = 0;
  unsigned short comport = 0;
  short irqlevel = 0;
  short maxbaud = 10;
  short override_ = FALSE;
  short recover = FALSE;
  std::string image = "*NONE*";
  std::string tty = "";
  short portio = FALSE;
};

std::ostream& operator<<(std::ostream& os, const Settings& s) {
  return os << "comnum " << s.comnum << ", comport 0x" << std::hex << s.comport << std::dec << ", irqlevel "
            << s.irqlevel << ", maxbaud " << s.maxbaud << ", override " << s.override_ << ", recover " << s.recover
            << ", Image_file \"" << s.image << "\", ttydevice \"" << s.tty << "\", portio " << s.portio;
}

bool operator==(const Settings& a, const Settings& b) {
  std::ostringstream x, y;
  x << a;
  y << b;
  return x.str() == y.str();
}

Settings Current() {
  return {comnum, comport, irqlevel, maxbaud, override, recover, Image_file, ttydevice, portio};
}

// Settings that no command line gives, so that a default that is not set shows.
void Scramble() {
  comnum = 77;
  comport = 0x1234;
  irqlevel = 99;
  maxbaud = 3;
  override = 5;
  recover = 5;
  baudrate = 2;
  strcpy(Image_file, "left over");
  strcpy(ttydevice, "left over");
  portio = 5;
}

class CommandLineTest : public ::testing::Test {
 protected:
  // A command line accepted by mistake would go on to the run: let it meet an empty bus, never a
  // real port.
  void SetUp() override {
    port.SetCallback([](unsigned short, std::size_t) { return 0xFF; });
    support::InstallRecording(&port);
    Scramble();
  }
  void TearDown() override { platform::Uninstall(); }

  // Runs ReadCommandLine on "taburner" and args; returns what it printed.
  std::string Read(const Args& args, int* result) { return Call(ReadCommandLine, args, result); }

  // Runs the whole program on a command line that it must refuse; returns what it printed.
  std::string Refuse(const Args& args, int* status) { return Call(taburner_main, args, status); }

  // Calls `f` with argv "taburner" and args; returns what it printed.
  static std::string Call(int (*f)(int, char**), const Args& args, int* result) {
    std::vector<std::string> storage = {"taburner"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    *result = f(static_cast<int>(storage.size()), argv.data());
    return testing::internal::GetCapturedStdout();
  }

  support::RecordingPort port;
};

std::string Join(const Args& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

#ifdef _WIN32
// Windows gives no program the I/O address of a port, and refuses every -IOxxxx: the cases that
// name one are for the other systems (the Windows refusal has a test of its own below).
bool NamesIo(const Args& args) {
  for (const std::string& a : args) {
    if (a.size() >= 3 && a[0] == '-' && (a[1] == 'I' || a[1] == 'i') && (a[2] == 'O' || a[2] == 'o')) return true;
  }
  return false;
}
#endif

TEST_F(CommandLineTest, AcceptedCommandLinesFillTheSettings) {
  const std::string path255(255, 'p');
  struct Case {
    Args args;
    Settings expected;
  } cases[] = {
      // The port.
      {{"-com2", "image.bin"}, {2, 0x2F8, 0, 10, FALSE, FALSE, "image.bin"}},
      {{"-COM1", "x.bin"}, {1, 0x3F8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM3", "x.bin"}, {3, 0x3E8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-cOm4", "x.bin"}, {4, 0x2E8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM2X", "x.bin"}, {2, 0x2F8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM+4", "x.bin"}, {4, 0x2E8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM 3", "x.bin"}, {3, 0x3E8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM0003", "x.bin"}, {3, 0x3E8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM3", "-COM", "x.bin"}, {3, 0x3E8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM3", "-COM1", "x.bin"}, {1, 0x3F8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-IO2E8", "x.bin"}, {0, 0x2E8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-io3f8", "x.bin"}, {0, 0x3F8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-IO0x3E8", "x.bin"}, {0, 0x3E8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-IO+2f8", "x.bin"}, {0, 0x2F8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-IO2f8g", "x.bin"}, {0, 0x2F8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-IOffff", "x.bin"}, {0, 0xFFFF, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-IO0000000000000000000002E8", "x.bin"}, {0, 0x2E8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM1", "-IO2F8", "x.bin"}, {1, 0x2F8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-IO2F8", "-COM4", "x.bin"}, {4, 0x2E8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM1", "-IOzz", "x.bin"}, {1, 0x3F8, 0, 10, FALSE, FALSE, "x.bin"}},
      // The interrupt level is hexadecimal.
      {{"-COM1", "-IRQ5", "x.bin"}, {1, 0x3F8, 5, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM1", "-irqa", "x.bin"}, {1, 0x3F8, 10, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM1", "-IRQF", "x.bin"}, {1, 0x3F8, 15, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM1", "-IRQ0xE", "x.bin"}, {1, 0x3F8, 14, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM1", "-IRQ5", "-IRQ", "x.bin"}, {1, 0x3F8, 5, 10, FALSE, FALSE, "x.bin"}},
      // The rate limit.
      {{"-COM1", "-B9600", "x.bin"}, {1, 0x3F8, 0, 6, FALSE, FALSE, "x.bin"}},
      {{"-COM1", "-b115200", "x.bin"}, {1, 0x3F8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM1", "-B300", "x.bin"}, {1, 0x3F8, 0, 1, FALSE, FALSE, "x.bin"}},
      {{"-COM1", "-B57600", "-B1200", "x.bin"}, {1, 0x3F8, 0, 3, FALSE, FALSE, "x.bin"}},
      // The switches, matched by their first two characters.
      {{"-COM1", "-F", "x.bin"}, {1, 0x3F8, 0, 10, TRUE, FALSE, "x.bin"}},
      {{"-COM1", "-Fast", "x.bin"}, {1, 0x3F8, 0, 10, TRUE, FALSE, "x.bin"}},
      {{"-COM1", "-r", "x.bin"}, {1, 0x3F8, 0, 10, FALSE, TRUE, "x.bin"}},
      {{"-COM1", "-Rom.bin", "x.bin"}, {1, 0x3F8, 0, 10, FALSE, TRUE, "x.bin"}},
      // Whatever is no option is the path; the last one counts.
      {{"-COM1", "-X"}, {1, 0x3F8, 0, 10, FALSE, FALSE, "-X"}},
      {{"-COM1", "-CO"}, {1, 0x3F8, 0, 10, FALSE, FALSE, "-CO"}},
      {{"-COM1", "-"}, {1, 0x3F8, 0, 10, FALSE, FALSE, "-"}},
      {{"-COM1", "a.bin", "b.bin"}, {1, 0x3F8, 0, 10, FALSE, FALSE, "b.bin"}},
      {{"x.bin", "-COM2"}, {2, 0x2F8, 0, 10, FALSE, FALSE, "x.bin"}},
      {{"-COM1", path255}, {1, 0x3F8, 0, 10, FALSE, FALSE, path255}},
      // The serial device and port I/O.
      {{"-TTY/dev/ttyUSB0", "x.bin"}, {0, 0, 0, 10, FALSE, FALSE, "x.bin", "/dev/ttyUSB0"}},
      {{"-tty/dev/pts/3", "-B2400", "x.bin"}, {0, 0, 0, 4, FALSE, FALSE, "x.bin", "/dev/pts/3"}},
      {{"-COM2", "-TTY/dev/ttyS4", "x.bin"}, {2, 0x2F8, 0, 10, FALSE, FALSE, "x.bin", "/dev/ttyS4"}},
      {{"-COM2", "-PORTIO", "x.bin"}, {2, 0x2F8, 0, 10, FALSE, FALSE, "x.bin", "", TRUE}},
      {{"-portio", "-IO3E8", "x.bin"}, {0, 0x3E8, 0, 10, FALSE, FALSE, "x.bin", "", TRUE}},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    if (NamesIo(c.args)) continue;
#endif
    SCOPED_TRACE(Join(c.args));
    Scramble();
    int result = 0;
    EXPECT_EQ(Read(c.args, &result), "");
    EXPECT_EQ(result, TRUE);
    EXPECT_EQ(Current(), c.expected);
    EXPECT_EQ(baudrate, 7);
  }
}

TEST_F(CommandLineTest, RefusedCommandLinesPrintOneMessageAndExitWithTwo) {
  const char* const kCom = "\nInvalid -COMx arg !!!\n\n";
  const char* const kIo = "\nInvalid -IOxxxx arg !\n\n";
  const char* const kIrq = "\nInvalid -IRQxx arg !\n\n";
  const char* const kBaud = "\nInvalid -Bxxxxxx arg !\n\n";
  const char* const kNoPort = "Must specify -COMx or -IOxxx !\n\n";
  const char* const kNoPath = "Must specify ROM image path name!\n\n";
  const char* const kPathLong = "ROM image path name too long!\n\n";
  struct Case {
    Args args;
    const char* message;
  } cases[] = {
      {{"-COM5", "x.bin"}, kCom},
      {{"-COM0", "x.bin"}, kCom},
      {{"-COM-1", "x.bin"}, kCom},
      {{"-COM", "x.bin"}, kCom},
      {{"-COMX", "x.bin"}, kCom},
      {{"-COM+", "x.bin"}, kCom},
      {{"-COM0x2", "x.bin"}, kCom},
      {{"-COM65538", "x.bin"}, kCom},             // 2 in sixteen bits
      {{"-COM4294967298", "x.bin"}, kCom},        // 2 in thirty-two bits
      {{"-COM-4294967295", "x.bin"}, kCom},       // 1 in thirty-two bits
      {{"-COM18446744073709551618", "x.bin"}, kCom},  // 2 in sixty-four bits
      {{"-COM99999999999999999999999", "x.bin"}, kCom},
      {{"-COM1", "-COM9", "x.bin"}, kCom},
      {{"-IO10000", "x.bin"}, kIo},
      {{"-IO102F8", "x.bin"}, kIo},               // 0x2F8 in sixteen bits
      {{"-IO1000002F8", "x.bin"}, kIo},           // 0x2F8 in thirty-two bits
      {{"-IO1" + std::string(13, '0') + "2F8", "x.bin"}, kIo},  // 0x2F8 in sixty-four bits
      {{"-IOffffffffffffffffffffff", "x.bin"}, kIo},
      {{"-IO-2F8", "x.bin"}, kIo},
      {{"-COM1", "-IO-1", "x.bin"}, kIo},
      {{"-IO0", "x.bin"}, kNoPort},
      {{"-IOzz", "x.bin"}, kNoPort},
      {{"-IO", "x.bin"}, kNoPort},
      {{"-IO0x", "x.bin"}, kNoPort},
      {{"-COM1", "-IO0", "x.bin"}, kNoPort},
      {{"-COM1", "-IRQ0", "x.bin"}, kIrq},
      {{"-COM1", "-IRQ10", "x.bin"}, kIrq},
      {{"-COM1", "-IRQ15", "x.bin"}, kIrq},
      {{"-COM1", "-IRQ", "x.bin"}, kIrq},
      {{"-COM1", "-IRQ-1", "x.bin"}, kIrq},
      {{"-COM1", "-IRQG", "x.bin"}, kIrq},
      {{"-COM1", "-IRQ10005", "x.bin"}, kIrq},     // 5 in sixteen bits
      {{"-COM1", "-IRQ100000001", "x.bin"}, kIrq}, // 1 in thirty-two bits
      {{"-COM1", "-B150", "x.bin"}, kBaud},
      {{"-COM1", "-B", "x.bin"}, kBaud},
      {{"-COM1", "-B9600x", "x.bin"}, kBaud},
      {{"-COM1", "-B09600", "x.bin"}, kBaud},
      {{"-COM1", "-B1152000", "x.bin"}, kBaud},
      {{"-COM1", "-B11520", "x.bin"}, kBaud},
      {{"-COM1", "-Bin", "x.bin"}, kBaud},
      {{"-COM1", "-B9600", "-B150", "x.bin"}, kBaud},
      {{"-COM1", "-B" + std::string(200, '9'), "x.bin"}, kBaud},
      {{"-COM1", "*NONE*"}, kNoPath},
      {{"-COM1", "-F"}, kNoPath},
      {{"x.bin", "y.bin"}, kNoPort},
      {{"-F", "-R"}, kNoPort},                    // both missing: only the port
      {{"-COM9", "-R"}, kCom},
      {{"-COM1", "-B150", "-COM9"}, kBaud},       // nothing after a refused value is looked at
      {{"-IRQ0", "-COM9", "x.bin"}, kIrq},
      {{"-COM1", std::string(256, 'p')}, kPathLong},
      {{"-COM1", std::string(300, 'p'), "x.bin"}, kPathLong},
      {{"-TTY", "x.bin"}, "\nInvalid -TTYpath arg !\n\n"},
      {{"-TTY/dev/" + std::string(251, 'd'), "x.bin"}, "Serial device path name too long!\n\n"},
      {{"-TTY/dev/ttyUSB0", "-PORTIO", "x.bin"}, kNoPort},  // port I/O needs an address
      {{"-TTY/dev/ttyUSB0", "-F"}, kNoPath},
  };
  // Every system alike, Windows too: an -IO value that is no address, or 0, names no port there
  // either, and its refusal is the one on standard output.
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args).substr(0, 80));
    int status = 0;
    EXPECT_EQ(Refuse(c.args, &status), c.message);
    EXPECT_EQ(status, 2);
  }
}

#ifdef _WIN32
// On Windows every -IOxxxx that names an address is refused, before the port or the path is looked
// at; the one line that says what to use instead goes to standard error (wine_flash_test.sh reads
// it), and nothing to standard output.
TEST_F(CommandLineTest, WindowsRefusesEveryIoAddress) {
  for (const Args& args : {Args{"-IO2E8", "x.bin"}, Args{"-io3f8", "x.bin"}, Args{"-COM1", "-IO1", "x.bin"},
                           Args{"-IO2F8", "-COM4", "x.bin"}}) {
    SCOPED_TRACE(Join(args));
    int status = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Refuse(args, &status), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Windows gives no program the I/O address of a port"), std::string::npos) << err;
    EXPECT_EQ(status, 2);
  }
}
#endif

TEST_F(CommandLineTest, TraceAndJsonTakeTheirPathJoinedAndWholeWordsMustBeWhole) {
  struct Case {
    Args args;
    std::string image;
    short tracing;
    std::string trace;
    std::string json;
    short portio;
  } cases[] = {
      {{"-COM1", "-LOG/tmp/line.log", "x.bin"}, "x.bin", TRUE, "/tmp/line.log", "", FALSE},
      {{"-COM1", "-log", "x.bin"}, "x.bin", TRUE, "", "", FALSE},  // standard error
      {{"-COM1", "-JSON/tmp/run.json", "x.bin"}, "x.bin", FALSE, "", "/tmp/run.json", FALSE},
      {{"-COM1", "-json/tmp/a", "-JSON/tmp/b", "x.bin"}, "x.bin", FALSE, "", "/tmp/b", FALSE},
      // An image path that only begins with a whole word is a path.
      {{"-COM1", "-portio.bin"}, "-portio.bin", FALSE, "", "", FALSE},
      {{"-COM1", "-PORTIOX"}, "-PORTIOX", FALSE, "", "", FALSE},
      {{"-COM1", "-list.bin"}, "-list.bin", FALSE, "", "", FALSE},
      {{"-COM1", "-PoRtIo", "x.bin"}, "x.bin", FALSE, "", "", TRUE},
      // One that begins with a prefix option is that option; written ./-name it is a path.
      {{"-COM1", "-LOGO.bin", "x.bin"}, "x.bin", TRUE, "O.bin", "", FALSE},
      {{"-COM1", "./-LOGO.bin"}, "./-LOGO.bin", FALSE, "", "", FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    Scramble();
    tracing = 5;
    strcpy(tracefile, "left over");
    strcpy(jsonfile, "left over");
    int result = 0;
    EXPECT_EQ(Read(c.args, &result), "");
    EXPECT_EQ(result, TRUE);
    EXPECT_EQ(std::string(Image_file), c.image);
    EXPECT_EQ(tracing, c.tracing);
    EXPECT_EQ(std::string(tracefile), c.trace);
    EXPECT_EQ(std::string(jsonfile), c.json);
    EXPECT_EQ(portio, c.portio);
    EXPECT_EQ(listports, FALSE);
  }
}

TEST_F(CommandLineTest, TraceAndJsonPathsAreRefusedWhenEmptyOrTooLong) {
  const struct {
    Args args;
    const char* message;
  } cases[] = {
      {{"-COM1", "-JSON", "x.bin"}, "\nInvalid -JSONpath arg !\n\n"},
      {{"-COM1", "-JSON/" + std::string(255, 'j'), "x.bin"}, "JSON file path name too long!\n\n"},
      {{"-COM1", "-LOG/" + std::string(255, 'l'), "x.bin"}, "Trace file path name too long!\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args).substr(0, 40));
    int status = 0;
    EXPECT_EQ(Refuse(c.args, &status), c.message);
    EXPECT_EQ(status, 2);
  }
}

TEST_F(CommandLineTest, ListStandsAloneOrWithTraceAndJsonAndTouchesNoPort) {
  // This machine's ports; what the list holds is tested on a fake tree.
  const std::string ports = PortListText(platform::OsListPorts());
  for (const Args& args : {Args{"-LIST"}, Args{"-list"}, Args{"-LOG", "-List"}, Args{"-LIST", "-LOG/dev/null"}}) {
    SCOPED_TRACE(Join(args));
    int status = -1;
    EXPECT_EQ(Refuse(args, &status), ports);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(port.Log().empty());
  }
  // The options beside it are still read, and refused as anywhere.
  int status = -1;
  EXPECT_EQ(Refuse({"-LIST", "-JSON"}, &status), "\nInvalid -JSONpath arg !\n\n");
  EXPECT_EQ(status, 2);
}

// Beside anything else "-LIST" is no command: it is read as every other argument that is no
// option, as the image path.
TEST_F(CommandLineTest, ListAmongOtherArgumentsIsAnImagePath) {
  const struct {
    Args args;
    const char* message;  // what a refusal prints; empty when the line is accepted
    const char* image;    // the image path then
  } cases[] = {
      {{"-COM9", "-list"}, "\nInvalid -COMx arg !!!\n\n", ""},
      {{"-COM1", "-B150", "-LIST"}, "\nInvalid -Bxxxxxx arg !\n\n", ""},
      {{"-LIST", "x.bin"}, "Must specify -COMx or -IOxxx !\n\n", ""},
      {{"-LIST", "-LIST"}, "Must specify -COMx or -IOxxx !\n\n", ""},
      {{"-LIST", "-F", "-LOG"}, "Must specify -COMx or -IOxxx !\n\n", ""},
      {{"-COM1", "-LIST", "x.bin"}, "", "x.bin"},
      {{"-COM1", "x.bin", "-List"}, "", "-List"},
      {{"-LIST", "-TTY/dev/ttyUSB0"}, "", "-LIST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args));
    Scramble();
    int result = 0;
    EXPECT_EQ(Read(c.args, &result), c.message);
    EXPECT_EQ(result, c.message[0] == '\0' ? TRUE : FALSE);
    EXPECT_EQ(listports, FALSE);
    if (result == TRUE) {
      EXPECT_EQ(std::string(Image_file), c.image);
    }
  }
}

// The -JSON file is read before everything else, so it tells every outcome wherever it stands: the
// usage text, a refusal before it or after it, a failed stage, the port list. None of them set a
// UART up, so none has a rate.
TEST_F(CommandLineTest, TheJsonFileTellsEveryOutcomeWhereverItStands) {
  support::TempDir dir;
  ASSERT_TRUE(dir.Make("taburner-cmdline"));
  const std::string json = "-JSON" + dir.Path("run.json");
  const std::string other = "-JSON" + dir.Path("other.json");
  const std::string ports = PortListText(platform::OsListPorts());
  std::string last_port = ports.substr(0, ports.size() - 1);
  last_port = last_port.substr(last_port.find_last_of('\n') + 1);
  const struct {
    Args args;
    int status;
    std::string last_message;
    const char* outcome;
  } cases[] = {
      {{"-COM2", "-B1234", json, "x"}, 2, "Invalid -Bxxxxxx arg !", "refused"},
      {{json, "-COM9", "x"}, 2, "Invalid -COMx arg !!!", "refused"},
      {{"x.bin", json}, 2, "Must specify -COMx or -IOxxx !", "refused"},
      {{"-COM1", "-JSON", json, "x"}, 2, "Invalid -JSONpath arg !", "refused"},
      {{other, "-COM1", "-IRQ0", json}, 2, "Invalid -IRQxx arg !", "refused"},  // the last one counts
      {{json}, 2, "   lists this machine's serial ports and opens none.", "refused"},
      {{"-COM1", json, "x.bin"}, 1, "No UART present at COM1!", "failed"},
      {{json, "-LIST"}, 0, last_port, "listed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args));
    std::remove(dir.Path("run.json").c_str());
    int status = -1;
    Refuse(c.args, &status);
    EXPECT_EQ(status, c.status);
    const std::string written = support::ReadFile(dir.Path("run.json"));
    // A text as a JSON string: a backslash (Windows' device names in -LIST) or a quote escaped.
    const auto json_text = [](const std::string& text) {
      std::string escaped;
      for (const char ch : text) {
        if (ch == '\\' || ch == '"') escaped += '\\';
        escaped += ch;
      }
      return escaped;
    };
    const std::string escaped = json_text(c.last_message);
    const std::string begins = "{\"exit_status\": " + std::to_string(c.status) + ", \"last_message\": \"" +
                               escaped + "\", \"outcome\": \"" + c.outcome + "\", \"reason\": null,";
    EXPECT_EQ(written.substr(0, begins.size()), begins);
    EXPECT_NE(written.find("\"final_rate\": null,"), std::string::npos) << written;
    // The port list in the JSON: each port as the list printed it, its I/O base a number.
    if (std::string(c.outcome) == "listed") {
      std::string ports;
      for (const platform::PortEntry& p : platform::OsListPorts().ports) {
        ports += std::string(ports.empty() ? "" : ", ") + "{\"device\": \"" + p.device + "\", \"io_base\": " +
                 (p.io_base != 0 ? std::to_string(p.io_base) : "null") + ", \"facts\": [";
        for (std::size_t i = 0; i < p.facts.size(); ++i) ports += (i > 0 ? ", \"" : "\"") + json_text(p.facts[i]) + "\"";
        ports += "]}";
      }
      EXPECT_NE(written.find("\"ports\": [" + ports + "]}"), std::string::npos) << written;
    } else {
      EXPECT_EQ(written.find("\"ports\""), std::string::npos) << written;
    }
    EXPECT_EQ(support::ReadFile(dir.Path("other.json")), "");
  }
}

TEST_F(CommandLineTest, TheLongestSerialDevicePathIsAccepted) {
  const std::string device = "/dev/" + std::string(250, 'd');
  int result = 0;
  EXPECT_EQ(Read({"-TTY" + device, "x.bin"}, &result), "");
  EXPECT_EQ(result, TRUE);
  EXPECT_EQ(std::string(ttydevice), device);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    line += c;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST_F(CommandLineTest, TooFewArgumentsPrintTheUsageTextAndTouchNoSetting) {
  const std::string usage =
      "   This program reads a '.bin' ROM image file and attempts to FLASH\n"
      "   download that image to the terminal adapter (TA).  The TA is checked for\n"
      "   correct product type and revision level before the FLASH download is\n"
      "   attempted. The TA must be connected to a serial COMM port or, if an\n"
      "   internal TA, must be configured as a COMM channel.  The command syntax is:\n\n"
      "      taburner -COMx | -IOxxxx [-IRQxx] [-Bxxxxxx] [-F] [-R] filepath\n\n"
      "   Either the '-COMx' argument or the -IOxxxx argument must be specified.\n"
      "   The COMx argument can be COM1 through COM4 and specifies the standard PC\n"
      "   COM port to which the TA is attached. The '-IOxxxx' argument is used\n"
      "   to specify a non-standard COM port IO address.\n"
      "   The optional '-IRQxx' argument is used to specify a non-standard COM port\n"
      "   interrupt level; the allowable values are 'IRQ1' through 'IRQ15'.\n"
      "   The '-Bxxxxxx' argument is optional and specifies the maximum baudrate\n"
      "   at which communication will be attempted with the TA. If ommitted the \n"
      "   maximum baudrate is set to '115200'.\n"
      "   The '-F' argument is used to override any product type and revision level\n"
      "   checking.\n"
      "   The '-R' argument is used to FLASH download the TA when the TA has \n"
      "   entered its FLASH recovery mode.\n"
      "   'filepath' is a required argument which specifies the file name and path\n"
      "   of the '.bin' file which is to be FLASH downloaded.\n"
      // The lines of the options added for Linux (and Windows) follow.
#ifdef _WIN32
      "   The '-TTYname' argument names a serial port to use in place of -COMx,\n"
      "   such as '-TTYCOM12'. Windows gives no program a port's I/O address:\n"
      "   '-IOxxxx' and '-PORTIO' are refused.\n"
#else
      "   The '-TTYpath' argument names a serial device to use in place of -COMx\n"
      "   or -IOxxxx, such as '-TTY/dev/ttyUSB0'. The '-PORTIO' argument drives the\n"
      "   UART at the -COMx or -IOxxxx address directly by port I/O (root only).\n"
#endif
      "   The '-LOGpath' argument writes a trace of the line to 'path' (to standard\n"
      "   error without one); '-JSONpath' writes the run's outcome and figures to\n"
      "   'path' as JSON, also when the command line is refused. 'taburner -LIST'\n"
      "   lists this machine's serial ports and opens none.\n";
  const std::vector<std::string> expected = Lines(usage);
  ASSERT_EQ(expected.size(), 30u);  // 21 strings, two of them with a blank line, and 7 more lines

  for (const Args& args : {Args{}, Args{"-COM1"}, Args{"image.bin"}}) {
    SCOPED_TRACE(Join(args));
    Scramble();
    int status = 0;
    const std::vector<std::string> printed = Lines(Refuse(args, &status));
    EXPECT_EQ(status, 2);
    ASSERT_EQ(printed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) EXPECT_EQ(printed[i], expected[i]) << "line " << i + 1;
    EXPECT_EQ(Current(), Settings({77, 0x1234, 99, 3, 5, 5, "left over", "left over", 5}));
    EXPECT_EQ(baudrate, 2);
  }
}

// What the command line accepts as the program always has, but would take in silence, is told on
// standard error: each row's line must be there, and only the rows that name one have any.
TEST_F(CommandLineTest, QuietSurprisesAreToldOnStandardError) {
#ifdef _WIN32
  const std::string kPort =
      "taburner: name the port with -COM1 to -COM4, or -TTY and its name (-TTYCOM12); taburner -LIST shows the COM "
      "ports Windows knows\n";
#else
  const std::string kPort =
      "taburner: name the port with -COM1 to -COM4, -IOxxxx, or -TTY and its device; taburner -LIST shows this "
      "machine's ports and the option for each\n";
#endif
  struct Case {
    Args args;
    int accepted;
    std::string err;
  } cases[] = {
      {{"-COM1", "x.bin"}, TRUE, ""},
      {{"-COM1", "a.bin", "b.bin"}, TRUE,
       "taburner: a.bin is not the image: the later b.bin is, as the last path given is the one flashed\n"},
      {{"-COM1", "-X"}, TRUE,
       "taburner: -X is no option of taburner: it is taken as the image path (write ./-X for a file of that name)\n"},
      {{"-CO", "-COM1", "x.bin"}, TRUE,
       "taburner: -CO is no option of taburner: it is taken as the image path (write ./-CO for a file of that name)\n"
       "taburner: -CO is not the image: the later x.bin is, as the last path given is the one flashed\n"},
      {{"-COM1", "-list"}, TRUE,
       "taburner: -list is a command of its own, not an option: beside these arguments it is taken as the image "
       "path\n"},
      {{"-COM1", "-IRQ10", "x.bin"}, FALSE, "taburner: -IRQ takes hexadecimal: -IRQA is 10\n"},
      {{"-COM1", "-IRQ15", "x.bin"}, FALSE, "taburner: -IRQ takes hexadecimal: -IRQF is 15\n"},
      {{"-COM1", "-IRQ16", "x.bin"}, FALSE, ""},  // 0x16, and not 10 to 15 in decimal either
      {{"-COM1", "-IRQ0", "x.bin"}, FALSE, ""},
      {{"x.bin", "y.bin"}, FALSE,
       "taburner: x.bin is not the image: the later y.bin is, as the last path given is the one flashed\n" + kPort},
      {{"-F", "x.bin"}, FALSE, kPort},
      {{"-TTY/dev/ttyUSB0", "-PORTIO", "x.bin"}, FALSE,
       "taburner: -PORTIO needs the port's I/O address: -COM1 to -COM4 or -IOxxxx\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    int accepted = 0;
    testing::internal::CaptureStderr();
    Read(c.args, &accepted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(accepted, c.accepted);
  }
}

// --help and --version alone are commands that do what they ask: the usage text, the version, and
// exit status 0. Anything else alone is still the usage text of a refused command line.
TEST_F(CommandLineTest, HelpAndVersionAloneAreCommands) {
  int status = -1;
  const std::string help = Refuse({"--help"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(help.rfind("   This program reads a '.bin' ROM image file and attempts to FLASH\n", 0), 0u) << help;
  EXPECT_EQ(Lines(help).size(), 30u);
  const std::string version = Refuse({"--version"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(version, "taburner " TABURNER_VERSION "\n");
  for (const Args& args : {Args{"-help"}, Args{"--HELP"}, Args{"--version", "x.bin"}}) {
    SCOPED_TRACE(Join(args));
    Refuse(args, &status);
    EXPECT_EQ(status, 2);
  }
}

}  // namespace
