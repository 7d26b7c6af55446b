// The command-line reader on argument vectors made from the input: the arguments are the pieces
// between zero bytes. It checks what a run relies on once the command line is read:
//  - the text printed is nothing, the usage text, or exactly one refusal message;
//  - TRUE exactly when nothing was printed, and the usage text exactly when fewer than two
//    arguments were given;
//  - after TRUE the settings are in range: a port is named, a path of at most 255 characters
//    that is one of the arguments, a rate index from 1 to 10 (or -LIST, which needs none);
//  - -LIST is taken only as the one "-LIST" among -LOG and -JSON options;
//  - reading the same arguments again gives the same result and the same settings.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline.h"
#include "image.h"
#include "settings.h"
#include "support/captured_stdout.h"
#include "support/check.h"

namespace {

// Cuts the input at its zero bytes into words behind a fixed program name, then runs
// ReadCommandLine on them twice. Each run is judged by three things: its return value, the text
// caught from standard output, and the globals the reader fills. Now() copies those globals after
// the first run, because the second run writes to the same ones. A check that does not hold aborts
// the process, so later checks may build on earlier ones.
const char kUsage[] =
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
    "   The '-TTYpath' argument names a serial device to use in place of -COMx\n"
    "   or -IOxxxx, such as '-TTY/dev/ttyUSB0'. The '-PORTIO' argument drives the\n"
    "   UART at the -COMx or -IOxxxx address directly by port I/O (root only).\n"
    "   The '-LOGpath' argument writes a trace of the line to 'path' (to standard\n"
    "   error without one); '-JSONpath' writes the run's outcome and figures to\n"
    "   'path' as JSON, also when the command line is refused. 'taburner -LIST'\n"
    "   lists this machine's serial ports and opens none.\n";

// Compared whole, so line breaks and punctuation count, and two refusals printed one after the
// other match no entry.
const char* const kRefusals[] = {
    "\nInvalid -COMx arg !!!\n\n",
    "\nInvalid -IOxxxx arg !\n\n",
    "\nInvalid -IRQxx arg !\n\n",
    "\nInvalid -Bxxxxxx arg !\n\n",
    "\nInvalid -TTYpath arg !\n\n",
    "\nInvalid -JSONpath arg !\n\n",
    "Serial device path name too long!\n\n",
    "Trace file path name too long!\n\n",
    "JSON file path name too long!\n\n",
    "ROM image path name too long!\n\n",
    "Must specify -COMx or -IOxxx !\n\n",
    "Must specify ROM image path name!\n\n",
};

// A snapshot of the reader's globals. The strings hold their own copies, so a later run cannot
// alter a snapshot already taken.
struct Settings {
  // Now() fills these by position. Two shorts swapped here but not there would still compile, and
  // every later comparison would carry the wrong names.
  short comnum, irqlevel, maxbaud, override_, recover, baudrate, portio, tracing, listports;
  unsigned short comport;
  std::string image, tty, trace, json;
  // A field added to the struct has to be added here too, or a difference in it between the two
  // runs goes unnoticed.
  bool operator==(const Settings& o) const {
    return comnum == o.comnum && irqlevel == o.irqlevel && maxbaud == o.maxbaud && override_ == o.override_ &&
           recover == o.recover && baudrate == o.baudrate && portio == o.portio && tracing == o.tracing &&
           listports == o.listports && comport == o.comport && image == o.image && tty == o.tty &&
           trace == o.trace && json == o.json;
  }
};

// Each path is copied up to its first zero byte, so leftovers behind the terminator do not count
// as a difference.
Settings Now() {
  return {comnum,  irqlevel,   maxbaud,   override,  recover,   baudrate, portio,
          tracing, listports,  comport,   Image_file, ttydevice, tracefile, jsonfile};
}

bool IsFlag(short v) { return v == TRUE || v == FALSE; }

fuzz::CapturedStdout* captured;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Made once and kept for the whole process, since the constructor redirects descriptor 1 for
  // good. Failure messages go to standard error and stay visible.
  captured = new fuzz::CapturedStdout;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = {"taburner"};
  std::string piece;
  // The limit of 16 counts the program name, so at most 15 arguments are made and the rest of the
  // input is ignored.
  for (std::size_t i = 0; i < size && words.size() < 16; ++i) {
    if (data[i] == 0) {
      // Pushed even when empty: the bytes a, 0, 0, b give the arguments "a", "" and "b".
      words.push_back(piece);
      piece.clear();
    } else if (piece.size() < 400) {
      // Bytes past the 400th of a piece are dropped until the next zero byte. 400 is well above
      // the 255 characters a path may have, so over-long paths do occur.
      piece += static_cast<char>(data[i]);
    }
  }
  // The last piece needs no zero byte behind it. Empty input gives one empty argument, so there is
  // always at least one.
  if (words.size() < 16 && (!piece.empty() || size == 0)) words.push_back(piece);

  auto read = [&words](std::string* printed) {
    std::vector<std::string> copy = words;  // the reader may not rely on argv staying as it was
    std::vector<char*> argv;
    // The pointers lead into the strings of `copy`, which must not grow or shrink from here on.
    for (std::string& w : copy) argv.push_back(w.data());
    // argv[argc] is null, as in main; the count passed below leaves it out.
    argv.push_back(nullptr);
    // Drops earlier output, so the next Take() returns this run's text alone.
    captured->Take();
    const int result = ReadCommandLine(static_cast<int>(copy.size()), argv.data());
    *printed = captured->Take();
    return result;
  };

  std::string printed;
  const int result = read(&printed);
  const Settings after = Now();
  fuzz::Check(result == TRUE || result == FALSE, "a result that is neither TRUE nor FALSE");

  bool known = printed.empty() || printed == kUsage;
  for (const char* r : kRefusals) known = known || printed == r;
  fuzz::Check(known, "printed text that is no message of the command line: " + fuzz::Shown(printed));
  fuzz::Check((result == TRUE) == printed.empty(), "the result does not agree with what was printed");
  // Fewer than three words means fewer than two arguments. A lone "-LIST" is two words but sets
  // listports, so no usage text is due; a lone "-F" must give it.
  fuzz::Check((words.size() < 3 && listports == FALSE) == (printed == kUsage),
              "the usage text, but not for too few arguments");
  fuzz::Check(IsFlag(listports), "listports is neither TRUE nor FALSE");

  // Not tied to the result, so it also holds for a refused command line that leaves listports
  // TRUE.
  if (listports == TRUE) {
    int lists = 0;
    bool beside_ok = true;
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::string upper = words[i];
      // The cast to unsigned char matters: std::toupper is undefined for negative values other
      // than EOF.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper == "-LIST") {
        lists++;
      } else {
        // rfind from position 0 tests for a prefix: "-logfile" passes, "x-LOG" does not.
        beside_ok = beside_ok && (upper.rfind("-LOG", 0) == 0 || upper.rfind("-JSON", 0) == 0);
      }
    }
    fuzz::Check(lists == 1 && beside_ok, "-LIST taken beside arguments other than -LOG and -JSON");
  }

  // -LIST needs no port or path.
  if (result == TRUE && listports == FALSE) {
    fuzz::Check(maxbaud >= 1 && maxbaud <= 10, "maxbaud " + std::to_string(maxbaud));
    // 0 is allowed, since -IOxxxx or -TTYpath can stand in for -COMx.
    fuzz::Check(comnum >= 0 && comnum <= 4, "comnum " + std::to_string(comnum));
    fuzz::Check(irqlevel >= 0 && irqlevel <= 15, "irqlevel " + std::to_string(irqlevel));
    fuzz::Check(IsFlag(override) && IsFlag(recover) && IsFlag(portio) && IsFlag(tracing),
                "a flag that is neither TRUE nor FALSE");
    // One way only: -LOG without a path leaves tracefile empty while tracing is on.
    fuzz::Check(tracing == TRUE || tracefile[0] == '\0', "a trace file without -LOG");
    // Holds whatever -Bxxxxxx asked for; that limit is checked as maxbaud.
    fuzz::Check(baudrate == 7, "the port would not open at 19200 bit/s");
    // A serial device alone is enough only without -PORTIO, which needs a UART address.
    fuzz::Check(comport != 0 || (ttydevice[0] != '\0' && portio == FALSE), "accepted without a port");
    fuzz::Check(std::strlen(Image_file) < PATH_SIZE && ImagePathGiven(),
                "accepted without a path");
    bool path_given = false, tty_given = ttydevice[0] == '\0';
    for (std::size_t i = 1; i < words.size(); ++i) {
      path_given = path_given || words[i] == Image_file;
      // Skips the four characters of "-TTY": "-TTY/dev/ttyUSB0" yields "/dev/ttyUSB0". The size
      // test comes first because substr(4) throws on a shorter word.
      tty_given = tty_given || (words[i].size() > 4 && words[i].substr(4) == ttydevice);
    }
    fuzz::Check(path_given, "the path is none of the arguments");
    fuzz::Check(tty_given, "the serial device is none of the arguments");
  }

  std::string again;
  // The operands must stay in this order: read() fills `again` and the globals that the other two
  // compare. This run starts from the settings the first one left, so leftovers that alter the
  // outcome show up here.
  fuzz::Check(read(&again) == result && again == printed && Now() == after,
              "the same arguments read a second time give another outcome");
  return 0;
}
