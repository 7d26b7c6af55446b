// The program driver: the settings read from the command line, the image file's header record, and
// the run sequence.
#ifndef TABURNER_TABURNER_H
#define TABURNER_TABURNER_H

#include <cstdio>

#define TRUE (-1)
#define FALSE 0

// Exit status of the program.
#define EXIT_FINISHED 0   // "FINISHED!" was printed
#define EXIT_FAILED 1     // a stage of the run failed
#define EXIT_REFUSED 2    // the command line was refused (usage text, bad value, no port or path)

#define HEADER_SIZE 64       // bytes of the image file's header; the image data follows
#define IMAGE_PATH_SIZE 256  // a path of up to 255 characters and its terminating zero

// Settings, from the command line.
extern short comnum;              // standard COM port 1 to 4; 0 when the port came from -IO
extern unsigned short comport;    // base I/O address of the UART; 0 when no port was given
extern short irqlevel;            // -IRQ value, 1 to 15 once accepted; not used afterwards
extern short maxbaud;             // highest rate index to try, 1 to 10
extern short override;            // -F given; changes nothing
extern short recover;             // -R given: the TA is in its FLASH recovery mode
extern short baudrate;            // rate index the UART is set to
extern char Image_file[IMAGE_PATH_SIZE];
extern char ttydevice[IMAGE_PATH_SIZE];  // -TTY<path>: serial device to use; empty when not given
extern short portio;              // -PORTIO: drive the UART by port I/O

// The file header record: the first 64 bytes of the image file are read into it.
struct header {
  char hid[2];                   // "FW"
  unsigned short h_rev_level;
  char fw_rev_level[8];
  char minfw_rev_level[8];
  char product_code[16];
  char rev1[30];                 // only the first 28 characters come from the file
};

extern struct header sheader;
extern FILE* Image_fp;

// Reads the command line into the settings. Returns TRUE when the run may go on; FALSE after the
// usage text or a refusal message has been printed.
int ReadCommandLine(int argc, char* argv[]);

// Opening and header test of the image file in Image_file. TRUE: Image_fp is open at the first byte
// of the image data and sheader is filled. FALSE after its message (Image_fp may still be open).
int OpenImageFile(void);

// The whole program: command line, the stages of the run in order, and the exit point. Returns the
// exit status.
int taburner_main(int argc, char* argv[]);

#endif
