// Shell benchmarks: invoke round trip, start-up to all four pages loaded, memory of the shell and
// its web processes with four idle windows (one web process per view, and one shared), and the CPU the
// app uses while idle, signed in; each beside the bare WebKitGTK programs of bench/webview, run alike.
//   node bench.mjs [invoke|startup|memory|idle]   (needs DISPLAY; `make bench` sets one up)
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { BARE_VIEW, WYK_BIN, processName, sessionProcesses, shownWindow, sleep, startApp, startDriver, untilQuiet, waitFor } from './harness.mjs';

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

// Where a round trip's time goes, from the shell's trace (WYK_BENCH_INVOKE): its handler, and the
// time outside it between an answer and the next call (the answer's way to the page, the page, the next
// call's way to the shell), with the main loop's busy stretches in those waits.
function invokeBreakdown(stderr, calls) {
  const handled = [...stderr.matchAll(/\[WYK\] bench: call main get_platform (\d+) (\d+)/g)].map((m) => [Number(m[1]), Number(m[2])]).slice(-calls);
  const busy = [...stderr.matchAll(/\[WYK\] bench: busy (\d+) (\d+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
  if (handled.length < 2) return null;
  const sorted = (a) => [...a].sort((x, y) => x - y);
  const handler = sorted(handled.map(([a, b]) => b - a));
  const waits = handled.slice(1).map(([a], i) => [handled[i][1], a]);
  const outside = sorted(waits.map(([a, b]) => b - a));
  const long = waits.filter(([a, b]) => b - a > 2000);
  const busyIn = ([a, b]) => busy.reduce((s, [t, d]) => s + Math.max(0, Math.min(t + d, b) - Math.max(t, a)), 0);
  const during = busy.filter(([t]) => t >= handled[0][0] && t <= handled.at(-1)[1]);
  return {
    shell_handler_us: { median: pct(handler, 50), p99: pct(handler, 99) },
    between_answer_and_next_call_us: { median: pct(outside, 50), p99: pct(outside, 99), max: outside.at(-1) },
    waits_over_2_ms: long.length,
    of_which_main_loop_busy_most: long.filter((w) => busyIn(w) > (w[1] - w[0]) / 2).length,
    main_loop_busy_over_1_ms: { count: during.length, longest_ms: +(Math.max(0, ...during.map(([, d]) => d)) / 1000).toFixed(1) },
  };
}

// Per process of the app (found by its config folder): time run and time spent runnable but waiting
// for a core, in ms, summed over its threads (/proc/<pid>/task/*/schedstat).
function schedTimes(configHome) {
  const out = {};
  for (const d of sessionProcesses(configHome)) {
    try {
      const name = `${processName(d)} ${d}`;
      let run = 0, wait = 0;
      for (const t of fs.readdirSync(`/proc/${d}/task`)) {
        const [r, w] = fs.readFileSync(`/proc/${d}/task/${t}/schedstat`, 'utf8').split(' ').map(Number);
        run += r; wait += w;
      }
      out[name] = { run, wait };
    } catch { /* gone, or not ours to read */ }
  }
  return out;
}

// Round trips from the page, as `call` (an expression whose value is the answer's promise) makes them,
// sorted. The page clock is coarse (about 1 ms): batches of 20 calls are timed and their per-call mean kept.
function timedCalls(driver, call) {
  return driver.executeScript(`
    const call = () => ${call};
    const out = [];
    for (let i = 0; i < 50; i++) await call();
    for (let i = 0; i < 200; i++) {
      const t = performance.now();
      for (let k = 0; k < 20; k++) await call();
      out.push((performance.now() - t) / 20);
    }
    return out.sort((a, b) => a - b);`);
}

const figures = (sorted) => ({ median_ms: +pct(sorted, 50).toFixed(2), p99_ms: +pct(sorted, 99).toFixed(2), n: sorted.length });

// The same round trips to a bare WebKitGTK view (bench/webview) whose page does nothing else and whose
// handler answers at once: what the platform itself takes on this machine.
async function bareRoundTrip() {
  if (!fs.existsSync(BARE_VIEW)) return null;
  const { driver, stop } = await startDriver({ binary: BARE_VIEW });
  try {
    await waitFor(() => driver.executeScript('return typeof window.roundTrip === "function"'), { what: 'the bare page' });
    return figures(await timedCalls(driver, 'window.roundTrip()'));
  } finally {
    await stop();
  }
}

// Waits until the app has settled after its start (its other windows load their pages meanwhile): until
// its processes together run less than a tenth of a core over half a second, or 15 s have passed.
const settled = (configHome) =>
  untilQuiet(() => Object.values(schedTimes(configHome)).reduce((sum, t) => sum + t.run, 0) / 1e6, { spanMs: 500, atMostMs: 50 });

async function roundTrip() {
  const app = await startApp({ env: { WYK_BENCH_INVOKE: '1' } });
  try {
    await settled(app.configHome);
    const before = schedTimes(app.configHome);
    const samples = await timedCalls(app.driver, "window.__WYK__.invoke('get_platform')");
    const after = schedTimes(app.configHome);
    await sleep(200);
    const breakdown = invokeBreakdown(app.driverErr(), 200 * 20);
    // the cores: time each process ran and waited for a core during the run (the web processes' own work
    // and the machine's load)
    if (breakdown) {
      breakdown.ran_and_waited_for_a_core_ms = Object.fromEntries(
        Object.entries(after)
          .filter(([k]) => before[k])
          .map(([k, v]) => [k, `${((v.run - before[k].run) / 1e6).toFixed(0)} / ${((v.wait - before[k].wait) / 1e6).toFixed(0)}`]),
      );
    }
    return { ...figures(samples), breakdown };
  } finally {
    await app.stop();
  }
}

function runUntilLoaded(env, [binary, ...args] = [WYK_BIN]) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const p = spawn(binary, args, { env: { ...process.env, ...env, WYK_BENCH_STARTUP: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    let loaded = null;
    p.stderr.on('data', (d) => {
      err += d;
      if (!loaded && err.includes('bench: all pages loaded')) {
        const total = Number(process.hrtime.bigint() - t0) / 1e6;
        const marks = [...err.matchAll(/bench: mark ([\d.]+) ms (.+)/g)].map((m) => [m[2], Number(m[1])]);
        loaded = { total, marks };
      }
    });
    // settled once the program has ended: the next launch on the same folder would otherwise find it
    // still holding the single-instance lock
    const timer = setTimeout(() => { p.kill(); reject(new Error(`${binary} timed out: ${err.slice(-300)}`)); }, 60000);
    p.on('exit', () => {
      clearTimeout(timer);
      if (loaded) resolve(loaded);
      else reject(new Error('exited before loading: ' + err.slice(-400)));
    });
  });
}

// The reference (bench/webview): a bare GTK program whose four WebKitGTK views, one web process, load
// empty pages; plain, and with the shell's own start-up steps (Mesa kept out of its process, the library
// stand-ins the build puts in lib/ and lib/web/ for the libraries WebKit loads but seldom uses).
const FOUR_BARE_VIEWS = path.join(path.dirname(WYK_BIN), 'bench', 'wyk_four_views');
const SHELL_LIBRARY_PATH = ['lib/web', 'lib'].map((d) => path.join(path.dirname(WYK_BIN), d)).join(':');

// First launch: a fresh app data folder. Second launch: the same folder again. The four bare views run
// between the launches, alternating with them, so that the machine's drift reaches them all alike.
async function startup() {
  const first = [], second = [], bare = [], bareAsShell = [];
  const firstBreakdowns = [], breakdowns = [], bareBreakdowns = [];
  for (let i = 0; i < 7; i++) {
    const cfg = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-bench-'));
    const fresh = await runUntilLoaded({ XDG_CONFIG_HOME: cfg });
    first.push(fresh.total);
    firstBreakdowns.push(fresh.marks);
    await sleep(300);
    const again = await runUntilLoaded({ XDG_CONFIG_HOME: cfg });
    second.push(again.total);
    breakdowns.push(again.marks);
    await sleep(300);
    bare.push((await runUntilLoaded({ XDG_CONFIG_HOME: cfg }, [FOUR_BARE_VIEWS])).total);
    await sleep(300);
    const bareRun = await runUntilLoaded({ XDG_CONFIG_HOME: cfg, LD_LIBRARY_PATH: SHELL_LIBRARY_PATH }, [FOUR_BARE_VIEWS, '--shell-gl-steps']);
    bareAsShell.push(bareRun.total);
    bareBreakdowns.push(bareRun.marks);
    await sleep(300);
  }
  const summary = (times) => {
    times.sort((a, b) => a - b);
    return { median_ms: pct(times, 50), min_ms: times[0], max_ms: times[times.length - 1] };
  };
  // Each step's median over the runs, in the order of the first run: one run's steps move with the machine.
  const medians = (runs) => Object.fromEntries((runs[0] ?? []).map(([name]) => {
    const at = runs.map((marks) => marks.find(([n]) => n === name)?.[1]).filter((v) => v !== undefined).sort((a, b) => a - b);
    return [name, pct(at, 50)];
  }));
  // Milliseconds since the program's statics were set up (the loader's time comes before them).
  return {
    first_launch: summary(first), first_launch_breakdown_ms: medians(firstBreakdowns),
    second_launch: summary(second), second_launch_breakdown_ms: medians(breakdowns),
    four_bare_webkit_views: {
      plain: summary(bare), with_the_shells_gl_and_library_steps: summary(bareAsShell),
      with_the_shells_steps_breakdown_ms: medians(bareBreakdowns),
    },
  };
}

function descendants(pid) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d));
  const parent = new Map();
  for (const d of all) {
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) for (const [c, pp] of parent) if (pp === out[i]) out.push(c);
  return out;
}

// A process's PSS and the part of it that is its own memory (anonymous: heaps, the scripts' objects, caches)
// rather than mapped files (libraries, whose pages the machine may drop and read again), in kB.
function pssKb(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    return { pss: field('Pss'), anon: field('Pss_Anon') };
  } catch { return { pss: 0, anon: 0 }; }
}

// Resolves once the program reports its four pages loaded (the app stays up with WYK_BENCH_STAY, the bare
// views with --stay).
function pagesLoaded(p) {
  return new Promise((resolve, reject) => {
    let err = '';
    p.stderr.on('data', (d) => {
      err += d;
      if (err.includes('bench: all pages loaded')) resolve();
    });
    p.on('exit', () => reject(new Error('exited before loading: ' + err.slice(-400))));
    setTimeout(() => reject(new Error('pages not loaded after 60 s')), 60000);
  });
}

// A process's CPU time in ms (the kernel's ticks of 10 ms; its threads that ended count too).
function cpuMs(pid) {
  try {
    const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(f[11]) + Number(f[12])) * 10;
  } catch { return 0; }
}

// The stand-in backend is left out of the figures: a real backend replaces it.
const isStandin = (x) => { try { return fs.readlinkSync(`/proc/${x}/exe`).endsWith('python-backend/main/main'); } catch { return false; } };
// The processes of a program measured: its own (the shell) and WebKit's.
const ROLES = { WebKitWebProces: 'web', WebKitNetworkPr: 'network' };
const measured = (root) => descendants(root).filter((x) => !isStandin(x)).map((x) => [x, x === root ? 'shell' : ROLES[processName(x)] ?? processName(x)]);

// PSS by process and in all, in MB, with its anonymous part.
function pss(root) {
  const by = {}, anon = {};
  for (const [x, role] of measured(root)) {
    const kb = pssKb(x);
    by[role] = +((by[role] ?? 0) + kb.pss / 1024).toFixed(1);
    anon[role] = +((anon[role] ?? 0) + kb.anon / 1024).toFixed(1);
  }
  const sum = (o) => +Object.values(o).reduce((a, b) => a + b, 0).toFixed(1);
  return { pss_mb: sum(by), by_process_mb: by, anonymous_mb: sum(anon), anonymous_by_process_mb: anon };
}

// Starts a program that stays once its four pages have loaded; `stop()` ends it and what it started.
async function staying(binary, args, env) {
  const p = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  await pagesLoaded(p);
  const stop = async () => {
    const all = descendants(p.pid);
    p.kill('SIGTERM');
    await waitFor(() => all.every((x) => processName(x) === null), { timeout: 10000, what: 'the program to end' }).catch(() => {
      for (const x of all) { try { process.kill(x, 'SIGKILL'); } catch { /* gone */ } }
    });
  };
  return { pid: p.pid, stop };
}

// Waits until a program's processes together run less than a fiftieth of a core over a second (or 30 s passed).
const quiet = (root) => untilQuiet(() => measured(root).reduce((sum, [x]) => sum + cpuMs(x), 0), { spanMs: 1000, atMostMs: 20 });

const BARE_ENV = { LD_LIBRARY_PATH: SHELL_LIBRARY_PATH };
const BARE_ARGS = ['--shell-gl-steps', '--stay'];

async function memory(mode) {
  const cfg = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-bench-'));
  const app = await staying(WYK_BIN, [], { XDG_CONFIG_HOME: cfg, WYK_WEB_PROCESS: mode, WYK_BENCH_STARTUP: '1', WYK_BENCH_STAY: '1' });
  // Idle windows: measured once they have settled after all four pages have loaded.
  await quiet(app.pid);
  const figures = pss(app.pid);
  await app.stop();
  return { mode, ...figures };
}

// Four bare WebKitGTK views (bench/webview) sharing one web process, with empty pages: the platform's floor.
async function bareMemory() {
  const bare = await staying(FOUR_BARE_VIEWS, BARE_ARGS, BARE_ENV);
  await quiet(bare.pid);
  const figures = pss(bare.pid);
  await bare.stop();
  return figures;
}

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args).then((r) => r.stdout.trim());

// Gives the X input focus to the program's shown window, or with null to a window of another program
// (xev's, which draws nothing while left alone), as when the user works elsewhere.
let elsewhere = null;
async function focus(root) {
  if (root === null && !elsewhere) {
    elsewhere = spawn('xev', ['-name', 'wyk-bench-elsewhere', '-geometry', '200x100+1500+800'], { stdio: 'ignore' });
    elsewhere.unref();
    process.on('exit', () => elsewhere.kill());
  }
  const target = root === null ? await waitFor(() => xdotool('search', '--onlyvisible', '--name', '^wyk-bench-elsewhere$').catch(() => ''), { what: 'the other window' })
    : await shownWindow(root);
  await xdotool('windowfocus', '--sync', target.split('\n')[0]);
  await sleep(1000);
}

// CPU time of each process over 10 s, the median of three spans in a row, in ms; and the shell and the web
// process together as a share of one core.
async function idleCpu(root) {
  const spans = [];
  for (let i = 0; i < 3; i++) {
    const procs = measured(root);
    const before = new Map(procs.map(([x]) => [x, cpuMs(x)]));
    await sleep(10000);
    const by = {};
    for (const [x, role] of procs) by[role] = (by[role] ?? 0) + cpuMs(x) - before.get(x);
    spans.push(by);
  }
  const median = (role) => spans.map((b) => b[role] ?? 0).sort((a, b) => a - b)[1];
  const by = Object.fromEntries(Object.keys(spans[0]).map((role) => [role, median(role)]));
  return { cpu_ms_per_10_s: by, shell_and_web_percent_of_a_core: +((median('shell') + median('web')) / 100).toFixed(2) };
}

// A profile signed in on the stand-in: a first launch with the stand-in's test hooks (called with the token
// the shell gave it, read from its environment), which then quits.
async function signedInProfile() {
  const cfg = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-bench-'));
  const app = await staying(WYK_BIN, [], { XDG_CONFIG_HOME: cfg, WYK_TEST_HOOKS: '1', WYK_BENCH_STARTUP: '1', WYK_BENCH_STAY: '1' });
  try {
    const standin = await waitFor(() => descendants(app.pid).find(isStandin), { what: 'the stand-in' });
    const env = Object.fromEntries(fs.readFileSync(`/proc/${standin}/environ`, 'utf8').split('\0').filter(Boolean)
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
    const url = `http://127.0.0.1:${env.BACKEND_PORT}`;
    const headers = { 'X-WYK-Token': env.WYK_BACKEND_TOKEN, 'Content-Type': 'application/json' };
    await waitFor(async () => (await fetch(`${url}/health`, { headers })).ok, { timeout: 30000, what: 'the stand-in' });
    for (const [method, route, body] of [['POST', '/api/test/orvik/mfa', { code: null }], ['POST', '/api/test/orvik/session', { email: 'ada@example.com' }],
      ['PATCH', '/settings', { onboarding_complete: true, language: 'en' }]]) {
      const res = await fetch(url + route, { method, headers, body: JSON.stringify(body) });
      if (!res.ok) throw new Error(`${route}: ${res.status}`);
    }
  } finally {
    await app.stop();
  }
  return cfg;
}

// Idle: the app signed in with its four windows (the main window shown, the others hidden as they start),
// left alone once settled, beside the four bare views: first with the window holding the keyboard (the
// composer's caret blinks, as does the bare views' text field with --caret), then with nothing on screen
// moving (the keyboard on no window of theirs). Then the app's memory in that state.
async function idle() {
  const cfg = await signedInProfile();
  const app = await staying(WYK_BIN, [], { XDG_CONFIG_HOME: cfg, WYK_BENCH_STARTUP: '1', WYK_BENCH_STAY: '1' });
  let appFigures;
  try {
    await quiet(app.pid);
    await focus(app.pid);
    const caret = await idleCpu(app.pid);
    await focus(null);
    appFigures = { nothing_moving: await idleCpu(app.pid), caret_blinking: caret, signed_in_memory: pss(app.pid) };
  } finally {
    await app.stop();
  }
  const bareRun = async (args) => {
    const bare = await staying(FOUR_BARE_VIEWS, [...BARE_ARGS, ...args], BARE_ENV);
    try {
      await quiet(bare.pid);
      await focus(args.length ? bare.pid : null);
      return await idleCpu(bare.pid);
    } finally {
      await bare.stop();
    }
  };
  const bare = { nothing_moving: await bareRun([]), caret_blinking: await bareRun(['--caret']) };
  return { app: appFigures, four_bare_webkit_views: bare };
}

// `node bench.mjs [invoke] [startup] [memory] [idle]`: the named parts, all when none is named.
const only = new Set(process.argv.slice(2));
const want = (name) => only.size === 0 || only.has(name);
const results = {};
if (want('invoke')) results.invoke_round_trip = { ...(await roundTrip()), bare_webkit_view: await bareRoundTrip() };
if (want('startup')) results.startup_to_four_pages_loaded = await startup();
if (want('startup')) {
  const { first_launch: app, four_bare_webkit_views: bare } = results.startup_to_four_pages_loaded;
  results.startup_to_four_pages_loaded.first_launch_to_bare_with_the_shells_steps = +(app.median_ms / bare.with_the_shells_gl_and_library_steps.median_ms).toFixed(2);
}
if (want('memory')) {
  const [shared, perView, bare] = [await memory('shared'), await memory('per-view'), await bareMemory()];
  results.memory = { app: [shared, perView], four_bare_webkit_views: bare, shared_to_bare: +(shared.pss_mb / bare.pss_mb).toFixed(2) };
}
if (want('idle')) results.idle = await idle();
console.log(JSON.stringify(results, null, 2));
