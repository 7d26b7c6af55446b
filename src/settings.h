// The program's ground floor: TRUE and FALSE, the exit statuses, and the settings that the command
// line fills and every stage reads. Every module of the program includes this header and nothing of
// the driver's.
#ifndef TABURNER_SETTINGS_H
#define TABURNER_SETTINGS_H

#define TRUE (-1)
#define FALSE 0

// Exit status of the program.
#define EXIT_FINISHED 0   // "FINISHED!" was printed
#define EXIT_FAILED 1     // a stage of the run failed
#define EXIT_REFUSED 2    // the command line was refused (usage text, bad value, no port or path)
#define EXIT_SUSPECT 3    // "FINISHED!" was printed, but the image in the TA is suspect (outcome.h)
#define EXIT_LISTED 0     // -LIST printed the serial ports

#define PATH_SIZE 256     // a path of up to 255 characters and its terminating zero

#define COMMAND_RATE 7    // rate index of the TA's command mode (19200 bit/s), at which the port opens

// Settings, from the command line. They hold their defaults when the program starts, and
// ReadCommandLine puts them back with ResetSettings before it reads the arguments, so a second call
// does not see what the first one left.
extern short comnum;              // standard COM port 1 to 4; 0 when the port came from -IO
extern unsigned short comport;    // base I/O address of the UART; 0 when no port was given
extern short irqlevel;            // -IRQ value, 1 to 15 once accepted; not used afterwards
extern short maxbaud;             // highest rate index to try, 1 to 10
extern short override;            // -F given; changes nothing
extern short recover;             // -R given: the TA is in its FLASH recovery mode
extern short baudrate;            // rate index the UART is set to
extern char ttydevice[PATH_SIZE]; // -TTY<path>: serial device to use; empty when not given
extern short portio;              // -PORTIO: drive the UART by port I/O
extern short tracing;             // -LOG given: trace the line
extern char tracefile[PATH_SIZE]; // -LOG<path>: where the trace goes; empty for standard error
extern char jsonfile[PATH_SIZE];  // -JSON<path>: the run's outcome and figures; empty when not given
extern short listports;           // -LIST given: list the serial ports and do nothing else
extern short imageinfo;           // -INFO given: tell what the image file holds and do nothing else

// Gives every setting above its default: no port (comnum and comport 0), irqlevel 0, rates up to
// index 10 (115200 bit/s), the UART at COMMAND_RATE, no option given, no device or file
// named. The image path is the image room's: ForgetImagePath.
void ResetSettings(void);

// The standard COM ports' base addresses, by comnum (index 0 is none): uart/com_bases.h's table.
extern const unsigned short (&com_base)[5];

#endif
