// The Web Serial port chosen in the page as the port beneath the paced line
// (line/paced_line.h): the divisor becomes the rate the port is opened at (Web Serial fixes it at
// open, so a new rate is a close and an open), the break and DTR and RTS go through setSignals,
// and the receive errors that the readable stream reports become the UART's error bits.
//
// A page wakes on a timer of a millisecond at best, and after a few nested timers on one of 4 ms;
// the steps are sized for that: 8 ms ahead at most while sending, woken 4 ms early. While nothing
// goes out the count runs only 2 ms ahead: each piece of input wakes the program, which then polls
// through that lead before it waits again, some 15 us of the page's time per millisecond of it. A
// reply's characters may come one at a time, 87 us apart at 115200 bit/s: with a lead of 8 ms the
// program fell behind them, and the last one reached it about 0.3 ms late.
#ifndef TABURNER_PLATFORM_WEB_WEB_PORT_H
#define TABURNER_PLATFORM_WEB_WEB_PORT_H

#include "line/paced_line.h"

namespace platform {

// The browser's steps of the pacing (see LineSteps). A write's promise settles when the browser
// has handed the bytes on, not when they left the wire.
constexpr LineSteps kWebSteps{8000000, 4000000, 2000000, 50000000, true};

// OsTakeDevice (os/device.h) is defined with the port: it opens the port the page chose (`path` must
// be kChosenPort, web_serial.h) at the UART model's power-on rate and puts it behind the model as a
// paced line, or refuses with why ("web-serial: NetworkError: Failed to open serial port.").

}  // namespace platform

#endif
