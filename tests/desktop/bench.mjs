// Shell benchmarks: invoke round trip, start-up to all four pages loaded, memory of the shell and
// its web processes with four idle windows (one web process per view, and one shared).
//   node bench.mjs [invoke|startup|memory]   (needs DISPLAY; `make bench` sets one up)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BARE_VIEW, WYK_BIN, processName, sessionProcesses, sleep, startApp, startDriver, waitFor } from './harness.mjs';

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
async function settled(configHome) {
  const ran = () => Object.values(schedTimes(configHome)).reduce((sum, t) => sum + t.run, 0) / 1e6;
  for (let i = 0; i < 30; i++) {
    const a = ran();
    await sleep(500);
    if (ran() - a < 50) return;
  }
}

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
    p.stderr.on('data', (d) => {
      err += d;
      if (err.includes('bench: all pages loaded')) {
        const total = Number(process.hrtime.bigint() - t0) / 1e6;
        const marks = [...err.matchAll(/bench: mark ([\d.]+) ms (.+)/g)].map((m) => [m[2], Number(m[1])]);
        resolve({ total, marks });
      }
    });
    p.on('exit', () => reject(new Error('exited before loading: ' + err.slice(-400))));
    setTimeout(() => { p.kill(); reject(new Error('timed out')); }, 30000);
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
  let breakdown = null, bareBreakdown = null;
  for (let i = 0; i < 7; i++) {
    const cfg = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-bench-'));
    first.push((await runUntilLoaded({ XDG_CONFIG_HOME: cfg })).total);
    await sleep(300);
    const again = await runUntilLoaded({ XDG_CONFIG_HOME: cfg });
    second.push(again.total);
    if (i === 3) breakdown = again.marks;
    await sleep(300);
    bare.push((await runUntilLoaded({ XDG_CONFIG_HOME: cfg }, [FOUR_BARE_VIEWS])).total);
    await sleep(300);
    const bareRun = await runUntilLoaded({ XDG_CONFIG_HOME: cfg, LD_LIBRARY_PATH: SHELL_LIBRARY_PATH }, [FOUR_BARE_VIEWS, '--shell-gl-steps']);
    bareAsShell.push(bareRun.total);
    if (i === 3) bareBreakdown = bareRun.marks;
    await sleep(300);
  }
  const summary = (times) => {
    times.sort((a, b) => a - b);
    return { median_ms: pct(times, 50), min_ms: times[0], max_ms: times[times.length - 1] };
  };
  // Milliseconds since the program's statics were set up (the loader's time comes before them).
  return {
    first_launch: summary(first), second_launch: summary(second), second_launch_breakdown_ms: Object.fromEntries(breakdown ?? []),
    four_bare_webkit_views: {
      plain: summary(bare), with_the_shells_gl_and_library_steps: summary(bareAsShell),
      with_the_shells_steps_breakdown_ms: Object.fromEntries(bareBreakdown ?? []),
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

function pssKb(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

// Resolves once the app reports its four pages loaded (it stays up with WYK_BENCH_STAY).
function pagesLoaded(p) {
  return new Promise((resolve, reject) => {
    let err = '';
    p.stderr.on('data', (d) => {
      err += d;
      if (err.includes('[WYK] bench: all pages loaded')) resolve();
    });
    p.on('exit', () => reject(new Error('exited before loading: ' + err.slice(-400))));
    setTimeout(() => reject(new Error('pages not loaded after 60 s')), 60000);
  });
}

async function memory(mode) {
  const cfg = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-bench-'));
  const env = { ...process.env, XDG_CONFIG_HOME: cfg, WYK_WEB_PROCESS: mode, WYK_BENCH_STARTUP: '1', WYK_BENCH_STAY: '1' };
  const p = spawn(WYK_BIN, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  // Idle windows: measured a while after all four pages have loaded (a loaded machine takes longer to get there).
  await pagesLoaded(p);
  // CPU time of the idle windows over those 5 s (clock ticks of 10 ms): what pages and WebKit do unasked
  const cpuTicks = (pid) => {
    try {
      const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      return Number(f[11]) + Number(f[12]);
    } catch { return 0; }
  };
  const early = new Map(descendants(p.pid).map((x) => [x, cpuTicks(x)]));
  await sleep(5000);
  const pids = descendants(p.pid);
  // The stand-in backend is left out: a real backend replaces it.
  const isStandin = (x) => { try { return fs.readlinkSync(`/proc/${x}/exe`).endsWith('python-backend/main/main'); } catch { return false; } };
  const counted = pids.filter((x) => !isStandin(x));
  const byName = {};
  const idleCpuMs = {};
  let total = 0;
  for (const x of counted) {
    const name = processName(x) ?? '?';
    const kb = pssKb(x);
    total += kb;
    byName[name] = +((byName[name] ?? 0) + kb / 1024).toFixed(1);
    idleCpuMs[name] = (idleCpuMs[name] ?? 0) + (early.has(x) ? (cpuTicks(x) - early.get(x)) * 10 : 0);
  }
  p.kill('SIGTERM');
  await sleep(500);
  return { mode, pss_mb: +(total / 1024).toFixed(1), by_process_mb: byName, idle_cpu_ms_over_5_s: idleCpuMs };
}

// `node bench.mjs [invoke] [startup] [memory]`: the named parts, all when none is named.
const only = new Set(process.argv.slice(2));
const want = (name) => only.size === 0 || only.has(name);
const results = {};
if (want('invoke')) results.invoke_round_trip = { ...(await roundTrip()), bare_webkit_view: await bareRoundTrip() };
if (want('startup')) results.startup_to_four_pages_loaded = await startup();
if (want('memory')) results.memory = [await memory('shared'), await memory('per-view')];
console.log(JSON.stringify(results, null, 2));
