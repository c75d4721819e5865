// Drives the real shell through WebKitWebDriver. Each session gets its own app data folder.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
export const WYK_BIN = process.env.WYK_BIN || path.join(ROOT, 'build', 'wyk');
// The bare WebKitGTK view the benchmarks time beside the app (bench/webview).
export const BARE_VIEW = path.join(path.dirname(WYK_BIN), 'bench', 'wyk_bare_view');

// The benchmarks' web process extension (bench/webview/task_probe_ext.cpp): the app and the bare view load it
// with `env`, and `tasks(pid, from, to)` reads back that process's main-thread stretches of 10 ms or more
// that overlap the span between two wall-clock times (ms since the epoch), as [start, length] in ms; it
// throws when the probe was not loaded in that process (no stretch would then look like no long task).
export function taskProbe() {
  const log = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-tasks-')), 'tasks.log');
  const env = { WYK_BENCH_WEB_EXTENSIONS: path.join(path.dirname(WYK_BIN), 'bench', 'web-extensions'), WYK_BENCH_TASK_LOG: log };
  const tasks = (pid, from, to) => {
    const lines = (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '').split('\n').map((l) => l.split(' '));
    if (!lines.some(([p, word]) => word === 'loaded' && (pid === undefined || Number(p) === pid))) throw new Error(`the task probe was not loaded in web process ${pid ?? '(any)'}`);
    return lines.filter((l) => l[1] !== 'loaded').map((l) => l.map(Number))
      .filter(([p, at, len]) => (pid === undefined || p === pid) && at <= to && at + len >= from).map(([, at, len]) => [at, len]);
  };
  // Waits until process `pid`'s main loop has run no task of 16 ms or more for a second: what a page does after
  // loading or opening something (drawing the area around the view, collections) is over.
  const settled = (pid) =>
    waitFor(() => tasks(pid, Date.now() - 1000, Date.now()).every(([, len]) => len < 16), { timeout: 20000, interval: 200, what: 'a settled page' });
  return { env, tasks, settled };
}

// The kernel's running totals for a thread, sampled every 4 ms with the wall clock until stopped: its time on
// a core and waiting for one (ms), and the time the machine's host took from the core it last ran on
// ("steal", which the guest counts as the thread running; in 10 ms ticks).
export function sampleThread(pid, tid = pid) {
  const samples = [];
  const read = () => {
    try {
      const [ran, waited] = fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const core = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[36]);
      const line = fs.readFileSync('/proc/stat', 'utf8').split('\n').find((l) => l.startsWith(`cpu${core} `));
      const stolen = Number(line.split(/\s+/)[8]) * 10;
      samples.push([performance.timeOrigin + performance.now(), ran / 1e6, waited / 1e6, stolen, core]);
    } catch { /* ended */ }
  };
  read();
  const timer = setInterval(read, 4);
  return () => { clearInterval(timer); read(); return samples; };
}

// What a thread did between two wall-clock times (ms), from its samples (linear between two samples; the
// steal of the core it ran on, counted while it stayed on one core).
export function threadTimes(samples, from, to) {
  const at = (t) => {
    let i = samples.findIndex((s) => s[0] >= t);
    if (i <= 0) return i === 0 ? samples[0] : samples.at(-1);
    const [a, b] = [samples[i - 1], samples[i]];
    const f = (t - a[0]) / (b[0] - a[0] || 1);
    return [t, a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])];
  };
  const [a, b] = [at(from), at(to)];
  const within = samples.filter((s) => s[0] >= from - 4 && s[0] <= to + 4);
  let stolen = 0;
  for (let i = 1; i < within.length; i++) if (within[i][4] === within[i - 1][4]) stolen += within[i][3] - within[i - 1][3];
  return { ran: b[1] - a[1], waited: b[2] - a[2], stolen };
}

// A free loopback port between the app's own (18741) and the kernel's ephemeral range (32768 and
// up), so no outgoing connection or port-0 listener can be handed it before it is bound.
export async function freePort() {
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const srv = net.createServer();
      srv.once('error', () => resolve(false));
      srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error('no free loopback port');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `ranMs()` (CPU ms used so far) grows by at most `atMostMs` over `spanMs`, trying `tries` spans.
export async function untilQuiet(ranMs, { spanMs, atMostMs, tries = 30 }) {
  for (let i = 0; i < tries; i++) {
    const a = ranMs();
    await sleep(spanMs);
    if (ranMs() - a <= atMostMs) return;
  }
}

export async function waitFor(fn, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// A process's name as the kernel keeps it (15 characters at most); null once it has ended.
export function processName(pid) {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return null; }
}

// This user's processes started for one session (they all carry its config folder).
export function sessionProcesses(configHome) {
  const mark = Buffer.from(`\0XDG_CONFIG_HOME=${configHome}\0`);
  const pids = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      const env = Buffer.concat([Buffer.from('\0'), fs.readFileSync(`/proc/${pid}/environ`)]);
      if (env.includes(mark)) pids.push(Number(pid));
    } catch { /* gone or not ours */ }
  }
  return pids;
}

async function endSession(configHome) {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    const left = sessionProcesses(configHome);
    if (!left.length) return;
    for (const pid of left) {
      try { process.kill(pid, signal); } catch { /* gone */ }
    }
    try {
      await waitFor(() => sessionProcesses(configHome).length === 0, { timeout: 5000, what: 'session processes to end' });
      return;
    } catch { /* next signal */ }
  }
}

// Collects the payloads of one event in the current page, from now on (one listener per event).
export async function collect(app, event) {
  await app.driver.executeScript(
    `const ev = arguments[0];
     window.__seen = window.__seen || {};
     const fresh = !(ev in window.__seen);
     window.__seen[ev] = [];
     if (fresh) return window.__WYK__.listen(ev, (e) => window.__seen[ev].push(e.payload));`, event);
}
export const seen = (app, event) => app.driver.executeScript('return window.__seen[arguments[0]]', event);

// Waits for the signed-in page to render. It lands on its home once rendered, so a navigation made before
// that would be replaced by the landing.
export const signedInPage = (app) =>
  waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-testid="page-area"]\')'),
    { timeout: 30000, what: 'the signed-in page' });

// How long a shell may take to open its WebDriver session.
const SESSION_START_MS = 90000;

// Starts WebKitWebDriver with this environment and opens a session on `binary` (with `--automation`);
// what the driver has written to stderr comes with the session. `stop(settle)` ends the
// session and the driver, running `settle` before the driver's stderr pipe is let go.
export async function startDriver({ binary, args = [], env = process.env }) {
  const port = await freePort();
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverErr = '';
  driverProc.stderr.on('data', (d) => { driverErr += d; });
  await waitFor(async () => {
    const r = await fetch(`http://127.0.0.1:${port}/status`);
    return r.ok;
  }, { what: 'WebKitWebDriver' });
  const driver = new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'wyk',
      'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
    })
    .build();
  // A shell that never reaches the driver (its display not answering, say) fails its test, not the whole run.
  let timer;
  try {
    await Promise.race([
      driver.getSession(),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`the shell opened no session in ${SESSION_START_MS / 1000} s`)), SESSION_START_MS);
      }),
    ]);
  } catch (e) {
    driverProc.kill('SIGTERM');
    throw new Error(`${e.message}\n${driverErr}`);
  } finally {
    clearTimeout(timer);
  }
  const stop = async (settle = async () => {}) => {
    try { await driver.quit(); } catch { /* already gone */ }
    driverProc.kill('SIGTERM');
    await settle();
    driverProc.stderr.destroy();
  };
  return { driver, driverErr: () => driverErr, stop };
}

// Starts WebKitWebDriver with a fresh XDG config folder and opens a session on the shell.
export async function startApp({ env = {}, args = [], binary = WYK_BIN } = {}) {
  // A session may reopen an earlier one's profile by naming its config folder.
  const configHome = env.XDG_CONFIG_HOME ?? fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-e2e-'));
  const { driver, driverErr, stop } = await startDriver({ binary, args, env: { ...process.env, XDG_CONFIG_HOME: configHome, ...env } })
    .catch(async (e) => {
      await endSession(configHome);
      throw e;
    });
  const app = {
    driver,
    configHome,
    binary,
    appDataDir: path.join(configHome, 'com.orvik.wyk'),
    driverErr,
    // An app the driver did not close would keep the driver's pipe open and the test process alive.
    stop: () => stop(async () => {
      await sleep(300);
      await endSession(configHome);
    }),
    // Switches to the window whose page reports this label.
    async switchTo(label) {
      return waitFor(async () => {
        for (const h of await driver.getAllWindowHandles()) {
          await driver.switchTo().window(h);
          const l = await driver.executeScript('return window.__WYK__ ? window.__WYK__.windowLabel : null');
          if (l === label) return h;
        }
        return null;
      }, { what: `window ${label}` });
    },
    // invoke() from the current page; resolves to {ok} or {err}.
    async invoke(cmd, args) {
      return driver.executeScript(
        'return window.__WYK__.invoke(arguments[0], arguments[1]).then((ok) => ({ ok }), (err) => ({ err }))',
        cmd, args ?? {});
    },
  };
  await app.switchTo('main');
  return app;
}

/** Calls the stand-in the app started (JSON in and out, with the app's token), once its /health answers. */
export async function backend(app) {
  const url = (await app.invoke('get_backend_url')).ok;
  const token = (await app.invoke('get_backend_token')).ok;
  await waitFor(async () => (await fetch(`${url}/health`, { headers: { 'X-WYK-Token': token } })).ok,
    { timeout: 30000, what: 'backend /health' });
  return async (method, route, body) => {
    const res = await fetch(url + route, {
      method,
      headers: { 'X-WYK-Token': token, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${route} answered ${res.status}: ${text}`);
    return text ? JSON.parse(text) : null;
  };
}

/**
 * Signs the app's stand-in in through its test hooks (no second factor, onboarding done), as a completed sign-in
 * leaves it, with `settings` added; answers the call of backend(app). The pages are not told: the caller sends
 * the sign-in event.
 */
export async function signInWithHooks(app, settings = {}) {
  const call = await backend(app);
  await call('POST', '/api/test/orvik/mfa', { code: null });
  await call('POST', '/api/test/orvik/session', { email: 'ada@example.com' });
  await call('PATCH', '/settings', { onboarding_complete: true, theme: null, language: null, ...settings });
  return call;
}

const xdotool = (...args) => promisify(execFile)('xdotool', args);

/** The X window of process `pid` that is shown and largest (its main window, not a tray icon's). */
export async function shownWindow(pid) {
  const { stdout } = await xdotool('search', '--onlyvisible', '--pid', String(pid));
  let best = null;
  for (const id of stdout.trim().split('\n').filter(Boolean)) {
    const geo = (await xdotool('getwindowgeometry', '--shell', id)).stdout;
    const at = (k) => Number(new RegExp(`^${k}=(\\d+)$`, 'm').exec(geo)?.[1] ?? 0);
    const area = at('WIDTH') * at('HEIGHT');
    if (!best || area > best.area) best = { id, area };
  }
  if (!best) throw new Error(`no window shown by process ${pid}`);
  return best.id;
}

// Moves the driven window's page to a path without reloading it.
export function goTo(app, pathname) {
  return app.driver.executeScript(
    'history.pushState(null, "", arguments[0]); dispatchEvent(new PopStateEvent("popstate")); return true', pathname);
}

/** Chooses exactly `folder` in the shell's GTK folder dialog ("Choose a folder", in French "Choisir un dossier") once it shows. */
export async function chooseFolderInDialog(folder) {
  const dialog = await waitFor(async () => {
    const { stdout } = await xdotool('search', '--onlyvisible', '--name', '^(Choose a folder|Choisir un dossier)$').catch(() => ({ stdout: '' }));
    return stdout.trim().split('\n')[0] || null;
  }, { what: 'the folder dialog' });
  await xdotool('windowfocus', '--sync', dialog);
  // Leave the "Recent" view (where nothing can be opened) for the home folder in the side bar.
  const geo = (await xdotool('getwindowgeometry', '--shell', dialog)).stdout;
  const at = (k) => Number(new RegExp(`^${k}=(\\d+)$`, 'm').exec(geo)[1]);
  await xdotool('mousemove', String(at('X') + 57), String(at('Y') + 58));
  await xdotool('click', '1');
  await sleep(500);
  await xdotool('key', 'ctrl+l');
  await sleep(300);
  await xdotool('key', 'ctrl+a', 'BackSpace');
  // The location entry completes a name typed at its end, into a folder's only subfolder too: the path goes
  // in before a closing "/" typed first, so the cursor never is at the end. Return opens the folder typed,
  // and "Open" (Alt+O) chooses the folder shown.
  await xdotool('type', '/');
  await xdotool('key', 'Home');
  await xdotool('type', '--delay', '20', folder);
  await xdotool('key', 'Return');
  await xdotool('key', 'alt+o');
}

/** Chooses `file` in the shell's GTK file dialog (the page's "Choose files", in French "Choisir des fichiers") once it shows. */
export async function chooseFileInDialog(file) {
  const dialog = await waitFor(async () => {
    const { stdout } = await xdotool('search', '--onlyvisible', '--name', '^(Choose a file|Choose files|Choisir des fichiers)$').catch(() => ({ stdout: '' }));
    return stdout.trim().split('\n')[0] || null;
  }, { what: 'the file dialog' });
  await xdotool('windowfocus', '--sync', dialog);
  await xdotool('key', 'ctrl+l');
  await sleep(300);
  await xdotool('type', '--delay', '20', file);
  await sleep(500);
  await xdotool('key', 'Return');
}
