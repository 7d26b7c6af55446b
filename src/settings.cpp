#include "settings.h"

short comnum = 0;
unsigned short comport = 0;
short irqlevel = 0;
short maxbaud = 10;
short override = FALSE;
short recover = FALSE;
short baudrate = 7;
char ttydevice[PATH_SIZE] = "";
short portio = FALSE;
short tracing = FALSE;
char tracefile[PATH_SIZE] = "";
char jsonfile[PATH_SIZE] = "";
short listports = FALSE;

const unsigned short com_base[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
