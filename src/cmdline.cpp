#include "cmdline.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "image.h"
#include "os/ports.h"
#include "say.h"
#include "serial.h"
#include "settings.h"

static const char* const usage_text[] = {
    "   This program reads a '.bin' ROM image file and attempts to FLASH\n",
    "   download that image to the terminal adapter (TA).  The TA is checked for\n",
    "   correct product type and revision level before the FLASH download is\n",
    "   attempted. The TA must be connected to a serial COMM port or, if an\n",
    "   internal TA, must be configured as a COMM channel.  The command syntax is:\n\n",
    "      taburner -COMx | -IOxxxx [-IRQxx] [-Bxxxxxx] [-F] [-R] filepath\n\n",
    "   Either the '-COMx' argument or the -IOxxxx argument must be specified.\n",
    "   The COMx argument can be COM1 through COM4 and specifies the standard PC\n",
    "   COM port to which the TA is attached. The '-IOxxxx' argument is used\n",
    "   to specify a non-standard COM port IO address.\n",
    "   The optional '-IRQxx' argument is used to specify a non-standard COM port\n",
    "   interrupt level; the allowable values are 'IRQ1' through 'IRQ15'.\n",
    "   The '-Bxxxxxx' argument is optional and specifies the maximum baudrate\n",
    "   at which communication will be attempted with the TA. If ommitted the \n",
    "   maximum baudrate is set to '115200'.\n",
    "   The '-F' argument is used to override any product type and revision level\n",
    "   checking.\n",
    "   The '-R' argument is used to FLASH download the TA when the TA has \n",
    "   entered its FLASH recovery mode.\n",
    "   'filepath' is a required argument which specifies the file name and path\n",
    "   of the '.bin' file which is to be FLASH downloaded.\n",
};

// After the lines of the system (OsPortUsage): how this system's ports are named.
static const char* const usage_tail[] = {
    "   The '-LOGpath' argument writes a trace of the line to 'path' (to standard\n",
    "   error without one); '-JSONpath' writes the run's outcome and figures to\n",
    "   'path' as JSON, also when the command line is refused. 'taburner -LIST'\n",
    "   lists this machine's serial ports and opens none.\n",
};

enum Option {
  OPT_COM, OPT_IO, OPT_IRQ, OPT_BAUD, OPT_FORCE, OPT_RECOVER, OPT_TTY, OPT_LOG, OPT_JSON, OPT_PORTIO, OPT_PATH
};

// Options in the order they are tested, without regard to letter case. A prefix option takes its
// value joined to it; a whole word must be the whole argument, so that an image path such as
// "-portio.bin" stays a path, as any argument that is no option is. The options added for Linux
// come after the six of the usage text and begin with none of their prefixes. -LIST and -INFO are
// commands of their own (command_table), not options of this table.
static const struct {
  const char* prefix;
  enum Option option;
  int whole_word;
} option_table[] = {
    {"-COM", OPT_COM, FALSE},    {"-IO", OPT_IO, FALSE},   {"-IRQ", OPT_IRQ, FALSE},
    {"-B", OPT_BAUD, FALSE},     {"-F", OPT_FORCE, FALSE}, {"-R", OPT_RECOVER, FALSE},
    {"-TTY", OPT_TTY, FALSE},    {"-LOG", OPT_LOG, FALSE}, {"-JSON", OPT_JSON, FALSE},
    {"-PORTIO", OPT_PORTIO, TRUE},
};

// TRUE when `arg` begins with `prefix`, or is `word` as a whole, letter case aside.
static int Matches(const char* arg, const char* prefix, int whole_word) {
  const size_t n = strlen(prefix);
  size_t i = 0;
  while (i < n && arg[i] != '\0' &&
         toupper(static_cast<unsigned char>(arg[i])) == static_cast<unsigned char>(prefix[i])) {
    i++;
  }
  return i == n && (!whole_word || arg[n] == '\0');
}

// What `arg` is, and in *value where its value begins: after the prefix that matched, or the whole
// argument for a path.
static enum Option Classify(const char* arg, const char** value) {
  for (const auto& entry : option_table) {
    if (Matches(arg, entry.prefix, entry.whole_word)) {
      *value = arg + strlen(entry.prefix);
      return entry.option;
    }
  }
  *value = arg;
  return OPT_PATH;
}

// Reads an optionally signed number as scanf's %d (base 10) or %x (base 16, with an optional 0x)
// would: leading white space skipped, characters after the number ignored. It saturates far beyond
// any valid value instead of overflowing. FALSE when no number is there.
#define SCAN_LIMIT 1000000000LL
static int ScanNumber(const char* text, int base, long long* value) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  int negative = 0;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    if (!isxdigit(static_cast<unsigned char>(p[2]))) {
      *value = 0;  // "0x" with no digit after it reads as the 0
      return TRUE;
    }
    p += 2;
  }
  long long n = 0;
  int digits = 0;
  for (;; p++, digits++) {
    const int c = static_cast<unsigned char>(*p);
    int d;
    if (isdigit(c)) {
      d = c - '0';
    } else if (base == 16 && isxdigit(c)) {
      d = tolower(c) - 'a' + 10;
    } else {
      break;
    }
    n = n * base + d;
    if (n > SCAN_LIMIT) n = SCAN_LIMIT;
  }
  if (digits == 0) return FALSE;
  *value = negative ? -n : n;
  return TRUE;
}

// The rate index whose name is the first word of `text`; 0 when none is.
static int ReadRate(const char* text) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  size_t n = 0;
  while (p[n] != '\0' && !isspace(static_cast<unsigned char>(p[n]))) n++;
  for (int index = 1; index < RATE_INDEXES; index++) {
    if (n > 0 && strlen(baudstrings[index]) == n && strncmp(p, baudstrings[index], n) == 0) return index;
  }
  return 0;
}

// Copies `path` into `into`. FALSE after `too_long` when it does not fit, and after `empty` when it
// is empty and `empty` is not NULL.
static int CopyPath(char* into, const char* path, const char* empty, const char* too_long) {
  if (empty != NULL && path[0] == '\0') {
    printf("%s", empty);
    return FALSE;
  }
  if (strlen(path) >= PATH_SIZE) {
    printf("%s", too_long);
    return FALSE;
  }
  strcpy(into, path);
  return TRUE;
}

// Takes one argument, classified as `option` with its value at `value_text`, into the settings.
// FALSE after the refusal message when the value is refused.
static int TakeOption(enum Option option, const char* value_text) {
  long long value = 0;
  switch (option) {
    case OPT_COM:
      if (ScanNumber(value_text, 10, &value)) {
        comnum = (value >= 1 && value <= 4) ? static_cast<short>(value) : 0;
      }
      if (comnum < 1 || comnum > 4) {
        printf("\nInvalid -COMx arg !!!\n\n");
        return FALSE;
      }
      comport = com_base[comnum];
      break;
    case OPT_IO:
      if (ScanNumber(value_text, 16, &value)) {
        if (value < 0 || value > 0xFFFF) {
          printf("\nInvalid -IOxxxx arg !\n\n");
          return FALSE;
        }
        // A system may name its serial ports only: which I/O address serves one is its driver's
        // business. An address of 0 names no port on any system, and is refused as such below.
        if (value != 0) {
          if (const std::string why = platform::OsIoAddressRefusal(); !why.empty()) {
            Say(std::string("-IO") + value_text + ": " + why);
            return FALSE;
          }
        }
        comport = static_cast<unsigned short>(value);
      }
      break;
    case OPT_IRQ:
      if (ScanNumber(value_text, 16, &value)) {
        irqlevel = (value >= 1 && value <= 15) ? static_cast<short>(value) : 0;
      }
      if (irqlevel < 1 || irqlevel > 15) {
        printf("\nInvalid -IRQxx arg !\n\n");
        // 10 to 15 written in decimal read as 16 to 21.
        long long decimal = 0;
        if (ScanNumber(value_text, 10, &decimal) && decimal >= 10 && decimal <= 15 && value == decimal + 6) {
          SayF("-IRQ takes hexadecimal: -IRQ%X is %lld", static_cast<unsigned>(decimal), decimal);
        }
        return FALSE;
      }
      break;
    case OPT_BAUD:
      maxbaud = 0;
      maxbaud = static_cast<short>(ReadRate(value_text));
      if (maxbaud == 0) {
        printf("\nInvalid -Bxxxxxx arg !\n\n");
        return FALSE;
      }
      break;
    case OPT_FORCE:
      override = TRUE;
      break;
    case OPT_RECOVER:
      recover = TRUE;
      break;
    case OPT_TTY:
      return CopyPath(ttydevice, value_text, "\nInvalid -TTYpath arg !\n\n", "Serial device path name too long!\n\n");
    case OPT_LOG:
      tracing = TRUE;
      return CopyPath(tracefile, value_text, NULL, "Trace file path name too long!\n\n");
    case OPT_JSON: {
      // The file itself was taken before the rest (FindJsonFile); here a bad value is refused in
      // its place.
      char checked[PATH_SIZE];
      return CopyPath(checked, value_text, "\nInvalid -JSONpath arg !\n\n", "JSON file path name too long!\n\n");
    }
    case OPT_PORTIO:
      portio = TRUE;
      break;
    case OPT_PATH:
      return CopyPath(Image_file, value_text, NULL, "ROM image path name too long!\n\n");
  }
  return TRUE;
}

static int settings_read = FALSE;
static int answered = FALSE;

int SettingsRead(void) { return settings_read; }

int AnsweredCommand(void) { return answered; }

// The last -JSON file that the arguments name and that can be taken, into `into` (left empty when
// there is none). A refusal is for the reading in order to print.
static void FindJsonFile(int argc, char* argv[], char* into) {
  into[0] = '\0';
  for (int i = 1; i < argc; i++) {
    const char* value_text = NULL;
    if (Classify(argv[i], &value_text) == OPT_JSON && value_text[0] != '\0' && strlen(value_text) < PATH_SIZE) {
      strcpy(into, value_text);
    }
  }
}

// The commands of their own, each a whole word: what may stand beside it. Anywhere else the word
// is read as the other arguments are, that is as an image path.
static const struct {
  const char* word;
  int paths;     // image paths beside it
  int with_log;  // -LOG options may stand beside it (-JSON options always may)
} command_table[] = {
    {"-LIST", 0, TRUE},   // the serial ports of this machine
    {"-INFO", 1, FALSE},  // what the image file holds
};
enum Command { COMMAND_LIST, COMMAND_INFO, COMMAND_NONE };

// TRUE when `arg` is one of the command words, letter case aside.
static int IsCommandWord(const char* arg) {
  for (const auto& command : command_table) {
    if (Matches(arg, command.word, TRUE)) return TRUE;
  }
  return FALSE;
}

// The command that the arguments are: one command word, its image paths, and beside them only the
// options it allows. COMMAND_NONE for a command line of a run.
static enum Command SoleCommand(int argc, char* argv[]) {
  for (int c = 0; c < COMMAND_NONE; c++) {
    int words = 0, paths = 0, others = 0;
    for (int i = 1; i < argc; i++) {
      const char* value_text = NULL;
      const enum Option option = Classify(argv[i], &value_text);
      if (Matches(argv[i], command_table[c].word, TRUE)) {
        words++;
      } else if (option == OPT_PATH) {
        paths++;
      } else if (option != OPT_JSON && !(option == OPT_LOG && command_table[c].with_log)) {
        others++;
      }
    }
    if (words == 1 && paths == command_table[c].paths && others == 0) return static_cast<enum Command>(c);
  }
  return COMMAND_NONE;
}

// Reads the arguments of the command `command` into the settings, from their defaults, each as a
// run reads it, but for the command's word. FALSE after a refusal message.
static int TakeCommand(int argc, char* argv[], enum Command command, const char* json) {
  ResetSettings();
  ForgetImagePath();
  strcpy(jsonfile, json);
  settings_read = TRUE;
  for (int i = 1; i < argc; i++) {
    const char* value_text = NULL;
    if (Matches(argv[i], command_table[command].word, TRUE)) continue;
    const enum Option option = Classify(argv[i], &value_text);
    if (!TakeOption(option, value_text)) return FALSE;
  }
  return TRUE;
}

int ReadCommandLine(int argc, char* argv[]) {
  // The -JSON file first, wherever it stands: it tells the outcome of every command line, the
  // usage text and a refusal included.
  char json[PATH_SIZE];
  FindJsonFile(argc, argv, json);
  listports = FALSE;
  imageinfo = FALSE;
  settings_read = FALSE;
  const enum Command command = SoleCommand(argc, argv);
  if (command != COMMAND_NONE) {
    if (!TakeCommand(argc, argv, command, json)) return FALSE;
    if (command == COMMAND_INFO && !ImagePathGiven()) {
      printf("Must specify ROM image path name!\n\n");
      return FALSE;
    }
    listports = command == COMMAND_LIST ? TRUE : FALSE;
    imageinfo = command == COMMAND_INFO ? TRUE : FALSE;
    return TRUE;
  }
  answered = FALSE;
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("taburner %s\n", TABURNER_VERSION);
    answered = TRUE;
    return FALSE;
  }
  if (argc < 3) {
    strcpy(jsonfile, json);
    for (const char* line : usage_text) printf("%s", line);
    printf("%s", platform::OsPortUsage());
    for (const char* line : usage_tail) printf("%s", line);
    answered = argc == 2 && strcmp(argv[1], "--help") == 0 ? TRUE : FALSE;
    return FALSE;
  }
  ResetSettings();
  ForgetImagePath();
  strcpy(jsonfile, json);
  settings_read = TRUE;

  const char* path = NULL;  // the argument taken as the image path so far
  for (int i = 1; i < argc; i++) {
    const char* value_text = NULL;
    const enum Option option = Classify(argv[i], &value_text);
    if (!TakeOption(option, value_text)) return FALSE;
    if (option == OPT_PATH) {
      // Taken as it always was, but not in silence: what looks like an option (a command word
      // among other arguments included), and a path that a later one replaces.
      if (IsCommandWord(argv[i])) {
        SayF("%s is a command of its own, not an option: beside these arguments it is taken as the image path",
             argv[i]);
      } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
        SayF("%s is no option of taburner: it is taken as the image path (write ./%s for a file of that name)",
             argv[i], argv[i]);
      }
      if (path != NULL) SayF("%s is not the image: the later %s is, as the last path given is the one flashed", path, argv[i]);
      path = argv[i];
    }
  }

  // A serial device names the port as well, except for port I/O, which needs an address.
  if (comport == 0 && (ttydevice[0] == '\0' || portio)) {
    printf("Must specify -COMx or -IOxxx !\n\n");
    Say(portio ? "-PORTIO needs the port's I/O address: -COM1 to -COM4 or -IOxxxx" : platform::OsPortNaming());
    return FALSE;
  }
  if (!ImagePathGiven()) {
    printf("Must specify ROM image path name!\n\n");
    return FALSE;
  }
  return TRUE;
}
