// Voice benchmarks through the real shell with the test sound server (needs DISPLAY; `make bench` sets one):
//  - microphone to caption: from the end of a spoken sentence played into the test microphone (the player
//    has drained its last sample) to the final text arriving in the page, over a few dictations;
//  - the web process's CPU while the microphone sense streams ("always_on"), beside the same page idle.
//   node voice-bench.mjs [runs]
import fs from 'node:fs';
import { By } from 'selenium-webdriver';
import { sleep, startApp, waitFor } from './harness.mjs';
import {
  STANDIN_CHAT_URL, cpuSeconds, playIntoMic, signedIn, spokenFixture, startPulse, webProcessPids,
} from './voice-helpers.mjs';

const runs = Number(process.argv[2] ?? 5);
const CPU_WINDOW_MS = 10000;
const pulse = await startPulse();
const app = await startApp({ env: { ...pulse.env, WYK_TEST_HOOKS: '1', TOLMAR_CHAT_URL: STANDIN_CHAT_URL } });
const pct = (a, p) => a.slice().sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))];

try {
  await signedIn(app);
  const wav = await spokenFixture(pulse.dir);
  const byTest = (id) => By.css(`[data-testid="${id}"]`);
  const find = (id) => waitFor(async () => (await app.driver.findElements(byTest(id)))[0], { timeout: 30000, what: id });
  await find('chat-input');
  // Marks when each final text reaches the page, and counts the audio blocks sent.
  await app.driver.executeScript(`
    window.__finals = []; window.__blocks = 0;
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (d) { if (typeof d !== 'string') window.__blocks++; return send.call(this, d); };
    const Real = window.WebSocket;
    window.WebSocket = new Proxy(Real, { construct(T, args) {
      const ws = new T(...args);
      ws.addEventListener('message', (e) => { if (String(e.data).includes('recognized_user_input')) window.__finals.push(Date.now()); });
      return ws;
    } });`);

  const latencies = [];
  for (let i = 0; i < runs; i++) {
    await app.driver.executeScript('window.__finals = []; window.__blocks = 0');
    await (await find('dictation-button')).click();
    await waitFor(() => app.driver.executeScript('return window.__blocks >= 24'), { timeout: 30000, what: 'microphone streaming' });
    const { endedAt } = await playIntoMic(pulse, wav);
    const finals = await waitFor(async () => {
      const f = await app.driver.executeScript('return window.__finals');
      return f.length ? f : null;
    }, { timeout: 30000, what: 'final text' });
    latencies.push(finals[0] - endedAt);
    await (await find('dictation-cancel')).click();
    await waitFor(async () => (await app.driver.findElements(byTest('dictation-overlay'))).length === 0, { what: 'overlay gone' });
  }
  console.log(`microphone to caption (speech end to final text in the page), ${runs} dictations: ` +
    `median ${pct(latencies, 0.5)} ms, worst ${Math.max(...latencies)} ms (${latencies.join(', ')})`);

  const pids = webProcessPids(app);
  if (!pids.length) throw new Error('no web process found');
  // Per web process (one per window, in start order: the main window's first), in % of one core.
  // Also per thread name of the main window's web process (capture, audio graph, main thread, IPC).
  const threads = (pid) => {
    const out = new Map();
    for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        out.set(tid, [name, cpuSeconds(`${pid}/task/${tid}`)]);
      } catch { /* ended */ }
    }
    return out;
  };
  let byThread = [];
  const cpu = async () => {
    const before = pids.map(cpuSeconds);
    const threadsBefore = threads(pids[0]);
    const t0 = Date.now();
    await sleep(CPU_WINDOW_MS);
    const secs = (Date.now() - t0) / 1000;
    const sums = new Map();
    for (const [tid, [name, s]] of threads(pids[0]))
      sums.set(name, (sums.get(name) ?? 0) + (100 * (s - (threadsBefore.get(tid)?.[1] ?? 0))) / secs);
    byThread = [...sums].filter(([, v]) => v >= 0.5).sort((a, b) => b[1] - a[1]);
    return pids.map((p, i) => (100 * (cpuSeconds(p) - before[i])) / secs);
  };
  const sum = (a) => a.reduce((x, y) => x + y, 0);
  const split = (a) => a.map((v) => v.toFixed(1)).join(' + ');
  await sleep(5000); // the dictations' tail (collection, compilation) settles first
  const idle = await cpu();
  await app.api('PATCH', '/settings', { audio_mode: 'always_on' });
  await waitFor(async () => (await app.api('GET', '/api/test/voice/senses')).audio.some((a) => a.open && a.bytes > 32000),
    { timeout: 30000, what: 'microphone sense streaming' });
  const streaming = await cpu();
  await app.api('PATCH', '/settings', { audio_mode: 'off' });
  console.log(`web process CPU over ${CPU_WINDOW_MS / 1000} s: ${sum(streaming).toFixed(1)} % of one core with the microphone ` +
    `sense streaming (${split(streaming)}), ${sum(idle).toFixed(1)} % idle (${split(idle)}) (per window in start order; ` +
    'target: below 3 %)');
  console.log(`  main window's web process by thread while streaming: ${byThread.map(([n, v]) => `${n.trim()} ${v.toFixed(1)}`).join(', ')}`);
} finally {
  await app.stop();
  await pulse.stop();
}
