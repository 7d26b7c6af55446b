// taburner's page: the program itself, built as WebAssembly (taburner.js and taburner.wasm), runs
// here on the Web Serial port the user chose; taburner-sim (taburner-sim.js and .wasm) runs the
// same program on a simulated TA for the demo. This script only chooses the files and the port,
// starts the programs with a command line, and shows what they print: everything the program says
// and does on the line is the program's own.
//
// taburner runs on the page's thread, where navigator.serial is; its waits on the port give the
// browser its turn (Asyncify), so the page stays live. taburner-sim never waits on anything outside
// itself: it runs in a worker, which this same script starts (see the end), at full speed, and its
// output comes to the page as it is printed.
//
// After each run, window.taburnerRun holds what the run printed, byte for byte (stdout and stderr
// as strings of byte values 0 to 255), its exit status and its times, for tests and for the curious.
"use strict";

const SAMPLE = "sample.bin";
const TRACE_FILE = "taburner.log";
const JSON_FILE = "taburner.json";
// A browser holds the whole image in memory to hand it to the program; a TA's flash is a small
// part of this.
const LARGEST_IMAGE = 256 * 1024 * 1024;

// The exit statuses and what each means to the user.
function Meaning(status, simulated) {
  const ta = simulated ? "the simulated TA" : "the TA";
  if (status === 0) return `Done: ${ta} took the whole image and was restarted with it (exit status 0).`;
  if (status === 1) return `A stage of the run failed (exit status 1): the console says which, the advice under it what to do next.`;
  if (status === 2) return `The command line was refused (exit status 2): the console says why.`;
  if (status === 3) {
    return `Finished, but the image in ${ta} is suspect (exit status 3): the warning under the console says why (a damaged block likely, or an image file shorter than it says) and what to do next.`;
  }
  if (status > 128) return `Stopped (exit status ${status}): the advice says where the run stopped and what state ${ta} is likely left in.`;
  return `The run ended with exit status ${status}.`;
}

// Bytes as a string of their values, as the program wrote them (its text is ASCII).
function Latin1(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return s;
}

// The command line written into the program's memory: argv as main takes it.
function CallMain(mod, program, args) {
  const words = [program, ...args].map((w) => new TextEncoder().encode(w + "\0"));
  const argv = mod._malloc(4 * (words.length + 1));
  words.forEach((w, i) => {
    const p = mod._malloc(w.length);
    mod.HEAPU8.set(w, p);
    mod.HEAP32[(argv >> 2) + i] = p;
  });
  mod.HEAP32[(argv >> 2) + words.length] = 0;
  return { argc: words.length, argv };
}

// The status of a run that ended by exit() rather than by returning from main.
function StatusOf(error) {
  if (error && error.name === "ExitStatus") return error.status;
  throw error;
}

// The outputs that a command line names: -LOG<path> and -JSON<path>, in either case.
function NamedOutputs(args) {
  const outputs = {};
  for (const a of args) {
    const log = /^-log(.+)$/i.exec(a);
    const json = /^-json(.+)$/i.exec(a);
    if (log) outputs.log = log[1];
    if (json) outputs.json = json[1];
  }
  return outputs;
}

// ---------------------------------------------------------------------------------------------
// In the worker: one run of taburner-sim, its output posted as it is printed.

function RunSimulation({ args, files }) {
  importScripts("taburner-sim.js");
  const pending = { stdout: [], stderr: [] };
  const post = (stream) => {
    if (pending[stream].length === 0) return;
    postMessage({ [stream]: Uint8Array.from(pending[stream]) });
    pending[stream] = [];
  };
  const take = (stream) => (byte) => {
    if (byte === null || byte === undefined) return;
    pending[stream].push(byte);
    if (byte === 10 || byte === 13 || pending[stream].length >= 4096) post(stream);
  };
  createTaburnerSim({ stdout: take("stdout"), stderr: take("stderr") }).then((mod) => {
    for (const [name, bytes] of Object.entries(files)) mod.FS.writeFile(name, bytes);
    const { argc, argv } = CallMain(mod, "taburner-sim", args);
    const start = performance.now();
    let status;
    try {
      status = mod._main(argc, argv);
    } catch (e) {
      status = StatusOf(e);
    }
    const seconds = (performance.now() - start) / 1000;
    post("stdout");
    post("stderr");
    const outputs = {};
    for (const [kind, path] of Object.entries(NamedOutputs(args))) {
      try {
        outputs[kind] = mod.FS.readFile(path);
      } catch (e) {}
    }
    postMessage({ done: true, status, seconds, outputs });
  });
}

if (typeof document === "undefined") {
  self.onmessage = (event) => RunSimulation(event.data);
} else {
  Page();
}

// ---------------------------------------------------------------------------------------------
// The page.

function Page() {
  const $ = (id) => document.getElementById(id);
  const el = {
    image: $("image"), drop: $("drop"), info: $("image-info"), port: $("port"), portName: $("port-name"),
    rate: $("rate"), recover: $("recover"), flash: $("flash"), stop: $("stop"), demo: $("demo"),
    console: $("console"), diag: $("diag"), progress: $("progress"), progressText: $("progress-text"),
    outcome: $("outcome"), log: $("download-log"), json: $("download-json"), noSerial: $("no-serial"),
  };
  const serial = "serial" in navigator ? navigator.serial : null;
  const state = { image: null, port: null, run: null, urls: [] };

  // --- The console, as a terminal shows it: a carriage return goes back to the start of the
  // line, and what follows overwrites it.
  const term = { lines: [""], column: 0 };
  function TermWrite(text) {
    for (const piece of text.split(/([\r\n])/)) {
      if (piece === "\n") {
        term.lines.push("");
        term.column = 0;
      } else if (piece === "\r") {
        term.column = 0;
      } else if (piece) {
        const i = term.lines.length - 1;
        const line = term.lines[i];
        term.lines[i] = line.slice(0, term.column) + piece + line.slice(term.column + piece.length);
        term.column += piece.length;
      }
    }
    Redraw();
  }
  function TermClear() {
    term.lines = [""];
    term.column = 0;
    el.console.textContent = "";
  }

  // --- The panels are drawn once a frame, not at each write of the program: a write comes from
  // inside the running program, and a panel set and scrolled there makes the browser lay the page
  // out before the program goes on (a millisecond, between a reply and the next frame).
  const view = { frame: 0, diag: "" };
  function Redraw() {
    if (!view.frame) view.frame = requestAnimationFrame(Draw);
  }
  function Draw() {
    if (view.frame) cancelAnimationFrame(view.frame);
    view.frame = 0;
    const text = term.lines.join("\n");
    if (el.console.textContent !== text) {
      el.console.textContent = text;
      el.console.scrollTop = el.console.scrollHeight;
    }
    if (el.diag.textContent !== view.diag) {
      el.diag.textContent = view.diag;
      el.diag.scrollTop = el.diag.scrollHeight;
    }
    ShowProgress();
  }

  // --- Progress, from the program's own progress lines: the stage, the rate it settled on, the
  // share of the image sent; the time left from how long that share took.
  const progress = { stage: "", rate: "", percent: -1, since: 0, text: "" };
  const STAGES = [
    [/Opening COM port\.\.\.\./, "opening the port"],
    [/Establishing communications with TA\.\.\.\./, "getting the TA's attention"],
    [/Checking firmware revision level/, "checking the firmware"],
    [/Entering FLASH download mode\.\.\.\./, "switching the TA into FLASH download mode"],
    [/Profiling communications channel performance\.\.\.\./, "finding the fastest rate"],
    [/Sending ROM image to TA\.\.\.\./, "sending the image"],
    [/Rebooting TA\.\.\.\./, "restarting the TA"],
  ];
  function ProgressFrom(text) {
    progress.text += text;
    const lines = progress.text.split(/[\r\n]/);
    progress.text = lines.pop();
    for (const line of lines) {
      for (const [pattern, stage] of STAGES) if (pattern.test(line)) progress.stage = stage;
      const testing = /Testing COM port at (\d+) baud/.exec(line);
      if (testing) progress.rate = testing[1];
      const set = /COM port set to (\d+) baud/.exec(line);
      if (set) progress.rate = set[1];
      const sent = /Sending ROM image, +(\d+) % complete/.exec(line);
      if (sent) {
        const p = Number(sent[1]);
        if (progress.percent < 0) progress.since = performance.now();
        progress.percent = p;
      }
    }
    Redraw();
  }
  function ShowProgress() {
    const parts = [];
    if (progress.stage) parts.push(progress.stage);
    if (progress.rate) parts.push(`${progress.rate} bit/s`);
    if (progress.percent >= 0) {
      el.progress.value = progress.percent;
      parts.push(`${progress.percent} % sent`);
      const elapsed = (performance.now() - progress.since) / 1000;
      if (progress.percent > 0 && progress.percent < 100 && elapsed > 1) {
        const left = (elapsed * (100 - progress.percent)) / progress.percent;
        parts.push(`about ${left < 90 ? Math.ceil(left) + " s" : Math.ceil(left / 60) + " min"} left`);
      }
    }
    el.progressText.textContent = parts.join(", ");
  }
  // What became of the transfer once the run has ended: the share and the bytes the TA took, from
  // the run's JSON record where it wrote one, else the last share the program showed. No time left.
  function ProgressEnd(status, json) {
    const sent = json && json.image_bytes_sent;
    const total = json && json.image && json.image.data_bytes;
    const started = json ? json.download_started : progress.percent >= 0;
    let text;
    if ((total > 0 && sent === total) || (!json && status === 0 && started)) {
      text = total > 0 ? `the whole image sent (${total} bytes)` : "the whole image sent";
      el.progress.value = 100;
    } else if (!started) {
      text = progress.stage ? `ended while ${progress.stage}: no image byte sent` : "no image byte sent";
    } else if (typeof sent === "number" && total > 0) {
      const percent = Math.floor((sent * 100) / total);
      text = `stopped at ${percent} % (${sent} of ${total} bytes)`;
      el.progress.value = percent;
    } else {
      text = `stopped at ${Math.max(progress.percent, 0)} %`;
    }
    el.progressText.textContent = text;
  }
  function ProgressClear() {
    Object.assign(progress, { stage: "", rate: "", percent: -1, since: 0, text: "" });
    el.progress.value = 0;
    el.progressText.textContent = "";
  }

  // --- The buttons, usable only when what they do can be done.
  function Controls() {
    const running = state.run !== null;
    el.flash.disabled = running || !serial || !state.image || !state.port;
    el.stop.disabled = !running;
    el.demo.disabled = running;
    el.port.disabled = running || !serial;
    el.image.disabled = running;
    el.rate.disabled = running;
    el.recover.disabled = running;
  }

  function Downloads(outputs) {
    for (const url of state.urls) URL.revokeObjectURL(url);
    state.urls = [];
    for (const [kind, a] of [["log", el.log], ["json", el.json]]) {
      if (outputs && outputs[kind]) {
        const url = URL.createObjectURL(new Blob([outputs[kind]], { type: kind === "json" ? "application/json" : "text/plain" }));
        state.urls.push(url);
        a.href = url;
      } else {
        a.removeAttribute("href");
      }
    }
  }

  // --- A run, whichever program: the panels cleared, the output shown as it comes, the outcome.
  function BeginRun(program, args) {
    TermClear();
    ProgressClear();
    Downloads(null);
    view.diag = "";
    el.diag.textContent = "";
    el.outcome.textContent = program === "taburner-sim" ? "Running on the simulated TA…" : "Flashing…";
    el.outcome.removeAttribute("data-exit");
    document.body.dataset.state = "running";
    const decoder = { stdout: [], stderr: [] };
    state.run = { program, args, port: state.port, stdout: decoder.stdout, stderr: decoder.stderr, stops: 0 };
    window.taburnerRun = null;
    Controls();
    return state.run;
  }
  function Output(run, stream, bytes) {
    if (state.run !== run) return;
    for (const b of bytes) run[stream].push(b);
    const text = Latin1(bytes);
    if (stream === "stdout") {
      TermWrite(text);
      ProgressFrom(text);
    } else {
      view.diag += text;
      Redraw();
    }
  }
  // The program writes its output a byte at a time to these: what it wrote is taken at the next
  // animation frame (or when the run ends), never inside its write, which is in the middle of its
  // work, nor as soon as it waits, when the port's writer has the start of a frame to hand on.
  function Collector(run, stream) {
    let pending = [];
    let scheduled = false;
    const flush = () => {
      scheduled = false;
      if (pending.length === 0) return;
      const bytes = Uint8Array.from(pending);
      pending = [];
      Output(run, stream, bytes);
    };
    run.flushes = run.flushes || [];
    run.flushes.push(flush);
    return (byte) => {
      if (byte === null || byte === undefined) return;
      pending.push(byte);
      if (!scheduled) {
        scheduled = true;
        requestAnimationFrame(flush);
      }
    };
  }
  function EndRun(run, status, seconds, outputs, note) {
    if (state.run !== run) return;
    for (const flush of run.flushes || []) flush();
    Draw();
    state.run = null;
    const simulated = run.program === "taburner-sim";
    const stdout = Latin1(Uint8Array.from(run.stdout));
    const stderr = Latin1(Uint8Array.from(run.stderr));
    const virtual = /([\d.]+) virtual s/.exec(stderr);
    window.taburnerRun = {
      program: run.program, args: run.args, stdout, stderr, status, realSeconds: seconds,
      virtualSeconds: virtual ? Number(virtual[1]) : null,
      // How long each rate change kept the port closed, in milliseconds.
      reopenMs: run.module && run.module.taburnerSerial ? run.module.taburnerSerial.reopenMs.slice() : [],
      // How the program's waits on the port ended (timers, woken by input, turns of the page).
      waits: run.module && run.module.taburnerSerial ? { ...run.module.taburnerSerial.waits } : null,
    };
    let json = null;
    try {
      if (outputs && outputs.json) json = JSON.parse(new TextDecoder().decode(outputs.json));
    } catch (e) {
      // The share the program showed stands in for the record.
    }
    ProgressEnd(status, json);
    // A port that went away during the run is gone for good: the page forgets it, and Flash waits
    // until a port is chosen again.
    if (run.module && run.module.taburnerSerial && run.module.taburnerSerial.gone) ForgetPort(run.port);
    el.outcome.textContent = Meaning(status, simulated) + (note ? " " + note : "");
    el.outcome.dataset.exit = String(status);
    Downloads(outputs);
    document.body.dataset.state = "done";
    Controls();
  }

  // --- taburner-sim in a worker.
  let sample = null;
  async function Sample() {
    if (!sample) {
      const response = await fetch(SAMPLE);
      if (!response.ok) throw new Error(`${SAMPLE}: ${response.status} ${response.statusText}`);
      sample = new Uint8Array(await response.arrayBuffer());
    }
    return sample;
  }
  async function RunDemo(args) {
    if (state.run) return;
    const run = BeginRun("taburner-sim", args);
    const files = {};
    try {
      files[SAMPLE] = await Sample();
    } catch (e) {
      EndRun(run, 2, 0, null, `The sample image could not be loaded (${e.message}).`);
      return;
    }
    if (state.image) files[state.image.path] = state.image.bytes;
    const worker = new Worker("page.js");
    run.worker = worker;
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.stdout) Output(run, "stdout", m.stdout);
      if (m.stderr) Output(run, "stderr", m.stderr);
      if (m.done) {
        worker.terminate();
        EndRun(run, m.status, m.seconds, m.outputs);
      }
    };
    worker.onerror = (event) => {
      worker.terminate();
      EndRun(run, 1, 0, null, `The simulation failed in the page: ${event.message}.`);
    };
    worker.postMessage({ args, files });
  }
  function DemoArgs() {
    const image = state.image ? state.image.path : SAMPLE;
    return ["--", "-COM2", "-LOG" + TRACE_FILE, "-JSON" + JSON_FILE, image];
  }

  // --- taburner on the chosen port, on this thread.
  let loader = null;
  function LoadTaburner() {
    if (!loader) {
      loader = new Promise((resolve, reject) => {
        const script = document.createElement("script");
        script.src = "taburner.js";
        script.onload = () => resolve();
        script.onerror = () => reject(new Error("taburner.js could not be loaded"));
        document.head.appendChild(script);
      }).then(() => WebAssembly.compileStreaming(fetch("taburner.wasm")));
    }
    return loader;
  }
  // A fresh instance of taburner's module: every run starts from the program's own start state.
  async function NewTaburner(options) {
    const compiled = await LoadTaburner();
    return createTaburner({
      ...options,
      instantiateWasm: (imports, receive) => {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
        return {};
      },
    });
  }
  // Runs `args` in `mod` to its end; the exit status.
  async function RunMain(mod, args) {
    const { argc, argv } = CallMain(mod, "taburner", args);
    try {
      return await mod.ccall("main", "number", ["number", "number"], [argc, argv], { async: true });
    } catch (e) {
      return StatusOf(e);
    }
  }

  function FlashArgs() {
    const args = ["-TTYweb-serial", "-B" + el.rate.value];
    if (el.recover.checked) args.push("-R");
    args.push("-LOG" + TRACE_FILE, "-JSON" + JSON_FILE, state.image.path);
    return args;
  }
  async function RunFlash() {
    if (state.run || !state.image || !state.port) return;
    const args = FlashArgs();
    const run = BeginRun("taburner", args);
    let mod;
    try {
      mod = await NewTaburner({
        chosenPort: state.port,
        chosenPortLabel: state.portLabel,
        stdout: Collector(run, "stdout"),
        stderr: Collector(run, "stderr"),
      });
    } catch (e) {
      EndRun(run, 1, 0, null, `The program could not be loaded (${e.message}).`);
      return;
    }
    run.module = mod;
    mod.FS.writeFile(state.image.path, state.image.bytes);
    const start = performance.now();
    let status;
    try {
      status = await RunMain(mod, args);
    } catch (fault) {
      await ReleasePort(mod);
      EndRun(run, 1, (performance.now() - start) / 1000, null, `The program failed in the page: ${fault}.`);
      return;
    }
    const outputs = {};
    for (const [kind, path] of Object.entries(NamedOutputs(args))) {
      try {
        outputs[kind] = mod.FS.readFile(path);
      } catch (e) {}
    }
    EndRun(run, status, (performance.now() - start) / 1000, outputs);
  }

  // The port let go by the page itself, after a second Stop or a fault: the reader and the writer
  // give it up, then it is closed.
  async function ReleasePort(mod) {
    const s = mod && mod.taburnerSerial;
    if (!s || !s.open) return;
    s.open = false;
    try { if (s.reader) await s.reader.cancel(); } catch (e) {}
    try { if (s.writer) { await s.writer.abort(); s.writer.releaseLock(); } } catch (e) {}
    try { await s.port.close(); } catch (e) {}
  }

  // --- Stop: the first press is the program's stop request (Ctrl-C on a PC); a second one, when
  // the program has not ended by then, lets go of the port and drops the program.
  el.stop.addEventListener("click", async () => {
    const run = state.run;
    if (!run) return;
    run.stops++;
    if (run.worker) {
      run.worker.terminate();
      EndRun(run, 130, 0, null, "The simulation was stopped; a simulated TA keeps nothing.");
      return;
    }
    if (run.stops === 1 && run.module && run.module._taburner_page_stop() !== 0) return;
    if (run.stops >= 2 || !run.module) {
      await ReleasePort(run.module);
      EndRun(run, 130, 0, null, "The program did not end at the first Stop: the page closed the port and dropped it.");
    }
  });

  // --- The image: chosen or dropped, held in memory, handed to each run.
  async function TakeImage(file) {
    if (!file) return;
    if (file.size > LARGEST_IMAGE) {
      state.image = null;
      el.info.removeAttribute("aria-busy");
      el.info.textContent = `${file.name}: ${file.size} bytes is more than this page can hand to the program ` +
        `(${LARGEST_IMAGE / 1048576} MiB at most; a TA's flash holds far less).`;
      Controls();
      return;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    // A name that begins with '-' would read as an option.
    const path = file.name.startsWith("-") ? "./" + file.name : file.name;
    const image = { name: file.name, path, bytes };
    state.image = image;
    el.info.textContent = `${file.name}: ${bytes.length} bytes`;
    Controls();
    // What the image holds, as taburner -INFO tells it. Until it is shown the line is busy: the
    // longer text that replaces the size moves what stands below it.
    el.info.setAttribute("aria-busy", "true");
    try {
      const out = [];
      const err = [];
      const mod = await NewTaburner({
        stdout: (b) => { if (b !== null) out.push(b); },
        stderr: (b) => { if (b !== null) err.push(b); },
      });
      mod.FS.writeFile(path, bytes);
      await RunMain(mod, ["-INFO", path]);
      if (state.image === image) el.info.textContent = Latin1(Uint8Array.from(out)) + Latin1(Uint8Array.from(err));
    } catch (e) {
      // The size alone stays.
    } finally {
      if (state.image === image) el.info.removeAttribute("aria-busy");
    }
  }
  el.image.addEventListener("change", () => TakeImage(el.image.files[0]));
  el.drop.addEventListener("dragover", (event) => {
    event.preventDefault();
    el.drop.classList.add("over");
  });
  el.drop.addEventListener("dragleave", () => el.drop.classList.remove("over"));
  el.drop.addEventListener("drop", (event) => {
    event.preventDefault();
    el.drop.classList.remove("over");
    if (state.run) return;
    const file = event.dataTransfer && event.dataTransfer.files[0];
    TakeImage(file);
  });

  // --- The port.
  function PortLabel(port) {
    const info = port && typeof port.getInfo === "function" ? port.getInfo() : {};
    const hex = (n) => n.toString(16).toUpperCase().padStart(4, "0");
    if (info && info.usbVendorId !== undefined) {
      return `USB ${hex(info.usbVendorId)}:${info.usbProductId !== undefined ? hex(info.usbProductId) : "????"}`;
    }
    return "a serial port";
  }
  function ForgetPort(port) {
    if (!port || port !== state.port) return;
    state.port = null;
    state.portLabel = "";
    el.portName.textContent = "the port went away: choose it again";
    Controls();
  }
  function TakePort(port) {
    state.port = port;
    state.portLabel = PortLabel(port);
    el.portName.textContent = state.portLabel;
    Controls();
  }
  el.port.addEventListener("click", async () => {
    if (!serial) return;
    try {
      TakePort(await serial.requestPort());
    } catch (e) {
      // No port chosen (the chooser was closed): the one chosen before stays.
      if (!state.port) el.portName.textContent = "no port chosen";
    }
  });
  if (serial) {
    // Also in the middle of a run: the run ends on its own when it next touches the port.
    serial.addEventListener("disconnect", (event) => ForgetPort(event.target));
    serial.getPorts().then((ports) => {
      if (ports.length === 1 && !state.port) TakePort(ports[0]);
    }, () => {});
  } else {
    el.noSerial.hidden = false;
  }

  el.flash.addEventListener("click", RunFlash);
  el.demo.addEventListener("click", () => RunDemo(DemoArgs()));

  // A flash is not left by accident: the browser asks first.
  window.addEventListener("beforeunload", (event) => {
    if (state.run && !state.run.worker) {
      event.preventDefault();
      event.returnValue = "";
    }
  });

  // #demo runs the demo at once; #demo:ARGS runs taburner-sim with ARGS (URL-encoded, split at
  // white space) instead.
  function FromHash() {
    const hash = location.hash;
    if (hash === "#demo") RunDemo(DemoArgs());
    else if (hash.startsWith("#demo:")) RunDemo(decodeURIComponent(hash.slice(6)).split(/\s+/).filter((w) => w));
  }
  window.addEventListener("hashchange", FromHash);
  Controls();
  FromHash();
}
