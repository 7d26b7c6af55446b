// What the page does with bad input and a user who breaks off: a file that is no image, a file too
// large to hand to the program, the port unplugged in the middle of a flash (the stand-in's
// streams error as a lost device's), Stop pressed twice, and the page closed in the middle of a
// flash (the browser asks first; the bridge's record and tasim's report tell what the TA is left in).
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');
const { preparedFlash, ended } = require('./flash_support');

const suite = h.pageSuite();
const { skip } = suite;

const inDownload = (page, percent) => page.waitForFunction((p) => document.getElementById('progress').value >= p,
  { timeout: 60000, polling: 50 }, percent);

test('bad input and a broken-off flash', { skip, concurrency: true }, async (t) => {
  const image = await h.image('bad-64k.bin', 65536, 21);
  const text = path.join(h.paths.out, 'bad-text.bin');
  fs.writeFileSync(text, 'not an image\n');
  const huge = path.join(h.paths.out, 'bad-huge.bin');
  fs.rmSync(huge, { force: true });
  fs.closeSync(fs.openSync(huge, 'w'));
  fs.truncateSync(huge, 300 * 1024 * 1024);  // sparse: takes no room
  t.after(() => fs.rmSync(huge, { force: true }));
  const runs = [];

  runs.push(t.test('a file that is no image: the program says so, as the native one does, and sends nothing', async () => {
    const flash = await preparedFlash(suite.browser, suite.site, { name: 'bad-text', image: text, tasimImage: image });
    try {
      await flash.page.click('#flash');
      const got = await ended(flash.page);
      const native = await h.nativeSim(['--', '-COM2', '-B115200', 'bad-text.bin'], { 'bad-text.bin': text });
      assert.equal(got.stdout, native.stdout.toString('latin1'));
      assert.equal(got.exit, String(native.status));
      assert.notEqual(got.exit, '0');
      const report = await flash.verdict();
      assert.equal(report.frames, 0);
      assert.equal(report.ta_mode, 'command');
    } finally {
      await flash.close();
    }
  }));

  runs.push(t.test('a file too large to take: told in the image line, and Flash stays off', async () => {
    const flash = await preparedFlash(suite.browser, suite.site, { name: 'bad-huge', image: huge, tasimImage: image });
    try {
      const got = await flash.page.evaluate(() => ({
        info: document.getElementById('image-info').textContent,
        flash: document.getElementById('flash').disabled,
        port: document.getElementById('port-name').textContent,
      }));
      assert.match(got.info, /314572800 bytes/);
      assert.match(got.info, /more than|too large/);
      assert.equal(got.flash, true);
      assert.equal(flash.bridge.events.some((e) => e.event === 'open'), false, 'the port never opened');
    } finally {
      await flash.close();
    }
  }));

  runs.push(t.test('the port unplugged in the download: the run ends, says the device went away, the TA left in its download', async () => {
    const flash = await preparedFlash(suite.browser, suite.site, { name: 'bad-unplug', image, tasimImage: image });
    try {
      await flash.page.click('#flash');
      await inDownload(flash.page, 20);
      flash.bridge.send('unplug');
      const got = await ended(flash.page, 30000);
      assert.equal(got.exit, '1', `${got.console}\n${got.diag}`);
      assert.doesNotMatch(got.stdout, /FINISHED!/);
      assert.ok(got.calls.includes('lost'), 'the stand-in lost the device');
      assert.match(got.diag, /went away/, 'the device gone, said on standard error');
      // The lost port is forgotten: Flash stays off until a port is chosen again.
      assert.match(got.portName, /went away/, 'the port named gone');
      assert.equal(got.flashOff, true, 'Flash off without a port');
      // The advice points to the page's port chooser: the page has no -LIST.
      assert.match(got.diag, /plug it back in, choose it again in the page \("Choose port"\), then flash it again with -R/);
      assert.doesNotMatch(got.diag, /-LIST/);
      const gone = flash.bridge.events.find((e) => e.event === 'gone');
      assert.deepEqual([gone.why, gone.port_open, gone.rate], ['unplugged', true, 115200]);
      const report = await flash.verdict();
      assert.equal(report.flash_matches_image, false);
      assert.equal(report.ta_mode, 'download');
    } finally {
      await flash.close();
    }
  }));

  runs.push(t.test('Stop twice: the run ends at once, the port let go, and the page can flash again', async () => {
    const flash = await preparedFlash(suite.browser, suite.site, { name: 'bad-stop-twice', image, tasimImage: image });
    try {
      await flash.page.click('#flash');
      await inDownload(flash.page, 10);
      await flash.page.click('#stop');
      await flash.page.click('#stop');
      const got = await ended(flash.page, 10000);
      assert.equal(got.exit, '130');
      assert.doesNotMatch(got.stdout, /FINISHED!/);
      const opens = flash.bridge.events.filter((e) => e.event === 'open').length;
      await flash.bridge.waitFor((e) => e.event === 'close' && flash.bridge.events.filter((x) => x.event === 'close').length === opens,
        5000, 'the port closed');
      assert.equal(got.calls.at(-1), 'close', 'the last call on the port is its close');
      assert.equal(await flash.page.$eval('#flash', (b) => b.disabled), false, 'Flash usable again');
      const report = await flash.verdict(1000);
      assert.equal(report.flash_matches_image, false);
      assert.equal(report.ta_mode, 'download');
    } finally {
      await flash.close();
    }
  }));

  runs.push(t.test('the page closed in the download: the browser asks first, and the line is left to the TA as it was', async () => {
    const flash = await preparedFlash(suite.browser, suite.site, { name: 'bad-page-closed', image, tasimImage: image });
    try {
      const dialogs = [];
      flash.page.on('dialog', async (d) => {
        dialogs.push(d.type());
        await d.accept();
      });
      await flash.page.click('#flash');
      await inDownload(flash.page, 20);
      await flash.page.close({ runBeforeUnload: true });
      const gone = await flash.bridge.waitFor((e) => e.event === 'gone', 10000, 'the page gone');
      assert.deepEqual(dialogs, ['beforeunload'], 'the browser asked before leaving a flash');
      assert.deepEqual([gone.why, gone.port_open, gone.rate], ['connection closed', true, 115200], 'the line as the page left it');
      const report = await flash.verdict(1000);
      assert.equal(report.flash_matches_image, false);
      assert.equal(report.ta_mode, 'download', 'the TA left in its download: flash it again with -R');
    } finally {
      await flash.close();
    }
  }));
  await Promise.all(runs);
});
