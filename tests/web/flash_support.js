// A flash of the page through the serial stand-in to tasim, step by step as a user makes it (the
// image chosen, the port chosen, the rate and the recovery switch set, Flash), what it ended with,
// and screenshots held against the page's DOM.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const VIEWPORT = { width: 1000, height: 1600 };

// The page opened with the stand-in on a fresh bridge to tasim (`tasim`: its options beyond the
// image and the report), the image chosen in the file input and the port chosen by a click
// (unless `choosePort` is false).
async function preparedFlash(browser, site, { name, image, tasimImage = image, tasim = [], rate = '115200', recover = false, choosePort = true }) {
  const report = path.join(h.paths.out, `${name}.tasim.json`);
  fs.rmSync(report, { force: true });
  const bridge = await h.startBridge(['--image', tasimImage, '--report', report, '--timeout', '150', ...tasim], name);
  const page = await h.openPage(browser, { url: bridge.url, info: { usbVendorId: 0x0403, usbProductId: 0x6001 } });
  page.keepAs = path.join(h.paths.out, `${name}.page.txt`);
  await page.setViewport(VIEWPORT);
  await page.goto(`${site.url}/`);
  await (await page.$('#image')).uploadFile(image);
  // The port is clicked once the image's header is shown: the text moves the button down.
  await page.waitForFunction(() => {
    const info = document.getElementById('image-info');
    return info.textContent !== '' && !info.hasAttribute('aria-busy');
  });
  if (choosePort) {
    await page.click('#port');
    await page.waitForFunction(() => !/no port/.test(document.getElementById('port-name').textContent));
  }
  await page.select('#rate', rate);
  if (recover) await page.click('#recover');
  return {
    page,
    bridge,
    // tasim's verdict: its report, after it ended by itself (after the reboot) or was stopped.
    async verdict(ms = 8000) {
      await bridge.waitFor((e) => e.event === 'tasim-exit', ms, 'end of tasim').catch(() => {
        bridge.send('stop-tasim');
        return bridge.waitFor((e) => e.event === 'tasim-exit', 5000, 'end of tasim after SIGTERM');
      });
      return JSON.parse(fs.readFileSync(report, 'utf8'));
    },
    async close() {
      await page.closeAll().catch(() => {});
      await bridge.quit();
    },
  };
}

// What the page shows once the run has ended (within `ms`); kept beside the bridge's log.
async function ended(page, ms = 120000) {
  await page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: ms, polling: 100 });
  const got = await page.evaluate(() => ({
    exit: document.getElementById('outcome').dataset.exit,
    outcome: document.getElementById('outcome').textContent,
    console: document.getElementById('console').textContent,
    diag: document.getElementById('diag').textContent,
    stdout: window.taburnerRun && window.taburnerRun.stdout,
    progress: document.getElementById('progress').value,
    progressText: document.getElementById('progress-text').textContent,
    portName: document.getElementById('port-name').textContent,
    flashOff: document.getElementById('flash').disabled,
    calls: window.__serialStandIn.calls.map((c) => c.call),
  }));
  // The line trace, as its download link gives it ('' when the run wrote none).
  got.log = await page.evaluate(async () => {
    const a = document.getElementById('download-log');
    return a.href ? (await fetch(a.href)).text() : '';
  });
  if (page.keepAs) {
    fs.writeFileSync(page.keepAs, `exit ${got.exit}: ${got.outcome}\nprogress: ${got.progressText}\n--- console\n${got.console}\n--- diagnostics\n${got.diag}\n` +
      `--- calls\n${got.calls.join(' ')}\n--- trace\n${got.log}`);
  }
  return got;
}

// A screenshot of the whole page saved as `name`.png under the tests' output folder, with what the
// DOM says of the progress bar and the outcome line, and what the pixels in their boxes show:
// whether the box is on the page with ink in it, and the share of the bar that is filled (the
// columns of its middle row in a saturated colour, the track being grey).
// The bar may move while the picture is taken: its value is read before and after (`value`,
// `valueAfter`).
async function screenshot(browser, page, name) {
  const file = path.join(h.paths.out, `${name}.png`);
  const readDom = () => page.evaluate(() => {
    const box = (id) => {
      const e = document.getElementById(id);
      const r = e.getBoundingClientRect();
      return { x: r.left + scrollX, y: r.top + scrollY, width: r.width, height: r.height, hidden: e.hidden || getComputedStyle(e).visibility === 'hidden' };
    };
    const p = document.getElementById('progress');
    return {
      progress: { ...box('progress'), value: p.value, max: p.max },
      outcome: { ...box('outcome'), text: document.getElementById('outcome').textContent, exit: document.getElementById('outcome').dataset.exit },
    };
  });
  const dom = await readDom();
  const png = await page.screenshot({ path: file, fullPage: true });
  dom.progress.valueAfter = (await readDom()).progress.value;
  const pixels = await analyse(browser, png, { progress: dom.progress, outcome: dom.outcome });
  return { file, dom, pixels };
}

async function analyse(browser, png, boxes) {
  const page = await browser.newPage();
  try {
    return await page.evaluate(async (data, boxes) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext('2d');
      g.drawImage(bitmap, 0, 0);
      const out = {};
      for (const [name, b] of Object.entries(boxes)) {
        const x = Math.round(b.x);
        const y = Math.round(b.y);
        const w = Math.round(b.width);
        const hgt = Math.round(b.height);
        const inside = w > 0 && hgt > 0 && x >= 0 && y >= 0 && x + w <= bitmap.width && y + hgt <= bitmap.height;
        if (!inside) {
          out[name] = { inside };
          continue;
        }
        const d = g.getImageData(x, y, w, hgt).data;
        const key = (i) => (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
        const counts = new Map();
        for (let i = 0; i < d.length; i += 4) counts.set(key(i), (counts.get(key(i)) || 0) + 1);
        const background = [...counts.entries()].sort((a, b2) => b2[1] - a[1])[0][0];
        let ink = 0;
        for (let i = 0; i < d.length; i += 4) if (key(i) !== background) ink++;
        // The middle row, less a few pixels at each end for the bar's rounded border.
        const row = Math.floor(hgt / 2) * w * 4;
        let filled = 0;
        let columns = 0;
        for (let c = 3; c < w - 3; c++) {
          const i = row + c * 4;
          const hi = Math.max(d[i], d[i + 1], d[i + 2]);
          const lo = Math.min(d[i], d[i + 1], d[i + 2]);
          columns++;
          if (hi > 0 && (hi - lo) / hi > 0.25) filled++;
        }
        out[name] = { inside, colours: counts.size, ink: ink / (w * hgt), filled: filled / columns };
      }
      return out;
    }, Buffer.from(png).toString('base64'), boxes);
  } finally {
    await page.close();
  }
}

module.exports = { preparedFlash, ended, screenshot };
