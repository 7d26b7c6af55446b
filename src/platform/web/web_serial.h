// The Web Serial port that the user chose in the page, as the program reaches it: the browser's
// calls and nothing else.
//
// The page hands the module its chosen port (Module.chosenPort, a SerialPort, and
// Module.chosenPortLabel, what the page calls it) before the program starts. The program opens it
// at a rate, writes to it, takes what has arrived, waits until a time or until input comes, sends
// a break and sets DTR and RTS (setSignals), and closes it. Web Serial fixes the rate at open: a new
// rate is a close and an open at that rate (WebSerialReopen).
//
// Calls marked "waits" give the page its turn (the program is built with Asyncify: the wait
// unwinds the program's stack, the browser runs, and the program goes on where it stopped), so
// the page stays live while the program waits on the line. The others return at once.
//
// Received errors come as the browser reports them, on the readable stream (BreakError,
// FramingError, ParityError, BufferOverrunError): each becomes one received character 0 with the
// UART's error bits, as a 16550 shows a break, and the reader is taken again. A NetworkError (the
// port went away, unplugged) or the port's 'disconnect' event is the device gone: WebSerialGone
// says why, and every call after it does nothing.
#ifndef TABURNER_PLATFORM_WEB_WEB_SERIAL_H
#define TABURNER_PLATFORM_WEB_WEB_SERIAL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The path by which the program names the chosen port: the page runs it with -TTYweb-serial.
constexpr const char* kChosenPort = "web-serial";

// Whether the page has chosen a port, and what it calls it ("USB 0403:6001"; empty when it knows
// nothing more).
bool ChosenPortKnown();
std::string ChosenPortLabel();

// Opens the chosen port at `bit_rate`, 8N1, no flow control, and starts taking what arrives. The
// measured lengths of the reopenings (WebSerialReopen) are kept on the module, in
// Module.taburnerSerial.reopenMs, for the page to show.
// Empty on success, else why not ("NetworkError: Failed to open serial port."). Waits.
std::string WebSerialOpen(unsigned long bit_rate);
// Closes the port: the reader and the writer let go of it first. What was written and not yet
// taken by the port is dropped. Waits.
void WebSerialClose();
// The new rate: what was written goes out first, then the port is closed and opened again at
// `bit_rate`. Returns how long the port was closed, in milliseconds; negative when it could not be
// opened again (the device is then gone, with the reason). Waits.
double WebSerialReopen(unsigned long bit_rate);

// Hands `size` bytes to the port's writer; they go out in order after what was handed before.
void WebSerialWrite(const std::uint8_t* bytes, std::size_t size);
// Waits until the port has taken everything handed to it so far. Waits.
void WebSerialDrain();

// What arrived since the last call, up to `room` characters: each in `bytes`, its UART error
// bits (UART_LSR_BI, FE, PE, OE) in `errors`. Returns the number of characters.
std::size_t WebSerialRead(std::uint8_t* bytes, std::uint8_t* errors, std::size_t room);

// Waits until the page's clock (PageNowNs) reaches `until_ns`, or input arrives, or the port goes
// away, or the page stops the run. True when input is waiting or the port is gone. Returns at once
// when input is already waiting; a time already past, or less than 0.5 ms ahead (a timer would
// wake too late), gives the page one turn and returns, so the caller looks at the clock again. A
// longer wait ends on a timer of whole milliseconds, never before `until_ns`, up to a millisecond
// after it (more where the browser holds back nested timers). Waits.
bool WebSerialWait(std::int64_t until_ns);
// Ends a WebSerialWait now (the page's Stop button).
void WakeWebSerialWait();

// The break condition on or off, and DTR and RTS, through setSignals. Empty when done (or when
// the port went away, which WebSerialGone then says), else why the port refused. Waits.
std::string WebSerialBreak(bool on);
std::string WebSerialModem(bool dtr, bool rts);

// Why the port went away during the run ("it was unplugged (NetworkError: ...)"); empty while it
// is there.
std::string WebSerialGone();

// The page's monotonic clock (performance.now), in nanoseconds.
std::int64_t PageNowNs();

}  // namespace platform

#endif
