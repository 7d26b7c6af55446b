// The demo in the page: taburner-sim as WebAssembly, started by the address (#demo, #demo:ARGS)
// or the button, against the native taburner-sim with the same arguments: the same standard
// output and standard error, byte for byte, the same exit status and the same -LOG and -JSON
// files; and a browser without Web Serial told so and offered the demo.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const suite = h.pageSuite();
const { skip } = suite;

const sample = () => ({ 'sample.bin': path.join(h.paths.page, 'sample.bin') });

// Ends the page's run and gives what it printed, its status, the console and the downloads.
async function finished(page) {
  await page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 60000 });
  return page.evaluate(async () => {
    const download = async (id) => {
      const href = document.getElementById(id).getAttribute('href');
      if (!href) return null;
      return Array.from(new Uint8Array(await (await fetch(href)).arrayBuffer()));
    };
    const r = window.taburnerRun;
    return {
      stdout: r.stdout, stderr: r.stderr, status: r.status,
      exit: document.getElementById('outcome').dataset.exit,
      console: document.getElementById('console').textContent,
      diag: document.getElementById('diag').textContent,
      log: await download('download-log'), json: await download('download-json'),
    };
  });
}

const DEMO = ['--', '-COM2', '-LOGtaburner.log', '-JSONtaburner.json', 'sample.bin'];
const cases = [
  { name: 'the demo', hash: '#demo', args: DEMO, finished: true },
  { name: 'seeded line faults, -B57600', args: ['--seed=7', '--error-rate=0.0001', '--', '-COM2', '-B57600', '-LOGt.log', 'sample.bin'], finished: true },
  { name: 'a TA that stops in the download', args: ['--stop-after=0x4000', '--', '-COM2', '-JSONr.json', 'sample.bin'], finished: false },
  { name: 'a TA in its recovery mode, -R', args: ['--recovery', '--', '-COM2', '-R', '-LOGt.log', 'sample.bin'], finished: true },
];

test('the demo in the page prints, ends and writes what the native taburner-sim does', { skip, concurrency: true }, async (t) => {
  await Promise.all(cases.map((c) => t.test(c.name, async () => {
    const page = await h.openPage(suite.browser, null);
    try {
      const hash = c.hash || `#demo:${encodeURIComponent(c.args.join(' '))}`;
      await page.goto(`${suite.site.url}/${hash}`);
      const [got, native] = await Promise.all([finished(page), h.nativeSim(c.args, sample())]);
      assert.equal(got.stdout, native.stdout.toString('latin1'), 'standard output');
      assert.equal(got.stderr, native.stderr, 'standard error');
      assert.equal(got.status, native.status);
      assert.equal(got.exit, String(native.status), '#outcome data-exit');
      assert.equal(got.console, h.asTerminal(got.stdout), 'the console as a terminal shows it');
      assert.equal(got.diag, got.stderr);
      assert.equal(/FINISHED!\n\n$/.test(got.stdout), c.finished);
      assert.match(got.stderr, c.finished ? /flash holds the image/ : /flash does not hold the image/);
      for (const [kind, option] of [['log', '-LOG'], ['json', '-JSON']]) {
        const named = c.args.find((a) => a.startsWith(option));
        if (!named) {
          assert.equal(got[kind], null, `no ${option}, no download`);
          continue;
        }
        assert.deepEqual(Buffer.from(got[kind]), native.outputs[named.slice(option.length)], `the ${option} file`);
      }
    } finally {
      await page.closeAll();
    }
  })));
});

test('a browser without Web Serial is told so and offered the demo, which runs', { skip }, async () => {
  const page = await h.openPage(suite.browser, null);
  try {
    await page.evaluateOnNewDocument(() => { delete Navigator.prototype.serial; });
    await page.goto(`${suite.site.url}/`);
    const before = await page.evaluate(() => ({
      serial: 'serial' in navigator,
      told: !document.getElementById('no-serial').hidden && document.getElementById('no-serial').offsetHeight > 0,
      flash: document.getElementById('flash').disabled,
      port: document.getElementById('port').disabled,
      demo: document.getElementById('demo').disabled,
    }));
    assert.deepEqual(before, { serial: false, told: true, flash: true, port: true, demo: false });
    await page.click('#demo');
    const got = await finished(page);
    assert.match(got.stdout, /FINISHED!\n\n$/);
    assert.equal(got.exit, '0');
  } finally {
    await page.closeAll();
  }
});
