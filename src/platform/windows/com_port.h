// Taking a Windows serial port for the program, and giving it back.
//
// A port is named as Windows names it: "COM5", "COM12", or a device path such as "\\.\COM12".
// The handle is opened for overlapped I/O, so that the line side can wait for input, for a
// moment on the wall clock and for its writes at once.
#ifndef TABURNER_PLATFORM_WINDOWS_COM_PORT_H
#define TABURNER_PLATFORM_WINDOWS_COM_PORT_H

#include <windows.h>

#include <string>

namespace platform {

// The path that CreateFile opens for a port name: "COM12" and "COM12:" become "\\.\COM12" (the
// only form that reaches COM10 and above), a name with a backslash or a slash is kept as it is.
std::string ComPortPath(const std::string& name);

struct TakenPort {
  HANDLE handle = INVALID_HANDLE_VALUE;  // the open port; INVALID_HANDLE_VALUE when refused
  DCB settings{};                        // the settings now in force on it
  std::string why;                       // when refused: one line such as "COM5 is in use by another program"
  // When refused, what kind of refusal it is, as the Windows error that says it:
  //   ERROR_ACCESS_DENIED      another program holds the port
  //   ERROR_FILE_NOT_FOUND     there is no such port
  //   ERROR_INVALID_FUNCTION   the name is not a serial port
  //   ERROR_INVALID_PARAMETER  the port's driver will not take the settings
  // and any other error of CreateFile as it came.
  DWORD error = 0;
};

// Opens and takes the port `name`: exclusively (no sharing), raw 8N1 at 9600 bit/s (the UART
// model's power-on divisor), binary, no flow control, no character replaced or dropped, errors
// not aborting the I/O, reads that return at once with what has arrived. DTR and RTS come up as
// they do when a Linux tty is opened. Refuses a name that is no port, a port that is not there,
// one that another program holds (ERROR_ACCESS_DENIED), and one whose driver will not take the
// settings. A refused port is closed again. While the port is held, a Ctrl-C, Ctrl-Break or closing
// console that the program has not asked to take (console_stops.h) drops what is queued for the
// port and ends the process, which closes the port.
TakenPort TakeComPort(const std::string& name);

// Gives back a port that TakeComPort took: stops what is still pending on it and closes it.
void ReleaseComPort(HANDLE handle);

// Windows' own text for an error code, without the full stop and line end at its end.
std::string WindowsErrorText(DWORD error);

}  // namespace platform

#endif
