// Whole flashes by the page through the serial stand-in to tasim on a pseudo-terminal, in real
// time (the typical run, -R, a TA that stops in the download, Stop, a receive error, a TA that
// never answers, a bad image): the page's standard output held to the native taburner-sim's with the same arguments on
// the same TA, its outcome, what went over the line (the bridge's record) and tasim's verdict of
// its flash; and screenshots at the start, in the middle, after success and after a failure,
// whose pixels show the progress bar and the outcome line as the DOM has them.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');
const { preparedFlash, ended, screenshot } = require('./flash_support');

const suite = h.pageSuite();
const { skip } = suite;

// The screenshot's boxes are on the page and the pixels agree with the DOM: the bar filled as
// far as its value says, the outcome line inked when it has text.
function checkShot(shot, { progress, outcome }) {
  const { dom, pixels } = shot;
  const name = path.basename(shot.file);
  assert.ok(pixels.progress.inside && !dom.progress.hidden, `${name}: the progress bar on the page`);
  assert.ok(pixels.progress.ink > 0.2, `${name}: the progress bar drawn (${pixels.progress.ink})`);
  const share = dom.progress.value / dom.progress.max;
  const shareAfter = dom.progress.valueAfter / dom.progress.max;
  progress(share);
  assert.ok(pixels.progress.filled > share - 0.03 && pixels.progress.filled < shareAfter + 0.03,
    `${name}: the bar filled ${pixels.progress.filled.toFixed(3)} of its width, its value says ${share.toFixed(3)} to ${shareAfter.toFixed(3)}`);
  assert.ok(pixels.outcome.inside && !dom.outcome.hidden, `${name}: the outcome line on the page`);
  if (outcome) {
    assert.match(dom.outcome.text, outcome);
    assert.ok(pixels.outcome.ink > 0.001, `${name}: the outcome line's text drawn (${pixels.outcome.ink})`);
  } else {
    assert.equal(dom.outcome.text, '');
    assert.equal(pixels.outcome.ink, 0, `${name}: an empty outcome line`);
  }
}

// A download broken off by the TA: the progress line gives the share and the bytes that the
// program's advice says the TA took.
function transferTaken(got, total) {
  const advice = new RegExp(`after it took (\\d+) of ${total} bytes`).exec(got.diag);
  assert.ok(advice, `the bytes the TA took, in the advice: ${got.diag}`);
  const taken = Number(advice[1]);
  assert.ok(taken > 0 && taken < total, `some of the image taken: ${taken}`);
  assert.equal(got.progressText, `stopped at ${Math.floor((taken * 100) / total)} % (${taken} of ${total} bytes)`);
}

test('whole flashes through the stand-in to tasim', { skip, concurrency: true }, async (t) => {
  const small = await h.image('flash-24k.bin', 24000, 11);
  const larger = await h.image('flash-64k.bin', 65536, 12);
  const noise = path.join(h.paths.out, 'flash-noise.bin');
  fs.writeFileSync(noise, Buffer.from(Array.from({ length: 2000 }, (_, i) => (i * 37 + 11) & 0xff)));
  const cases = [
    {
      name: 'typical', image: small, native: [], exit: '0', matches: true, shots: true, transfer: /^the whole image sent \(24000 bytes\)$/,
      line: (ev) => assert.deepEqual([...new Set(ev.filter((e) => e.event === 'open').map((e) => e.baudRate))].slice(-2), [19200, 115200]),
    },
    {
      name: 'recovery', image: small, tasim: ['--recovery'], recover: true, native: ['--recovery'], args: ['-R'], exit: '0', matches: true,
      transfer: /^the whole image sent \(24000 bytes\)$/,
      check: (got) => assert.doesNotMatch(got.stdout, /Establishing communications/),
    },
    {
      // The TA stops answering after the block at 0x800: the link resets to 300 bit/s with a
      // break and tries again, in vain.
      name: 'stops-mid-download', image: small, tasim: ['--stop-after=0x800'], native: ['--stop-after=0x800'], exit: '1', matches: false,
      failureShot: true, transfer: 'taken',
      line: (ev) => {
        assert.ok(ev.some((e) => e.event === 'open' && e.baudRate === 300), 'reopened at 300 bit/s');
        assert.ok(ev.some((e) => e.event === 'break' && e.on === false && e.ms > 0 && e.rate === 300), 'a break at 300 bit/s');
      },
      check: (got) => assert.match(got.stdout, /\*\*\*\*DOWNLOAD FAILED\*\*\*\*/),
      ta: 'download',  // it keeps its mode, silent
    },
    {
      name: 'stop-in-the-middle', image: larger, stopAt: 20, exit: '130', matches: false, transfer: /^stopped at \d+ % \(\d+ of 65536 bytes\)$/,
      check: (got) => {
        assert.match(got.stdout, /Sending ROM image, +\d+ % complete/);
        assert.doesNotMatch(got.stdout, /FINISHED!/);
        assert.match(got.diag, /stopped by the Stop button while sending the ROM image/, 'the line that says where it stopped');
      },
      line: (ev) => assert.equal(ev.filter((e) => e.event === 'close').length, ev.filter((e) => e.event === 'open').length, 'the port let go'),
      ta: 'download',
    },
    {
      // A receive error while the TA answers the first AT: the stream ends, the page takes the
      // next one and the run goes on.
      name: 'receive-error', image: small, exit: '0', matches: true, native: [],
      during: async (bridge) => {
        await bridge.waitFor((e) => e.event === 'first-at');
        bridge.send('rx-error FramingError');
      },
      check: (got) => {
        const calls = got.calls.join(' ');
        assert.match(calls, /open readable setSignals readable/, `a new readable after the error: ${calls}`);
        // The trace tells the error once, whichever status read showed it first.
        const errors = got.log.split('\n').filter((l) => / TA>PC receive error: /.test(l));
        assert.equal(errors.length, 1, `one receive error in the trace:\n${got.log}`);
        assert.match(errors[0], /receive error: framing, byte 0x00/);
      },
    },
    {
      // A TA that never answers AT: the program drops DTR and raises it again between its probes.
      name: 'no-answer', image: small, tasim: ['--at=never'], native: ['--at=never'], exit: '1', matches: false, ta: 'command',
      transfer: /^ended while getting the TA's attention: no image byte sent$/,
      // The advice sends the user to the port the page chose: the page has no -LIST.
      check: (got) => {
        assert.match(got.diag, /nothing answers: check the port chosen in the page, the cable and the TA's power\./);
        assert.doesNotMatch(got.diag, /-LIST/);
      },
      line: (ev) => {
        const dtr = ev.filter((e) => e.event === 'signals' && 'dataTerminalReady' in e).map((e) => e.dataTerminalReady);
        assert.ok(dtr.join(' ').includes('false true'), `DTR dropped and raised: ${dtr}`);
      },
    },
    {
      name: 'bad-image', image: noise, tasimImage: small, native: [], exit: '1', matches: false, transfer: /no image byte sent$/,
      check: (got, report) => assert.equal(report.frames, 0, 'no frame reached the TA'),
      ta: 'command',
    },
  ];
  await Promise.all(cases.map((c) => t.test(c.name, async () => {
    const flash = await preparedFlash(suite.browser, suite.site, { name: `flash-${c.name}`, image: c.image, tasimImage: c.tasimImage, tasim: c.tasim, recover: c.recover });
    try {
      const { page, bridge } = flash;
      const shots = [];
      if (c.shots) shots.push([await screenshot(suite.browser, page, 'flash-start'), { progress: (s) => assert.equal(s, 0), outcome: null }]);
      await page.click('#flash');
      await c.during?.(bridge, page);
      if (c.shots || c.stopAt) {
        await page.waitForFunction((p) => document.getElementById('progress').value >= p, { timeout: 60000, polling: 50 }, c.stopAt || 30);
      }
      if (c.shots) {
        shots.push([await screenshot(suite.browser, page, 'flash-middle'), { progress: (s) => assert.ok(s > 0 && s < 1, `mid-flash at ${s}`), outcome: /./ }]);
      }
      if (c.stopAt) await page.click('#stop');
      const got = await ended(page);
      if (c.shots) shots.push([await screenshot(suite.browser, page, 'flash-success'), { progress: (s) => assert.equal(s, 1), outcome: /exit status 0/ }]);
      if (c.failureShot) shots.push([await screenshot(suite.browser, page, 'flash-failure'), { progress: (s) => assert.ok(s < 1), outcome: /exit status 1/ }]);
      const report = await flash.verdict();
      assert.equal(got.exit, c.exit, `exit status; the console:\n${got.console}\n${got.diag}`);
      if (c.native) {
        const base = path.basename(c.image);
        const native = await h.nativeSim([...c.native, '--', '-COM2', ...(c.args || []), '-B115200', base], { [base]: c.image });
        assert.equal(got.stdout, native.stdout.toString('latin1'), 'standard output as the native program prints it');
        assert.equal(String(native.status), c.exit);
      }
      assert.equal(got.console, h.asTerminal(got.stdout), 'the console as a terminal shows it');
      assert.equal(report.flash_matches_image, c.matches, "tasim's verdict");
      if (c.ta) assert.equal(report.ta_mode, c.ta, 'the TA left in its mode');
      // Once the run has ended, the progress line says what became of the transfer, never a time left.
      assert.doesNotMatch(got.progressText, /left/, 'no time left after the run');
      if (c.transfer === 'taken') transferTaken(got, 24000);
      else if (c.transfer) assert.match(got.progressText, c.transfer);
      c.check?.(got, report);
      c.line?.(bridge.events);
      for (const [shot, expect] of shots) checkShot(shot, expect);
    } finally {
      await flash.close();
    }
  })));
});
