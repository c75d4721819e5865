// Render cost of the message view in WebKitGTK: the development gallery (every tool state) and a
// 200-block code answer read through from top to bottom while its blocks are highlighted. Longest main-thread task measured as the largest gap
// between turns of a zero-delay timer loop (timers clamp to about 4 ms). Needs a web build with VITE_WYK_DEV_GALLERY=1.
//   node messages-bench.mjs      (needs DISPLAY; `make bench` sets one up)
// With WYK_BENCH_PERF=1 (and `perf` installed), the web processes are sampled during each part and the
// main thread's time is split by library: the engine, script, the kernel (page faults, freed memory).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { goTo, signInWithHooks, signedInPage, startApp, waitFor } from './harness.mjs';
import { webProcessPids } from './voice-helpers.mjs';

const PROBE_START = `
  const p = window.__probe = { max: 0, last: performance.now(), on: true, t0: performance.now(), gaps: [] };
  const turn = () => {
    const now = performance.now();
    p.max = Math.max(p.max, now - p.last);
    if (now - p.last > 30) p.gaps.push([Math.round(p.last - p.t0), Math.round(now - p.last)]);
    p.last = now;
    if (p.on) setTimeout(turn, 0);
  };
  setTimeout(turn, 0);
  return true;`;
const PROBE_STOP = 'const p = window.__probe; p.on = false; return { max: p.max, gaps: p.gaps };';

async function signIn(app) {
  await signInWithHooks(app);
  await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
  await signedInPage(app);
}


// The reader scrolls through the long answer: each step brings the first block not yet highlighted
// into view (blocks are highlighted only once they come near the visible area).
const READ_THROUGH = `
  const t = setInterval(() => {
    const next = document.querySelector('[data-testid="gallery-bench"] [data-slot="tool-output"]:not([data-highlighted])');
    if (next) next.scrollIntoView({ block: 'start' });
    else if (document.querySelector('[data-testid="gallery-bench"]')) clearInterval(t);
  }, 50);
  return true;`;

async function measure(app, path, doneScript) {
  await goTo(app, '/chat/');
  await waitFor(() => app.driver.executeScript('return !document.querySelector(\'[data-testid="gallery"], [data-testid="gallery-bench"]\')'), { what: 'gallery gone' });
  await app.driver.executeScript(PROBE_START);
  await goTo(app, path);
  if (path.includes('bench=')) await app.driver.executeScript(READ_THROUGH);
  await waitFor(() => app.driver.executeScript(doneScript), { timeout: 120000, what: `${path} rendered` });
  const ready = await app.driver.executeScript('return performance.now() - window.__probe.t0');
  await new Promise((r) => setTimeout(r, 500));
  const { max, gaps } = await app.driver.executeScript(PROBE_STOP);
  // where the tokenizing ran: "worker", or "page" when no worker could start
  const by = await app.driver.executeScript('return [...new Set([...document.querySelectorAll("[data-highlighted]")].map((e) => e.dataset.highlighted))].join(",")');
  // the three longest stalls as [ms after the navigation, length]
  const longest = gaps.sort((a, b) => b[1] - a[1]).slice(0, 3);
  return { ready_ms: Math.round(ready), longest_task_ms: Math.round(max), longest, highlighted_by: by };
}

function hasPerf() {
  try {
    execFileSync('perf', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** Starts sampling the app's web processes; the returned function stops it and prints the split. */
function sampleWebProcesses(app, name) {
  const pids = webProcessPids(app);
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-perf-')), 'perf.data');
  const rec = spawn('perf', ['record', '-q', '-F', '999', '-p', pids.join(','), '-o', out], { stdio: 'ignore' });
  const exited = new Promise((r) => {
    rec.once('exit', r);
    rec.once('error', r);
  });
  const started = new Promise((r) => setTimeout(r, 500));
  return async () => {
    await started;
    rec.kill('SIGINT');
    await exited;
    // the main thread's id is its process id; keep the busiest web process
    const split = pids.map((pid) => {
      const text = execFileSync('perf', ['report', '-i', out, '--tid', String(pid), '--no-children', '-g', 'none', '--sort', 'dso,sym', '--stdio', '-n'], { encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
      const rows = [...text.matchAll(/^\s+[\d.]+%\s+(\d+)\s+(\S+(?: tid \d+)?)\s+\[[.kgu]\]\s+(.*)$/gm)].map((m) => ({ n: Number(m[1]), dso: m[2], sym: m[3].trim() }));
      return { pid, rows, total: rows.reduce((a, r) => a + r.n, 0) };
    }).sort((a, b) => b.total - a.total)[0];
    fs.rmSync(path.dirname(out), { recursive: true, force: true });
    if (!split || split.total === 0) return console.log(`${name}: no samples`);
    const kind = (dso) => /webkit2gtk/.test(dso) ? 'engine' : /javascriptcore|\[JIT\]/.test(dso) ? 'script and its heap' : /kernel/.test(dso) ? 'kernel' : /harfbuzz|freetype|fontconfig/.test(dso) ? 'text' : 'other';
    const by = new Map();
    for (const r of split.rows) by.set(kind(r.dso), (by.get(kind(r.dso)) ?? 0) + r.n);
    const pct = (n) => `${((100 * n) / split.total).toFixed(1)} %`;
    console.log(`${name}, web process main thread (${split.total} samples): ${[...by].sort((a, b) => b[1] - a[1]).map(([k, n]) => `${k} ${pct(n)}`).join(', ')}`);
    console.log(`  hottest: ${split.rows.sort((a, b) => b.n - a.n).slice(0, 5).map((r) => `${pct(r.n)} ${path.basename(r.dso)} ${r.sym}`).join('; ')}`);
  };
}

const app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
try {
  await signIn(app);
  await goTo(app, '/dev/gallery');
  const hasGallery = await waitFor(() => app.driver.executeScript('return document.querySelector(\'[data-testid="gallery"]\') ? true : null'), { timeout: 20000, what: 'gallery' }).catch(() => false);
  if (!hasGallery) {
    console.log('messages: skipped (the web build has no development gallery; build it with VITE_WYK_DEV_GALLERY=1)');
  } else {
    const perf = process.env.WYK_BENCH_PERF && hasPerf();
    if (process.env.WYK_BENCH_PERF && !perf) console.log('messages: perf is not installed, no profile');
    let stop = perf && sampleWebProcesses(app, 'gallery render');
    const gallery = [];
    for (let i = 0; i < 5; i++) gallery.push(await measure(app, '/dev/gallery', 'return !!document.querySelector(\'[data-slot="voice-answer-card"]\')'));
    if (stop) await stop();
    stop = perf && sampleWebProcesses(app, '200 highlighted code blocks');
    const code = [];
    for (let i = 0; i < 3; i++) {
      code.push(await measure(app, '/dev/gallery?bench=code200',
        'return document.querySelectorAll(\'[data-testid="gallery-bench"] [data-slot="tool-output"][data-highlighted]\').length === 200'));
    }
    if (stop) await stop();
    console.log(JSON.stringify({ gallery_render: gallery, code_answer_200_highlighted: code }, null, 2));
    const sorted = (runs) => runs.map((r) => r.longest_task_ms).sort((a, b) => a - b);
    for (const [name, runs] of [['gallery render', gallery], ['200 highlighted code blocks', code]]) {
      const t = sorted(runs);
      console.log(`${name}: longest main-thread task median ${t[t.length >> 1]} ms, worst ${t[t.length - 1]} ms of ${t.length} runs (target 50 ms); highlighted by ${runs.at(-1).highlighted_by || 'none'}`);
    }
  }
} finally {
  await app.stop();
}
