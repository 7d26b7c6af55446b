// A stand-in for navigator.serial, for the tests only: injected into the page before its own
// scripts (puppeteer's evaluateOnNewDocument), never shipped with it. It keeps the Web Serial
// API's contract as a page sees it, and carries the one port it offers over a WebSocket to the
// host bridge (bridge.py), which serves tasim on a pseudo-terminal.
//
// What it keeps of the contract:
// - requestPort(options) needs a user gesture (SecurityError without one), offers the one port if
//   it matches the filters and the chooser is not cancelled (NotFoundError otherwise), and grants
//   it; getPorts() gives the granted ports.
// - open({baudRate, dataBits, stopBits, parity, bufferSize, flowControl}) checks its options
//   (TypeError), rejects on a port that is open or opening (InvalidStateError) or lost, and when
//   the bridge cannot set the rate (NetworkError).
// - readable: a ReadableStream of Uint8Array (a byte stream: default and BYOB readers); a receive
//   error (BreakError, FramingError, ParityError, BufferOverrunError) errors it after the data
//   before it has been read, and the next `port.readable` is a new stream with the data after it.
//   A lost device errors it with NetworkError, and `readable` is null from then on.
// - writable: a WritableStream taking BufferSource chunks (TypeError otherwise); NetworkError once
//   the device is lost.
// - setSignals({break, dataTerminalReady, requestToSend}) (TypeError when empty), getSignals(),
//   both InvalidStateError on a port that is not open.
// - close(): TypeError while the readable or the writable is locked, InvalidStateError when not
//   open or already closing; the readable is cancelled and the writable aborted.
// - 'disconnect' fires at the port and at navigator.serial (with the port as its target) when the
//   device is lost; the port is then no longer among getPorts().
//
// What the page did is kept in window.__serialStandIn.calls, for the tests to read (with each new
// readable stream made, and the device lost), and in .reactions how long the page took to write
// after bytes came in (ms from the last message of bytes to the next write, the page's own part of
// each turnaround), for the benchmark.
function installSerialStandIn(config) {
  'use strict';
  const calls = [];
  const reactions = [];
  const note = (call, detail) => calls.push({ t: performance.now(), call, ...(detail || {}) });
  const domError = (name, message) => new DOMException(message, name);
  const RX_ERRORS = {
    BreakError: 'Break received',
    FramingError: 'Framing error',
    ParityError: 'Parity error',
    BufferOverrunError: 'Buffer overrun',
  };

  class SerialPort extends EventTarget {
    #state = 'closed';      // closed | opening | opened | closing
    #lost = false;
    #socket = null;
    #answers = [];          // resolvers of requests to the bridge, in order
    #incoming = [];         // chunks (Uint8Array) and receive errors (names), in order
    #wake = null;           // a pull waiting for #incoming
    #readable = null;
    #readableController = null;
    #writable = null;
    #writableController = null;
    #readFatal = false;
    #writeFatal = false;
    #lastIn = null;         // when bytes last came in, until the page next writes
    onconnect = null;
    ondisconnect = null;

    get connected() { return !this.#lost; }

    getInfo() {
      return { ...(config.info || {}) };
    }

    get readable() {
      if (this.#readable || this.#state !== 'opened' || this.#readFatal) return this.#readable;
      let controller;
      note('readable');
      this.#readable = new ReadableStream({
        type: 'bytes',
        start: (c) => { controller = c; },
        pull: (c) => this.#pull(c),
        // A cancelled readable discards what was received and not yet read.
        cancel: () => {
          if (this.#readableController !== controller) return;
          this.#incoming = [];
          this.#dropReadable();
        },
      });
      this.#readableController = controller;
      return this.#readable;
    }

    get writable() {
      if (this.#writable || this.#state !== 'opened' || this.#writeFatal) return this.#writable;
      this.#writable = new WritableStream({
        start: (c) => { this.#writableController = c; },
        write: (chunk) => this.#write(chunk),
        close: () => { this.#writable = null; },
        abort: () => { this.#writable = null; },
      });
      return this.#writable;
    }

    async open(options) {
      note('open', { options });
      if (!options || typeof options.baudRate !== 'number' || !(options.baudRate > 0)) {
        throw new TypeError("Failed to execute 'open' on 'SerialPort': Requested baud rate must be greater than zero.");
      }
      const o = {
        baudRate: Math.floor(options.baudRate),
        dataBits: options.dataBits ?? 8,
        stopBits: options.stopBits ?? 1,
        parity: options.parity ?? 'none',
        bufferSize: options.bufferSize ?? 255,
        flowControl: options.flowControl ?? 'none',
      };
      if (o.dataBits !== 7 && o.dataBits !== 8) throw new TypeError('Requested number of data bits must be 7 or 8.');
      if (o.stopBits !== 1 && o.stopBits !== 2) throw new TypeError('Requested number of stop bits must be 1 or 2.');
      if (!['none', 'even', 'odd'].includes(o.parity)) throw new TypeError(`The provided value '${o.parity}' is not a valid enum value of type ParityType.`);
      if (!['none', 'hardware'].includes(o.flowControl)) throw new TypeError(`The provided value '${o.flowControl}' is not a valid enum value of type FlowControlType.`);
      if (!(o.bufferSize > 0) || o.bufferSize > 16 * 1024 * 1024) throw new TypeError('Requested buffer size is out of range.');
      if (this.#state !== 'closed') throw domError('InvalidStateError', 'The port is already open.');
      if (this.#lost) throw domError('NetworkError', 'Failed to open serial port.');
      this.#state = 'opening';
      try {
        await this.#connect();
        const answer = await this.#ask({ op: 'open', ...o });
        if (answer.op !== 'opened') throw domError('NetworkError', 'Failed to open serial port.');
      } catch (e) {
        this.#state = 'closed';
        throw e instanceof DOMException ? e : domError('NetworkError', 'Failed to open serial port.');
      }
      this.#state = 'opened';
      this.#incoming = [];
      this.#readFatal = this.#writeFatal = false;
    }

    async setSignals(signals) {
      note('setSignals', { signals });
      if (this.#state !== 'opened') throw domError('InvalidStateError', 'The port is closed.');
      const s = {};
      for (const k of ['dataTerminalReady', 'requestToSend', 'break']) if (signals && k in signals) s[k] = !!signals[k];
      if (Object.keys(s).length === 0) throw new TypeError('Signals dictionary must contain at least one member.');
      if (this.#lost) throw domError('NetworkError', 'The device has been lost.');
      await this.#ask({ op: 'signals', ...s });
    }

    async getSignals() {
      note('getSignals');
      if (this.#state !== 'opened') throw domError('InvalidStateError', 'The port is closed.');
      if (this.#lost) throw domError('NetworkError', 'The device has been lost.');
      const { op, ...signals } = await this.#ask({ op: 'getSignals' });
      return signals;
    }

    async close() {
      note('close');
      if (this.#state !== 'opened') throw domError('InvalidStateError', 'The port is already closed.');
      if (this.#readable?.locked || this.#writable?.locked) {
        throw new TypeError("Failed to execute 'close' on 'SerialPort': Cannot cancel a locked stream");
      }
      this.#state = 'closing';
      try {
        await Promise.all([this.#readable?.cancel(), this.#writable?.abort()]);
        if (!this.#lost) await this.#ask({ op: 'close' });
      } finally {
        this.#readable = this.#writable = null;
        this.#readableController = this.#writableController = null;
        this.#incoming = [];
        this.#state = 'closed';
      }
    }

    async forget() {
      note('forget');
      granted.delete(this);
      if (this.#state === 'opened') await this.close().catch(() => {});
    }

    // The bridge: one connection for the port's life, opened at its first open.
    #connect() {
      if (this.#socket) return Promise.resolve();
      return new Promise((resolve, reject) => {
        const ws = new WebSocket(config.url);
        ws.binaryType = 'arraybuffer';
        ws.onopen = () => { this.#socket = ws; resolve(); };
        ws.onerror = () => reject(domError('NetworkError', 'Failed to open serial port.'));
        ws.onmessage = (m) => this.#message(m.data);
        ws.onclose = () => { if (this.#socket === ws) this.#deviceLost(); };
      });
    }

    #ask(request) {
      if (!this.#socket || this.#lost) return Promise.reject(domError('NetworkError', 'The device has been lost.'));
      return new Promise((resolve, reject) => {
        this.#answers.push({ resolve, reject });
        this.#socket.send(JSON.stringify(request));
      });
    }

    #message(data) {
      if (data instanceof ArrayBuffer) {
        if (this.#state !== 'opened' && this.#state !== 'closing') return;  // a closed port hears nothing
        this.#lastIn = performance.now();
        this.#incoming.push(new Uint8Array(data));
        this.#kick();
        return;
      }
      const m = JSON.parse(data);
      if (m.op === 'rx-error') {
        if (this.#state === 'opened') { this.#incoming.push(m.name); this.#kick(); }
        return;
      }
      this.#answers.shift()?.resolve(m);
    }

    #kick() {
      const wake = this.#wake;
      this.#wake = null;
      if (wake) wake();
    }

    // Hands the reader the next chunk, or errors the stream at a receive error; waits for one.
    async #pull(controller) {
      while (this.#incoming.length === 0) {
        if (this.#readFatal || this.#readableController !== controller) return;
        await new Promise((resolve) => { this.#wake = resolve; });
      }
      if (this.#readableController !== controller) return;
      const next = this.#incoming.shift();
      if (typeof next === 'string') {
        this.#dropReadable();
        controller.error(domError(next, RX_ERRORS[next]));
        return;
      }
      controller.enqueue(next);
    }

    #dropReadable() {
      this.#readable = null;
      this.#readableController = null;
      this.#kick();
    }

    #write(chunk) {
      let bytes;
      if (chunk instanceof ArrayBuffer) bytes = new Uint8Array(chunk);
      else if (ArrayBuffer.isView(chunk)) bytes = new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
      else throw new TypeError('The provided value is not of type (ArrayBuffer or ArrayBufferView).');
      if (this.#lost || !this.#socket) throw domError('NetworkError', 'The device has been lost.');
      if (this.#lastIn !== null) {
        reactions.push(performance.now() - this.#lastIn);
        this.#lastIn = null;
      }
      this.#socket.send(bytes.slice());
    }

    #deviceLost() {
      if (this.#lost) return;
      this.#lost = true;
      this.#socket = null;
      note('lost');
      const lost = domError('NetworkError', 'The device has been lost.');
      for (const a of this.#answers.splice(0)) a.reject(lost);
      if (this.#readableController) {
        try { this.#readableController.error(lost); } catch (e) { /* already errored */ }
      }
      if (this.#writableController) {
        try { this.#writableController.error(lost); } catch (e) { /* already errored */ }
      }
      this.#readable = this.#writable = null;
      this.#readableController = this.#writableController = null;
      this.#readFatal = this.#writeFatal = true;
      this.#kick();
      granted.delete(this);
      const atPort = new Event('disconnect', { bubbles: true });
      this.dispatchEvent(atPort);
      if (typeof this.ondisconnect === 'function') this.ondisconnect(atPort);
      const atSerial = new Event('disconnect', { bubbles: true });
      Object.defineProperty(atSerial, 'target', { value: this });
      serial.dispatchEvent(atSerial);
      if (typeof serial.ondisconnect === 'function') serial.ondisconnect(atSerial);
    }
  }

  const device = new SerialPort();
  const granted = new Set(config.granted ? [device] : []);

  class Serial extends EventTarget {
    onconnect = null;
    ondisconnect = null;

    async getPorts() {
      note('getPorts');
      return [...granted];
    }

    async requestPort(options) {
      note('requestPort', { options });
      if (!navigator.userActivation?.isActive) {
        throw domError('SecurityError', "Failed to execute 'requestPort' on 'Serial': Must be handling a user gesture to show a permission request.");
      }
      const info = device.getInfo();
      const filters = options?.filters || [];
      const matches = filters.length === 0 || filters.some((f) =>
        (f.usbVendorId === undefined || f.usbVendorId === info.usbVendorId) &&
        (f.usbProductId === undefined || f.usbProductId === info.usbProductId));
      if (state.cancelChooser || !device.connected || !matches) {
        throw domError('NotFoundError', "Failed to execute 'requestPort' on 'Serial': No port selected by the user.");
      }
      granted.add(device);
      return device;
    }
  }

  const serial = new Serial();
  const state = { calls, reactions, cancelChooser: !!config.cancelChooser, port: device };
  Object.defineProperty(Navigator.prototype, 'serial', { get: () => serial, configurable: true });
  Object.defineProperty(window, 'SerialPort', { value: SerialPort, configurable: true, writable: true });
  Object.defineProperty(window, 'Serial', { value: Serial, configurable: true, writable: true });
  Object.defineProperty(window, '__serialStandIn', { value: state });
}

module.exports = { installSerialStandIn };
