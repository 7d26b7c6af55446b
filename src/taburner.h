// The program driver: the whole run, from the command line through the stages to the exit status.
#ifndef TABURNER_TABURNER_H
#define TABURNER_TABURNER_H

// The whole program: command line, the stages of the run in order, and the exit point. Returns the
// exit status: EXIT_FINISHED after "FINISHED!", EXIT_FAILED when a stage failed, EXIT_REFUSED when
// the command line was refused.
int taburner_main(int argc, char* argv[]);

#endif
