// What the page's tests share: the build's paths, a static server for the page, the bridge to
// tasim (bridge.py) as a child process whose events the test follows, and Debian's chromium driven
// by puppeteer-core with the serial stand-in injected.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const puppeteer = require('puppeteer-core');
const { installSerialStandIn } = require('./serial_stand_in');

const repo = path.resolve(__dirname, '..', '..');
const build = path.resolve(process.env.TABURNER_BUILD || path.join(repo, 'build'));
const webBuild = path.resolve(process.env.TABURNER_WEB_BUILD || path.join(repo, 'build-web'));
const paths = {
  repo,
  build,
  tasim: path.join(build, 'sim', 'tasim'),
  sim: path.join(build, 'sim', 'taburner-sim'),
  mkimage: path.join(build, 'tools', 'mkimage'),
  sample: path.join(build, 'sample.bin'),
  page: path.join(webBuild, 'page'),
  fixture: path.join(__dirname, 'fixture'),
  bridge: path.join(__dirname, 'bridge.py'),
  // What the tests keep: screenshots, the bridge's logs, tasim's reports.
  out: path.join(webBuild, 'test-output'),
};
fs.mkdirSync(paths.out, { recursive: true });

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css' };

// Serves `routes` ({'/': dir, '/fixture/': dir}) on 127.0.0.1 at a free port: a plain static server,
// as the page's users serve it.
async function serveStatic(routes) {
  const server = http.createServer((req, res) => {
    const url = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const prefix = Object.keys(routes).sort((a, b) => b.length - a.length).find((p) => url.startsWith(p));
    let file = prefix && path.join(routes[prefix], url.slice(prefix.length));
    if (file && !file.startsWith(routes[prefix])) file = null;
    if (file && fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => { server.close(r); server.closeAllConnections(); }) };
}

// The bridges still running, ended by endBridges() at the end of a test file whatever became of
// its tests (a test that timed out leaves its bridge behind).
const live = new Set();
async function endBridges() {
  await Promise.all([...live].map((b) => b.quit()));
}

// The bridge with tasim started by it. `events` is everything it said so far; waitFor(pred) the
// first event that satisfies `pred`, within `ms`.
async function startBridge(tasimArgs, name) {
  const log = path.join(paths.out, `${name}.bridge.jsonl`);
  const child = spawn('python3', [paths.bridge, '--tasim', paths.tasim, '--log', log, '--', ...tasimArgs],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  const events = [];
  const waiters = [];
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const e = JSON.parse(line);
    e.received = performance.now();
    events.push(e);
    for (const w of [...waiters]) {
      if (!w.pred(e)) continue;
      waiters.splice(waiters.indexOf(w), 1);
      clearTimeout(w.timer);
      w.resolve(e);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const waitFor = (pred, ms = 10000, what = 'an event') => {
    const seen = events.find(pred);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const w = { pred, resolve };
      waiters.push(w);
      w.timer = setTimeout(() => {
        waiters.splice(waiters.indexOf(w), 1);
        reject(new Error(`${name}: no ${what} from the bridge within ${ms} ms; it said:\n` +
          events.map((x) => JSON.stringify(x)).join('\n') + `\nstderr:\n${stderr}`));
      }, ms);
    });
  };
  const listening = await waitFor((e) => e.event === 'listening' || e.event === 'tasim-exit', 10000, 'listening');
  if (listening.event !== 'listening') throw new Error(`${name}: tasim did not start:\n${stderr}`);
  const bridge = {
    url: `ws://127.0.0.1:${listening.port}/`,
    pid: child.pid,
    events,
    waitFor,
    stderr: () => stderr,
    send: (command) => child.stdin.write(command + '\n'),
    async quit() {
      if (child.exitCode === null && !child.stdin.writableEnded) child.stdin.end('quit\n');
      await exited;
      live.delete(bridge);
    },
  };
  live.add(bridge);
  return bridge;
}

// Debian's chromium, headless, in a profile of its own; never a downloaded browser.
async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'taburner-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
    ignoreDefaultArgs: ['--enable-automation'],
    protocolTimeout: 120000,
  });
  let closing = false;
  browser.on('disconnected', () => {
    if (!closing) console.error(`chromium (${profile}) went away before the tests closed it`);
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    closing = true;
    await close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A page with the serial stand-in installed before the page's own scripts (`standIn`: the
// stand-in's config, or null for none); what the page logs and throws is kept in page.messages.
async function openPage(browser, standIn) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.messages = [];
  page.on('console', (m) => page.messages.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => page.messages.push(`pageerror: ${e.message}`));
  if (standIn) await page.evaluateOnNewDocument(installSerialStandIn, standIn);
  page.closeAll = () => context.close();
  return page;
}

// Runs `command` with `args`; resolves {status, stdout (a Buffer), stderr}.
function run(command, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    const out = [];
    let err = '';
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout: Buffer.concat(out), stderr: err }));
  });
}

// Why the page's tests cannot run here, or null: the page must be built (scripts/web.sh). Under
// CI=true a missing page fails instead.
function pageMissing() {
  if (fs.existsSync(path.join(paths.page, 'index.html'))) return null;
  const why = `no page in ${paths.page} (scripts/web.sh builds it)`;
  if (process.env.CI === 'true') throw new Error(why);
  return why;
}

// An image of `bytes` data bytes written by mkimage under the tests' output folder.
async function image(name, bytes, seed = 1) {
  const file = path.join(paths.out, name);
  const r = await run(paths.mkimage, [file, String(bytes), String(seed)]);
  if (r.status !== 0) throw new Error(`mkimage ${file}: ${r.stderr}`);
  return file;
}

// The native taburner-sim with `args`, in a fresh folder holding `files` (name: path).
async function nativeSim(args, files = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'taburner-native-'));
  for (const [name, from] of Object.entries(files)) fs.copyFileSync(from, path.join(dir, name));
  try {
    const r = await run(paths.sim, args, { cwd: dir });
    const outputs = {};
    for (const f of fs.readdirSync(dir)) if (!(f in files)) outputs[f] = fs.readFileSync(path.join(dir, f));
    return { ...r, outputs };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Text as a terminal shows it: a carriage return goes back to the line's start, and what follows
// overwrites what was there.
function asTerminal(text) {
  const lines = [''];
  let column = 0;
  for (const c of text) {
    if (c === '\n') {
      lines.push('');
      column = 0;
    } else if (c === '\r') {
      column = 0;
    } else {
      const line = lines[lines.length - 1];
      lines[lines.length - 1] = line.slice(0, column) + c + line.slice(column + 1);
      column++;
    }
  }
  return lines.join('\n');
}

// The browser and the server of the page for the tests of one file, started before them and ended
// after them with the bridges they started; `skip` is why the page cannot be tested, or false.
function pageSuite() {
  const { before, after } = require('node:test');
  const suite = { skip: pageMissing() || false, browser: null, site: null };
  before(async () => {
    if (suite.skip) return;
    suite.browser = await launchBrowser();
    suite.site = await serveStatic({ '/': paths.page });
  });
  after(async () => {
    await endBridges();
    await suite.browser?.close();
    await suite.site?.close();
  });
  return suite;
}

module.exports = {
  paths, serveStatic, startBridge, endBridges, launchBrowser, openPage, pageSuite, run, pageMissing, image, nativeSim,
  asTerminal,
};
