/*
 * Hands the command line to taburner_main, whose result becomes the exit status.
 */
#include "taburner.h"

int main(int argc, char* argv[]) { return taburner_main(argc, argv); }
