// The command line: the options and the image path read into the settings and Image_file, the
// usage text when too few arguments are given, and the refusal messages.
#ifndef TABURNER_CMDLINE_H
#define TABURNER_CMDLINE_H

// Reads the command line into the settings. Returns TRUE when the run may go on, or with
// `listports` set when the arguments are "-LIST" alone (beside -LOG and -JSON options at most),
// or with `imageinfo` set and the path in Image_file when they are "-INFO" and one image path
// (beside -JSON options at most);
// FALSE after the usage text or a refusal message has been printed. The -JSON file is read before
// everything else, so `jsonfile` names it after FALSE as well, wherever it stood.
int ReadCommandLine(int argc, char* argv[]);

// TRUE when the last ReadCommandLine read arguments into the settings, -LIST's among them; FALSE
// after the usage text, which leaves every setting but the -JSON file as it was.
int SettingsRead(void);

// TRUE when the last ReadCommandLine answered "--help" (the usage text) or "--version" (the
// program's version) given alone: a command that did what was asked, not a refused command line.
int AnsweredCommand(void);

#endif
