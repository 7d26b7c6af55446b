// The run's outputs: standard output and standard error, the -LOG trace file, the -JSON file, and
// the files that a host program (the simulators' --report and --log-file) writes about the run.
//
// CheckOutputs runs before the TA is touched and before anything is opened for writing. No output
// may be the ROM image file (a trace over it would truncate it before it is read, a JSON file
// would replace it) or the serial device (the program's own text would go onto the TA's line),
// and every output file must be writable; the -JSON file is begun then, as a temporary file in its
// folder, and WriteJsonFile puts it in place whole at the end.
#ifndef TABURNER_OUTPUTS_H
#define TABURNER_OUTPUTS_H

#include <string>

// TRUE when every output may be written. FALSE after one line on standard error for each output
// that is refused ("taburner: the trace file run.log is the ROM image file fw.bin"), or on
// standard output when standard error is itself refused; nothing has been opened for writing then.
// Without `settings_read` (the usage text left the settings as an earlier run had them) only the
// -JSON file and the host's files are checked.
int CheckOutputs(int settings_read);

// A host program's own output file, checked with the program's: `what` names it in a refusal
// ("the report file"). Kept for every later run until ClearHostOutputs.
void AddHostOutput(const char* what, const char* path);
void ClearHostOutputs(void);
// TRUE when the last CheckOutputs accepted every output, the host's among them.
int OutputsAccepted(void);

// Writes `text` as the -JSON file, whole, after CheckOutputs began it; names the file on standard
// error when it cannot be written. Does nothing when no -JSON file was begun.
void WriteJsonFile(const std::string& text);

#endif
