// Render cost of the message view in WebKitGTK: the development gallery (every tool state) and a
// 200-block code answer read through from top to bottom while its blocks are highlighted. Longest main-thread task measured as the largest gap
// between turns of a zero-delay timer loop (timers clamp to about 4 ms). Needs a web build with VITE_WYK_DEV_GALLERY=1.
//   node messages-bench.mjs      (needs DISPLAY; `make bench` sets one up)
import { startApp, waitFor } from './harness.mjs';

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
  const url = (await app.invoke('get_backend_url')).ok;
  const token = (await app.invoke('get_backend_token')).ok;
  const call = (method, route, body) => fetch(url + route, {
    method, headers: { 'Content-Type': 'application/json', 'X-WYK-Token': token }, body: JSON.stringify(body),
  });
  await waitFor(async () => (await fetch(`${url}/health`, { headers: { 'X-WYK-Token': token } })).ok, { timeout: 30000, what: 'backend' });
  await call('POST', '/api/test/orvik/mfa', { code: null });
  await call('POST', '/api/test/orvik/session', { email: 'ada@example.com' });
  await call('PATCH', '/settings', { onboarding_complete: true, theme: null, language: null });
  await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
  await waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-testid="page-area"]\')'), { timeout: 30000, what: 'layout' });
}

const go = (app, path) => app.driver.executeScript(`history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate')); return true`, path);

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
  await go(app, '/chat/');
  await waitFor(() => app.driver.executeScript('return !document.querySelector(\'[data-testid="gallery"], [data-testid="gallery-bench"]\')'), { what: 'gallery gone' });
  await app.driver.executeScript(PROBE_START);
  await go(app, path);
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

const app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
try {
  await signIn(app);
  await go(app, '/dev/gallery');
  const hasGallery = await waitFor(() => app.driver.executeScript('return document.querySelector(\'[data-testid="gallery"]\') ? true : null'), { timeout: 20000, what: 'gallery' }).catch(() => false);
  if (!hasGallery) {
    console.log('messages: skipped (the web build has no development gallery; build it with VITE_WYK_DEV_GALLERY=1)');
  } else {
    const gallery = [];
    for (let i = 0; i < 5; i++) gallery.push(await measure(app, '/dev/gallery', 'return !!document.querySelector(\'[data-slot="voice-answer-card"]\')'));
    const code = [];
    for (let i = 0; i < 3; i++) {
      code.push(await measure(app, '/dev/gallery?bench=code200',
        'return document.querySelectorAll(\'[data-testid="gallery-bench"] [data-slot="tool-output"][data-highlighted]\').length === 200'));
    }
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
