#include "platform/web/web_serial.h"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <vector>

#include "uart/uart.h"

// The state of the port lives on the module, as Module.taburnerSerial: the port, whether it is
// open, the writer and the reader, what arrived and not yet taken (chunks of bytes, and receive
// errors as codes), the waiting program's wake-up, and why the port went away.
//
// Receive error codes, as web_serial_read hands them over: 1 break, 2 framing, 3 parity, 4 overrun.

EM_JS(int, web_serial_chosen, (), { return Module.chosenPort ? 1 : 0; });

EM_JS(char*, web_serial_label, (), {
  const text = String(Module.chosenPortLabel || "");
  const size = lengthBytesUTF8(text) + 1;
  const p = _malloc(size);
  stringToUTF8(text, p, size);
  return p;
});

EM_ASYNC_JS(char*, web_serial_open, (double rate), {
  const give = (text) => {
    const size = lengthBytesUTF8(text) + 1;
    const p = _malloc(size);
    stringToUTF8(text, p, size);
    return p;
  };
  let s = Module.taburnerSerial;
  if (!s) {
    s = Module.taburnerSerial = {
      port: Module.chosenPort, open: false, writer: null, reader: null, reading: null,
      chunks: [], waiter: null, gone: "", written: Promise.resolve(), reopenMs: [],
      // How the program's waits on the port ended: by a timer (and how late it was, in all), woken
      // by input or a stop, or after a turn of the page; for the benchmark.
      waits: { timers: 0, timerLateMs: 0, woken: 0, turns: 0 },
    };
    s.wake = () => { const w = s.waiter; s.waiter = null; if (w) w(); };
    // One turn of the page's event loop, without a timer: a message to itself.
    s.turn = new MessageChannel();
    s.turn.port1.onmessage = () => { const t = s.turned; s.turned = null; if (t) t(); };
    s.lose = (why) => { if (!s.gone) s.gone = why; s.wake(); };
    const onDisconnect = (event) => {
      if (!event || !event.target || event.target === s.port) s.lose("it was unplugged");
    };
    if (s.port && s.port.addEventListener) s.port.addEventListener("disconnect", onDisconnect);
    else if (navigator.serial && navigator.serial.addEventListener) {
      navigator.serial.addEventListener("disconnect", onDisconnect);
    }
    // Takes what arrives until the port is closed. A receive error ends the stream the reader holds;
    // the port then has a new one, which the loop takes. A port whose stream ends for good is gone.
    s.readLoop = async () => {
      const codes = { BreakError: 1, FramingError: 2, ParityError: 3, BufferOverrunError: 4 };
      while (s.open && !s.gone) {
        if (!s.port.readable) { s.lose("it was unplugged (its input ended)"); return; }
        const reader = s.port.readable.getReader();
        s.reader = reader;
        try {
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            if (value && value.length) { s.chunks.push(value); s.wake(); }
          }
        } catch (e) {
          const name = e && e.name ? e.name : String(e);
          if (codes[name]) { s.chunks.push(codes[name]); s.wake(); }
          else s.lose("it was unplugged (" + name + (e && e.message ? ": " + e.message : "") + ")");
        } finally {
          try { reader.releaseLock(); } catch (e) {}
          s.reader = null;
        }
      }
    };
  }
  if (!s.port) return give("no port was chosen in the page");
  try {
    await s.port.open({ baudRate: rate, dataBits: 8, stopBits: 1, parity: "none", flowControl: "none" });
  } catch (e) {
    return give((e && e.name ? e.name + ": " : "") + (e && e.message ? e.message : String(e)));
  }
  s.open = true;
  s.writer = s.port.writable.getWriter();
  s.written = Promise.resolve();
  s.reading = s.readLoop();
  return 0;
});

EM_ASYNC_JS(void, web_serial_close, (), {
  const s = Module.taburnerSerial;
  if (!s || !s.open) return;
  s.open = false;
  try { if (s.reader) await s.reader.cancel(); } catch (e) {}
  try { await s.reading; } catch (e) {}
  if (s.writer) {
    try { await s.writer.abort(); } catch (e) {}
    try { s.writer.releaseLock(); } catch (e) {}
    s.writer = null;
  }
  try { await s.port.close(); } catch (e) {}
});

EM_ASYNC_JS(double, web_serial_reopen, (double rate), {
  const s = Module.taburnerSerial;
  if (!s || !s.open || s.gone) return -1;
  try { await s.written; } catch (e) {}
  const start = performance.now();
  s.open = false;
  try { if (s.reader) await s.reader.cancel(); } catch (e) {}
  try { await s.reading; } catch (e) {}
  try { await s.writer.close(); } catch (e) {}
  try { s.writer.releaseLock(); } catch (e) {}
  s.writer = null;
  try {
    await s.port.close();
    await s.port.open({ baudRate: rate, dataBits: 8, stopBits: 1, parity: "none", flowControl: "none" });
  } catch (e) {
    s.lose("it could not be opened again at " + rate + " bit/s (" + (e && e.name ? e.name + ": " : "") +
           (e && e.message ? e.message : String(e)) + ")");
    return -1;
  }
  s.open = true;
  s.writer = s.port.writable.getWriter();
  s.written = Promise.resolve();
  s.reading = s.readLoop();
  const took = performance.now() - start;
  s.reopenMs.push(took);
  return took;
});

EM_JS(void, web_serial_write, (const unsigned char* bytes, int size), {
  const s = Module.taburnerSerial;
  if (!s || !s.open || s.gone || !s.writer) return;
  const copy = HEAPU8.slice(bytes, bytes + size);
  s.written = s.writer.write(copy).catch((e) => {
    s.lose("it was unplugged (" + (e && e.name ? e.name : String(e)) + ")");
  });
});

EM_ASYNC_JS(void, web_serial_drain, (), {
  const s = Module.taburnerSerial;
  if (!s || !s.open || s.gone) return;
  try { await s.written; } catch (e) {}
});

EM_JS(int, web_serial_read, (unsigned char* bytes, unsigned char* errors, int room), {
  const s = Module.taburnerSerial;
  if (!s) return 0;
  let n = 0;
  while (n < room && s.chunks.length > 0) {
    const c = s.chunks[0];
    if (typeof c === "number") {
      HEAPU8[bytes + n] = 0;
      HEAPU8[errors + n] = c;
      n++;
      s.chunks.shift();
      continue;
    }
    const take = Math.min(room - n, c.length);
    HEAPU8.set(c.subarray(0, take), bytes + n);
    HEAPU8.fill(0, errors + n, errors + n + take);
    n += take;
    if (take === c.length) s.chunks.shift();
    else s.chunks[0] = c.subarray(take);
  }
  return n;
});

EM_ASYNC_JS(int, web_serial_wait, (double until_ms), {
  const s = Module.taburnerSerial;
  const ready = () => (!s || s.gone || s.chunks.length > 0 ? 1 : 0);
  const left = until_ms - performance.now();
  if (ready()) return 1;
  const waits = s.waits;
  if (left < 0.5) {
    // A wait that is over, or shorter than the shortest timer, gives the page one turn and
    // returns: what has arrived reaches the reader only then, and the caller looks at the clock
    // again.
    waits.turns++;
    await new Promise((r) => { s.turned = r; s.turn.port2.postMessage(0); });
    return ready();
  }
  // A timer counts whole milliseconds and drops the fraction (3.9 ms is 3): rounded up, it never
  // wakes before the time, where a wake too early would leave the rest of the wait to turns of
  // the page, each a wake of the program for nothing.
  await new Promise((resolve) => {
    const timer = setTimeout(() => {
      if (s.waiter === done) s.waiter = null;
      waits.timers++;
      waits.timerLateMs += performance.now() - until_ms;
      resolve();
    }, Math.ceil(left));
    const done = () => {
      clearTimeout(timer);
      waits.woken++;
      resolve();
    };
    s.waiter = done;
  });
  return ready();
});

EM_JS(void, web_serial_wake, (), {
  const s = Module.taburnerSerial;
  if (s) s.wake();
});

EM_ASYNC_JS(char*, web_serial_signals, (int which, int a, int b), {
  const s = Module.taburnerSerial;
  if (!s || !s.open || s.gone) return 0;
  const signals = which === 0 ? { break: !!a } : { dataTerminalReady: !!a, requestToSend: !!b };
  try {
    await s.port.setSignals(signals);
    return 0;
  } catch (e) {
    if (e && e.name === "NetworkError") { s.lose("it was unplugged (NetworkError)"); return 0; }
    const text = (e && e.name ? e.name + ": " : "") + (e && e.message ? e.message : String(e));
    const size = lengthBytesUTF8(text) + 1;
    const p = _malloc(size);
    stringToUTF8(text, p, size);
    return p;
  }
});

EM_JS(char*, web_serial_gone, (), {
  const s = Module.taburnerSerial;
  if (!s || !s.gone) return 0;
  const size = lengthBytesUTF8(s.gone) + 1;
  const p = _malloc(size);
  stringToUTF8(s.gone, p, size);
  return p;
});

namespace platform {

namespace {

// A string the JavaScript side made with malloc, taken over (null for none).
std::string Take(char* text) {
  if (text == nullptr) return "";
  std::string s(text);
  std::free(text);
  return s;
}

// The UART's error bits of each receive error code.
std::uint8_t ErrorBits(std::uint8_t code) {
  switch (code) {
    case 1:
      return UART_LSR_BI | UART_LSR_FE;
    case 2:
      return UART_LSR_FE;
    case 3:
      return UART_LSR_PE;
    case 4:
      return UART_LSR_OE;
    default:
      return 0;
  }
}

}  // namespace

bool ChosenPortKnown() { return web_serial_chosen() != 0; }

std::string ChosenPortLabel() { return Take(web_serial_label()); }

std::string WebSerialOpen(unsigned long bit_rate) { return Take(web_serial_open(static_cast<double>(bit_rate))); }

void WebSerialClose() { web_serial_close(); }

double WebSerialReopen(unsigned long bit_rate) { return web_serial_reopen(static_cast<double>(bit_rate)); }

void WebSerialWrite(const std::uint8_t* bytes, std::size_t size) {
  if (size > 0) web_serial_write(bytes, static_cast<int>(size));
}

void WebSerialDrain() { web_serial_drain(); }

std::size_t WebSerialRead(std::uint8_t* bytes, std::uint8_t* errors, std::size_t room) {
  const int n = web_serial_read(bytes, errors, static_cast<int>(room));
  for (int i = 0; i < n; i++) errors[i] = ErrorBits(errors[i]);
  return static_cast<std::size_t>(n);
}

bool WebSerialWait(std::int64_t until_ns) { return web_serial_wait(static_cast<double>(until_ns) / 1e6) != 0; }

void WakeWebSerialWait() { web_serial_wake(); }

std::string WebSerialBreak(bool on) { return Take(web_serial_signals(0, on ? 1 : 0, 0)); }

std::string WebSerialModem(bool dtr, bool rts) { return Take(web_serial_signals(1, dtr ? 1 : 0, rts ? 1 : 0)); }

std::string WebSerialGone() { return Take(web_serial_gone()); }

std::int64_t PageNowNs() { return static_cast<std::int64_t>(emscripten_get_now() * 1e6); }

}  // namespace platform
