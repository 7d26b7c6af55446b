// The page's weight and the demo's speed: the size of each file of build-web/page/ (as served and
// gzipped), and the demo's virtual seconds per real second in Debian's headless chromium beside the
// native taburner-sim's on the same command line. Uses the page tests' harness (tests/web/: its
// static server and chromium under puppeteer-core; `npm ci` there first).
//
//   node bench/web_page.js [RUNS]        (default 5; TABURNER_BUILD, TABURNER_WEB_BUILD as the tests)
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const h = require('../tests/web/harness');

const runs = Number(process.argv[2] || 5);
const ARGS = ['--', '-COM2', '-LOGtaburner.log', '-JSONtaburner.json', 'sample.bin'];

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// The virtual seconds of a run, from taburner-sim's closing line on standard error.
function virtualSeconds(stderr) {
  const m = /([\d.]+) virtual s/.exec(stderr);
  if (!m) throw new Error(`no virtual seconds in:\n${stderr}`);
  return Number(m[1]);
}

(async () => {
  console.log(`the page: ${h.paths.page}`);
  let total = 0;
  let totalGzip = 0;
  for (const name of fs.readdirSync(h.paths.page).sort()) {
    const bytes = fs.readFileSync(path.join(h.paths.page, name));
    const gz = zlib.gzipSync(bytes, { level: 9 }).length;
    if (name !== 'sample.bin') {
      total += bytes.length;
      totalGzip += gz;
    }
    console.log(`  ${name.padEnd(20)} ${String(bytes.length).padStart(8)} bytes, ${String(gz).padStart(7)} gzipped`);
  }
  console.log(`  ${'all but sample.bin'.padEnd(20)} ${String(total).padStart(8)} bytes, ${String(totalGzip).padStart(7)} gzipped`);

  // Native: the same command line, in a folder of its own.
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'web-page-bench-'));
  fs.copyFileSync(path.join(h.paths.page, 'sample.bin'), path.join(dir, 'sample.bin'));
  const native = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    const r = await h.run(h.paths.sim, ARGS, { cwd: dir });
    const real = (performance.now() - start) / 1000;
    if (r.status !== 0) throw new Error(`native taburner-sim: exit status ${r.status}\n${r.stderr}`);
    native.push(virtualSeconds(r.stderr) / real);
  }
  fs.rmSync(dir, { recursive: true, force: true });

  // The page: each run a fresh load of #demo:ARGS; the program's own run time as the page took it
  // (from main's call to its return in the worker), and the time from the click to the outcome.
  const site = await h.serveStatic({ '/': h.paths.page });
  const browser = await h.launchBrowser();
  const inPage = [];
  const whole = [];
  let virtual = 0;
  try {
    for (let i = 0; i < runs; i++) {
      const page = await h.openPage(browser, null);
      await page.goto(`${site.url}/`);
      const start = Date.now();
      await page.click('#demo');
      await page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 60000, polling: 10 });
      const seconds = (Date.now() - start) / 1000;
      const r = await page.evaluate(() => window.taburnerRun);
      if (r.status !== 0) throw new Error(`the page's demo: exit status ${r.status}\n${r.stderr}`);
      virtual = r.virtualSeconds;
      inPage.push(virtual / r.realSeconds);
      whole.push(virtual / seconds);
      await page.closeAll();
    }
  } finally {
    await browser.close();
    await site.close();
  }
  console.log(`the demo (taburner-sim ${ARGS.join(' ')}), ${virtual} virtual s, median of ${runs} runs:`);
  console.log(`  native taburner-sim:          ${median(native).toFixed(1)} virtual seconds per real second (the process, start to end)`);
  console.log(`  in the page, the program:     ${median(inPage).toFixed(1)} virtual seconds per real second (main in the worker)`);
  console.log(`  in the page, click to result: ${median(whole).toFixed(1)} virtual seconds per real second (worker and module loaded too)`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
