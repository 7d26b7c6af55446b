// The run's outputs: standard output and standard error, the -LOG trace file, the -JSON file, and
// the files that a host program (the simulators' --report and --log-file) writes about the run.
//
// CheckOutputs runs before the TA is touched and before anything is written. No output may be the
// ROM image file (a trace over it would truncate it before it is read, a JSON file would replace
// it) or the serial device (the program's own text would go onto the TA's line), no two may be
// one file, and every output file must be writable by the means that write it at the end: the
// trace file is opened then, the -JSON file and the host's are begun as temporary files in their
// folders (fs/files.h: WholeFile), and WriteJsonFile and WriteHostOutput put them in place whole.
#ifndef TABURNER_OUTPUTS_H
#define TABURNER_OUTPUTS_H

#include <cstdio>
#include <string>

// TRUE when every output may be written. FALSE after one line on standard error for each output
// that is refused ("taburner: the trace file run.log is the ROM image file fw.bin"), or on
// standard output when standard error is itself refused; no output file has been changed then.
// Without `settings_read` (the usage text left the settings as an earlier run had them) only the
// -JSON file and the host's files are checked. Without `run_follows` (a refused command line) the
// trace file is looked at only, so that a refused run leaves it as it was.
int CheckOutputs(int settings_read, int run_follows);

// The trace file that CheckOutputs opened, for the trace to write (null when there is none);
// the caller closes it.
std::FILE* TakeTraceStream(void);

// A host program's own output file, checked with the program's: `what` names it in a refusal
// ("the report file"). Kept for every later run until ClearHostOutputs.
void AddHostOutput(const char* what, const char* path);
void ClearHostOutputs(void);
// TRUE when the last CheckOutputs accepted every output, the host's among them.
int OutputsAccepted(void);

// Writes `text` as the host's output file at `path`, whole, after CheckOutputs began it. FALSE
// with the reason in `why` when it could not.
int WriteHostOutput(const std::string& path, const std::string& text, std::string& why);

// Writes `text` as the -JSON file, whole, after CheckOutputs began it; names the file on standard
// error when it cannot be written. Does nothing when no -JSON file was begun.
void WriteJsonFile(const std::string& text);

#endif
