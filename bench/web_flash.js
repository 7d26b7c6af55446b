#!/usr/bin/env node
// The page's figures, printed: a whole flash of the sample image by the page in headless chromium
// through the tests' serial stand-in and bridge to tasim at 115200 bit/s (the time from Flash to
// the first AT on the line, the transfer's share of what the packet protocol allows, the CPU of
// the renderer, of the bridge and of tasim), the demo's virtual seconds per real second in the page
// beside the native taburner-sim's, and the page's weight.
//   bench/web_flash.js [NATIVE_BUILD [WEB_BUILD]]   (default build and build-web; tests/web's
//   npm ci and scripts/web.sh first)
'use strict';
if (process.argv[2]) process.env.TABURNER_BUILD = process.argv[2];
if (process.argv[3]) process.env.TABURNER_WEB_BUILD = process.argv[3];
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const h = require('../tests/web/harness');
const { preparedFlash, ended } = require('../tests/web/flash_support');

// What the packet protocol allows (bench/protocol_bound.h): image data over the time its frames
// and replies take on the line, 16 characters a block beyond its data, the last short block counted.
function protocolBytesPerSecond(n, bps) {
  const blocks = Math.floor(n / 1024) + 1;
  return n / ((n + blocks * 16) * 10 / bps);
}

// User and system seconds of a process, from /proc.
function cpuSeconds(pid) {
  try {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks
  } catch (e) {
    return NaN;
  }
}

async function rendererCpu(browser) {
  const session = await browser.target().createCDPSession();
  const { processInfo } = await session.send('SystemInfo.getProcessInfo');
  await session.detach();
  return processInfo.filter((p) => p.type === 'renderer').reduce((sum, p) => sum + p.cpuTime, 0);
}

async function flashFigures(browser, site, roundTripMs) {
  const image = h.paths.sample;
  const flash = await preparedFlash(browser, site, { name: 'bench-flash', image });
  try {
    const { page, bridge } = flash;
    const tasimPid = bridge.events.find((e) => e.event === 'tasim').pid;
    const before = { renderer: await rendererCpu(browser), metrics: await page.metrics(), tasim: cpuSeconds(tasimPid), bridge: cpuSeconds(bridge.pid) };
    const clicked = performance.now();
    await page.click('#flash');
    const firstAt = await bridge.waitFor((e) => e.event === 'first-at', 20000, 'the first AT');
    const got = await ended(page, 300000);
    const after = { renderer: await rendererCpu(browser), metrics: await page.metrics(), tasim: cpuSeconds(tasimPid), bridge: cpuSeconds(bridge.pid) };
    const json = JSON.parse(await page.evaluate(async () => (await fetch(document.getElementById('download-json').href)).text()));
    const inPage = await page.evaluate(() => ({ reactions: window.__serialStandIn.reactions, waits: window.taburnerRun.waits }));
    const report = await flash.verdict();
    if (got.exit !== '0' || !report.flash_matches_image) throw new Error(`the flash failed: ${got.console}\n${got.diag}`);
    const n = json.image_bytes_sent;
    const bound = protocolBytesPerSecond(n, 115200);
    console.log(`flash of ${path.basename(image)} (${n} image bytes) by the page through the stand-in and the bridge to tasim, 115200 bit/s:`);
    const opened = bridge.events.find((e) => e.event === 'open');
    console.log(`  Flash to the first AT on the line: ${(firstAt.received - clicked).toFixed(1)} ms; to the port's first open ${(opened.received - clicked).toFixed(1)} ms ` +
      `(the program loaded and compiled, started), then ${(firstAt.received - opened.received).toFixed(1)} ms (the rate set, DTR and RTS, the program's own wait before its probe)`);
    console.log(`  transfer: ${json.seconds.toFixed(3)} s, ${json.bytes_per_second.toFixed(1)} bytes/s; the protocol allows ${bound.toFixed(1)}: ${(100 * json.bytes_per_second / bound).toFixed(2)}% of the bound`);
    console.log(`  tasim's side: download ${report.download_seconds.toFixed(3)} s: ${(100 * (n / report.download_seconds) / bound).toFixed(2)}% of the bound`);
    console.log(`  the renderer's CPU: ${(after.renderer - before.renderer).toFixed(2)} s (SystemInfo), main thread busy ${(after.metrics.TaskDuration - before.metrics.TaskDuration).toFixed(2)} s, script ${(after.metrics.ScriptDuration - before.metrics.ScriptDuration).toFixed(2)} s (page metrics)`);
    console.log(`  the bridge's CPU ${(after.bridge - before.bridge).toFixed(2)} s, tasim's ${(after.tasim - before.tasim).toFixed(2)} s`);
    await bridge.quit();
    const end = bridge.events.find((e) => e.event === 'end');
    console.log(`  turnaround, from the TA's last bytes at the bridge to the page's next ones: median ${end.turnaround_median_ms.toFixed(3)} ms over ${end.turnarounds}`);
    const over = json.seconds - n / bound;
    // The page's part of each short turnaround, on the page's clock (performance.now, which a page
    // that is not cross-origin isolated reads to 0.1 ms, with jitter): the rest is the carriage.
    const reactions = inPage.reactions.filter((ms) => ms < 20).sort((a, b) => a - b);
    const reactionMean = reactions.reduce((a, b) => a + b, 0) / reactions.length;
    const turnaroundMean = 1000 * end.short_turnarounds_s / end.short_turnarounds;
    console.log(`  of a turnaround, the page's own reaction (from the last bytes in at the stand-in to its next write): median ${reactions[reactions.length >> 1].toFixed(3)} ms, ` +
      `mean ${reactionMean.toFixed(3)} over ${reactions.length}; the carriage to the page and back the rest, mean ${(turnaroundMean - reactionMean).toFixed(3)} ms`);
    const w = inPage.waits;
    console.log(`  the program's waits on the port: ${w.timers} ended on a timer (late by ${(w.timerLateMs / w.timers).toFixed(3)} ms on average), ` +
      `${w.woken} woken by input, ${w.turns} turns of the page (waits under 0.5 ms)`);
    console.log(`  the transfer's ${over.toFixed(3)} s over the bound: ${end.short_turnarounds_s.toFixed(3)} s in ${end.short_turnarounds} turnarounds under 20 ms ` +
      `(the WebSocket's round trip ${(end.short_turnarounds * roundTripMs.hot / 1000).toFixed(3)} s of them back to back, ` +
      `${(end.short_turnarounds * roundTripMs.paused / 1000).toFixed(3)} s after pauses), the other ${(over - end.short_turnarounds_s).toFixed(3)} s while frames were written`);
    console.log(`  the whole run: ${((performance.now() - clicked) / 1000).toFixed(1)} s from Flash to its end`);
  } finally {
    await flash.close();
  }
}

// The WebSocket's round trip between a page and the bridge, with no terminal in it: the share of
// each turnaround that the stand-in's carriage costs. Once back to back, once after a pause of
// 8 ms before each ping, as in a flash, where the page, the browser's network process and the
// bridge have slept since the frame's last bytes when the reply comes.
async function roundTrip(browser, site) {
  const bridge = await h.startBridge(['--image', h.paths.sample, '--timeout', '30'], 'bench-round-trip');
  const page = await h.openPage(browser, null);
  try {
    await page.goto(`${site.url}/`);
    const ms = await page.evaluate(async (url) => {
      const ws = new WebSocket(url);
      await new Promise((resolve) => { ws.onopen = resolve; });
      const median = async (pauseMs) => {
        const times = [];
        for (let i = 0; i < 300; i++) {
          if (pauseMs) await new Promise((resolve) => setTimeout(resolve, pauseMs));
          const start = performance.now();
          await new Promise((resolve) => { ws.onmessage = resolve; ws.send(JSON.stringify({ op: 'ping' })); });
          times.push(performance.now() - start);
        }
        return times.sort((a, b) => a - b)[150];
      };
      const hot = await median(0);
      const paused = await median(8);
      ws.close();
      return { hot, paused };
    }, bridge.url);
    console.log(`the WebSocket's round trip, page to bridge and back: median ${ms.hot.toFixed(3)} ms back to back, ${ms.paused.toFixed(3)} ms after 8 ms pauses (of 300 each)`);
    return ms;
  } finally {
    await page.closeAll();
    await bridge.quit();
  }
}

async function demoFigures(browser, site) {
  const page = await h.openPage(browser, null);
  try {
    await page.goto(`${site.url}/#demo`);
    await page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 60000 });
    const r = await page.evaluate(() => ({ virtual: window.taburnerRun.virtualSeconds, real: window.taburnerRun.realSeconds }));
    const start = performance.now();
    const native = await h.nativeSim(['--', '-COM2', 'sample.bin'], { 'sample.bin': path.join(h.paths.page, 'sample.bin') });
    const nativeReal = (performance.now() - start) / 1000;
    const nativeVirtual = Number(/([\d.]+) virtual s/.exec(native.stderr)[1]);
    console.log(`the demo: ${r.virtual} virtual s in ${r.real.toFixed(3)} s in the page: ${(r.virtual / r.real).toFixed(1)} virtual s per second; ` +
      `native taburner-sim ${nativeVirtual} virtual s in ${nativeReal.toFixed(3)} s (the process's start included): ${(nativeVirtual / nativeReal).toFixed(1)}`);
  } finally {
    await page.closeAll();
  }
}

function weight() {
  const files = fs.readdirSync(h.paths.page).sort();
  let total = 0;
  let gzipped = 0;
  console.log(`the page's weight (${h.paths.page}):`);
  for (const f of files) {
    const bytes = fs.readFileSync(path.join(h.paths.page, f));
    const gz = zlib.gzipSync(bytes, { level: 9 }).length;
    total += bytes.length;
    gzipped += gz;
    console.log(`  ${f.padEnd(20)} ${String(bytes.length).padStart(8)} bytes, ${String(gz).padStart(8)} gzipped`);
  }
  console.log(`  ${'all'.padEnd(20)} ${String(total).padStart(8)} bytes, ${String(gzipped).padStart(8)} gzipped`);
}

(async () => {
  const browser = await h.launchBrowser();
  const site = await h.serveStatic({ '/': h.paths.page });
  try {
    weight();
    await demoFigures(browser, site);
    await flashFigures(browser, site, await roundTrip(browser, site));
  } finally {
    await browser.close();
    await site.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
