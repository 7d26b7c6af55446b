// The serial stand-in's own contract, on a fixture page of the tests, through the bridge to tasim
// (a TA in its command mode at 19200 bit/s, which answers "AT\r" with "OK"): what a page relies on
// the stand-in to do as the Web Serial API does.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
let site;
before(async () => {
  browser = await h.launchBrowser();
  site = await h.serveStatic({ '/': h.paths.fixture });
});
after(async () => {
  await h.endBridges();
  await browser?.close();
  await site?.close();
});

// A fixture page with the stand-in, a bridge to a fresh tasim, and the port chosen by a click.
async function chosenPort(t, name, standIn = {}) {
  const bridge = await h.startBridge(['--image', h.paths.sample, '--timeout', '60'], `stand-in-${name}`);
  const page = await h.openPage(browser, { url: bridge.url, info: { usbVendorId: 0x0403, usbProductId: 0x6001 }, ...standIn });
  t.after(async () => {
    await page.closeAll();
    await bridge.quit();
  });
  await page.goto(`${site.url}/`);
  await page.click('#choose');
  await page.waitForFunction(() => document.getElementById('chosen').textContent !== '');
  return { bridge, page };
}

// In the page: reads from `port` until `text` has come (or `ms` passed); the reader let go after.
const READ_UNTIL = `window.readUntil = async (port, text, ms = 3000) => {
  const reader = port.readable.getReader();
  const decoder = new TextDecoder();
  let got = '';
  const end = Date.now() + ms;
  try {
    while (!got.includes(text) && Date.now() < end) {
      const r = await Promise.race([reader.read(), new Promise((res) => setTimeout(() => res(null), end - Date.now()))]);
      if (!r || r.done) break;
      got += decoder.decode(r.value);
    }
  } finally { reader.releaseLock(); }
  return got;
};
window.send = async (port, text) => {
  const writer = port.writable.getWriter();
  await writer.write(new TextEncoder().encode(text));
  writer.releaseLock();
};
window.errorOf = async (promise) => { try { await promise; return 'resolved'; } catch (e) { return e.name; } };`;

test('choosing the port: a user gesture, the chooser and its filters', async (t) => {
  const cases = [
    { what: 'no gesture', click: false, standIn: {}, expect: 'SecurityError' },
    { what: 'the chooser cancelled', click: true, standIn: { cancelChooser: true }, expect: 'NotFoundError' },
    { what: 'no port matches the filter', click: true, standIn: {}, filters: [{ usbVendorId: 0x10c4 }], expect: 'NotFoundError' },
    { what: 'the port chosen', click: true, standIn: {}, filters: [{ usbVendorId: 0x0403 }], expect: 'chosen' },
  ];
  for (const c of cases) {
    const page = await h.openPage(browser, { url: 'ws://127.0.0.1:9/', info: { usbVendorId: 0x0403 }, ...c.standIn });
    // (puppeteer's evaluate counts as a gesture, so the page asks at its load for that case)
    await page.goto(`${site.url}/${c.click ? '' : '?at-load'}`);
    await page.evaluate((f) => { window.portFilters = f; }, c.filters || []);
    if (c.click) await page.click('#choose');
    await page.waitForFunction(() => document.getElementById('chosen').textContent !== '');
    const got = await page.$eval('#chosen', (e) => e.textContent);
    const granted = await page.evaluate(() => navigator.serial.getPorts().then((p) => p.length));
    await page.closeAll();
    assert.equal(got, c.expect, c.what);
    assert.equal(granted, c.expect === 'chosen' ? 1 : 0, `${c.what}: getPorts`);
  }
});

test("open's options and the port's states", async (t) => {
  const { page, bridge } = await chosenPort(t, 'states');
  const got = await page.evaluate(async () => {
    const p = window.port;
    const name = async (f) => { try { await f(); return 'resolved'; } catch (e) { return e.name; } };
    return {
      noRate: await name(() => p.open({})),
      zeroRate: await name(() => p.open({ baudRate: 0 })),
      sixBits: await name(() => p.open({ baudRate: 9600, dataBits: 6 })),
      badParity: await name(() => p.open({ baudRate: 9600, parity: 'mark' })),
      signalsClosed: await name(() => p.setSignals({ break: true })),
      closeClosed: await name(() => p.close()),
      readableClosed: p.readable,
      noSpeed: await name(() => p.open({ baudRate: 12345 })),
      open: await name(() => p.open({ baudRate: 19200 })),
      streams: p.readable instanceof ReadableStream && p.writable instanceof WritableStream,
      openAgain: await name(() => p.open({ baudRate: 19200 })),
      noSignals: await name(() => p.setSignals({})),
      close: await name(() => p.close()),
      closeAgain: await name(() => p.close()),
      afterClose: [p.readable, p.writable],
    };
  });
  assert.deepEqual(got, {
    noRate: 'TypeError', zeroRate: 'TypeError', sixBits: 'TypeError', badParity: 'TypeError',
    signalsClosed: 'InvalidStateError', closeClosed: 'InvalidStateError', readableClosed: null,
    noSpeed: 'NetworkError', open: 'resolved', streams: true, openAgain: 'InvalidStateError',
    noSignals: 'TypeError', close: 'resolved', closeAgain: 'InvalidStateError', afterClose: [null, null],
  });
  assert.ok(bridge.events.some((e) => e.event === 'open-failed' && e.baudRate === 12345));
});

test('bytes both ways at the rate given, the line kept across a close and an open', async (t) => {
  const { page, bridge } = await chosenPort(t, 'dialogue');
  await page.evaluate(READ_UNTIL);
  const got = await page.evaluate(async () => {
    const p = window.port;
    await p.open({ baudRate: 19200 });
    await window.send(p, 'AT\r');
    const first = await window.readUntil(p, 'OK');
    const reader = p.readable.getReader();
    const lockedClose = await window.errorOf(p.close());
    const old = p.readable;
    reader.releaseLock();
    await p.close();
    const oldAfterClose = await old.getReader().read();
    await p.open({ baudRate: 115200 });
    await p.close();
    await p.open({ baudRate: 19200 });
    await window.send(p, 'AT\r');
    const second = await window.readUntil(p, 'OK');
    return { first, lockedClose, oldDone: oldAfterClose.done, second };
  });
  assert.match(got.first, /OK/);
  assert.equal(got.lockedClose, 'TypeError');
  assert.equal(got.oldDone, true);
  assert.match(got.second, /OK/);
  const opens = bridge.events.filter((e) => e.event === 'open').map((e) => e.baudRate);
  assert.deepEqual(opens, [19200, 115200, 19200]);
  assert.ok(bridge.events.some((e) => e.event === 'first-at' && e.rate === 19200));
  assert.equal(bridge.events.filter((e) => e.event === 'connect').length, 1, 'one connection for the port');
});

test("the rate given at open is the terminal's termios speed, which tasim reads", async (t) => {
  const { page, bridge } = await chosenPort(t, 'speed');
  const pty = bridge.events.find((e) => e.event === 'tasim').pty;
  for (const rate of [300, 9600, 19200, 57600, 115200]) {
    await page.evaluate((r) => window.port.open({ baudRate: r }), rate);
    const stty = await h.run('stty', ['-F', pty, 'speed']);
    await page.evaluate(() => window.port.close());
    assert.equal(stty.stdout.toString().trim(), String(rate));
  }
});

test('a receive error ends the stream after the data before it; the next readable carries on', async (t) => {
  for (const name of ['BreakError', 'FramingError', 'ParityError', 'BufferOverrunError']) {
    const { page, bridge } = await chosenPort(t, `rx-${name}`);
    await page.evaluate(READ_UNTIL);
    await page.evaluate(async () => {
      await window.port.open({ baudRate: 19200 });
      await window.send(window.port, 'AT\r');
    });
    // The answer is in the stand-in's queue, unread, when the error comes.
    await new Promise((r) => setTimeout(r, 300));
    bridge.send(`rx-error ${name}`);
    await bridge.waitFor((e) => e.event === 'rx-error');
    const got = await page.evaluate(async () => {
      const p = window.port;
      const first = p.readable;
      const reader = first.getReader();
      let text = '';
      let error = null;
      for (;;) {
        try {
          const r = await reader.read();
          if (r.done) break;
          text += new TextDecoder().decode(r.value);
        } catch (e) {
          error = { name: e.name, dom: e instanceof DOMException };
          break;
        }
      }
      reader.releaseLock();
      const fresh = p.readable !== first && p.readable instanceof ReadableStream;
      await window.send(p, 'AT\r');
      const after = await window.readUntil(p, 'OK');
      return { text, error, fresh, after };
    });
    assert.match(got.text, /OK/, `${name}: the data before the error`);
    assert.deepEqual(got.error, { name, dom: true }, name);
    assert.ok(got.fresh, `${name}: a new readable`);
    assert.match(got.after, /OK/, `${name}: the data after it`);
  }
});

test('break and the modem lines reach the bridge, and only BufferSource is written', async (t) => {
  const { page, bridge } = await chosenPort(t, 'signals');
  const got = await page.evaluate(async () => {
    const p = window.port;
    await p.open({ baudRate: 300 });
    await p.setSignals({ dataTerminalReady: false, requestToSend: true });
    await p.setSignals({ break: true });
    await new Promise((r) => setTimeout(r, 250));
    await p.setSignals({ break: false });
    const signals = await p.getSignals();
    const writer = p.writable.getWriter();
    const text = await writer.write('AT').then(() => 'resolved', (e) => e.name);
    return { signals: Object.keys(signals).sort(), text };
  });
  assert.deepEqual(got.signals, ['clearToSend', 'dataCarrierDetect', 'dataSetReady', 'ringIndicator']);
  assert.equal(got.text, 'TypeError');
  assert.ok(bridge.events.some((e) => e.event === 'signals' && e.dataTerminalReady === false && e.requestToSend === true));
  const off = await bridge.waitFor((e) => e.event === 'break' && e.on === false);
  assert.ok(off.ms >= 240 && off.ms < 2000, `break of ${off.ms} ms`);
});

test('a lost device: the streams error with NetworkError, disconnect fires, the port is forgotten', async (t) => {
  const { page, bridge } = await chosenPort(t, 'lost');
  await page.evaluate(async () => {
    const p = window.port;
    window.disconnects = [];
    p.addEventListener('disconnect', (e) => window.disconnects.push(['port', e.target === p]));
    navigator.serial.addEventListener('disconnect', (e) => window.disconnects.push(['serial', e.target === p]));
    await p.open({ baudRate: 19200 });
    window.writer = p.writable.getWriter();
    window.pending = p.readable.getReader().read().then(() => 'resolved', (e) => e.name);
  });
  bridge.send('unplug');
  await bridge.waitFor((e) => e.event === 'gone');
  const got = await page.evaluate(async () => {
    const p = window.port;
    const read = await window.pending;
    await new Promise((r) => setTimeout(r, 50));
    const write = await window.writer.write(new Uint8Array([65])).then(() => 'resolved', (e) => e.name);
    window.writer.releaseLock();
    const streams = [p.readable, p.writable];
    const ports = (await navigator.serial.getPorts()).length;
    const close = await p.close().then(() => 'resolved', (e) => e.name);
    const reopen = await p.open({ baudRate: 19200 }).then(() => 'resolved', (e) => e.name);
    return { read, write, streams, ports, close, reopen, disconnects: window.disconnects, connected: p.connected };
  });
  assert.deepEqual(got, {
    read: 'NetworkError', write: 'NetworkError', streams: [null, null], ports: 0, close: 'resolved',
    reopen: 'NetworkError', disconnects: [['port', true], ['serial', true]], connected: false,
  });
  const gone = bridge.events.find((e) => e.event === 'gone');
  assert.equal(gone.why, 'unplugged');
  assert.equal(gone.port_open, true);
});

test("tasim killed: the line goes silent, the port stays open", async (t) => {
  const { page, bridge } = await chosenPort(t, 'killed');
  await page.evaluate(READ_UNTIL);
  await page.evaluate(() => window.port.open({ baudRate: 19200 }));
  bridge.send('kill-tasim');
  const exit = await bridge.waitFor((e) => e.event === 'tasim-exit');
  await bridge.waitFor((e) => e.event === 'hangup');
  const got = await page.evaluate(async () => {
    await window.send(window.port, 'AT\r');
    return { heard: await window.readUntil(window.port, 'OK', 500), open: window.port.readable !== null, connected: window.port.connected };
  });
  assert.equal(exit.status, -9);
  assert.deepEqual(got, { heard: '', open: true, connected: true });
});
