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
