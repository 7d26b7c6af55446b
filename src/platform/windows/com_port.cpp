#include "platform/windows/com_port.h"

#include <windows.h>

#include <cctype>
#include <string>

#include "platform/windows/console_stops.h"

namespace platform {

namespace {

// Binary 8N1 at 9600 bit/s, no parity check, no flow control of either kind, no character replaced
// or dropped, errors not stopping the I/O, DTR and RTS up.
DCB RawSettings(DCB dcb) {
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = CBR_9600;  // the UART model's power-on divisor
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  return dcb;
}

TakenPort Refused(std::string why, DWORD error) {
  TakenPort refused;
  refused.why = std::move(why);
  refused.error = error;
  return refused;
}

}  // namespace

std::string ComPortPath(const std::string& name) {
  if (name.find('\\') != std::string::npos || name.find('/') != std::string::npos) return name;
  std::string port = name;
  if (!port.empty() && port.back() == ':') port.pop_back();
  return "\\\\.\\" + port;
}

std::string WindowsErrorText(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string said = n > 0 && text != nullptr ? std::string(text, n) : "";
  if (text != nullptr) LocalFree(text);
  while (!said.empty() && (std::isspace(static_cast<unsigned char>(said.back())) || said.back() == '.')) said.pop_back();
  if (said.empty()) said = "Windows error " + std::to_string(error);
  return said;
}

TakenPort TakeComPort(const std::string& name) {
  const std::string path = ComPortPath(name);
  // No sharing: a port another program has open is refused with ERROR_ACCESS_DENIED, and no
  // other program can open it while this one holds it.
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      return Refused(name + " is in use by another program", ERROR_ACCESS_DENIED);
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Refused(name + ": there is no such port", ERROR_FILE_NOT_FOUND);
    }
    return Refused(name + ": " + WindowsErrorText(error), error);
  }
  auto refuse = [&](const std::string& reason, DWORD error) {
    CloseHandle(handle);
    return Refused(reason, error);
  };
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &dcb)) {
    return refuse(name + " is not a serial port", ERROR_INVALID_FUNCTION);
  }
  HoldPortForStops(handle);  // before anything is set: a stop at any moment from here lets go of it
  dcb = RawSettings(dcb);
  // Reads return at once with what has arrived; the line side waits with WaitCommEvent. Writes
  // have no time-out: no flow control can hold them.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  SetupComm(handle, 4096, 4096);  // a wish: drivers that fix their own buffers ignore it
  if (!SetCommState(handle, &dcb) || !SetCommTimeouts(handle, &timeouts)) {
    const DWORD error = GetLastError();
    HoldPortForStops(nullptr);
    return refuse(name + ": the port will not take 9600 bit/s 8N1 without flow control: " + WindowsErrorText(error),
                  ERROR_INVALID_PARAMETER);
  }
  PurgeComm(handle, PURGE_RXCLEAR);  // what arrived before the program took the port is not for it
  TakenPort taken;
  taken.handle = handle;
  taken.settings = dcb;
  return taken;
}

void ReleaseComPort(HANDLE handle) {
  HoldPortForStops(nullptr);
  CancelIo(handle);
  CloseHandle(handle);
}

}  // namespace platform
