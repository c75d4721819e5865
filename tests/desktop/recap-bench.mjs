// Recap benchmarks in WebKitGTK through the real shell:
//  - page: a one-hour recording's recap (10,000 transcript lines, finished): time from the navigation to
//    the paint that shows it; then the transcript opened (time until every line is in) and scrolled from
//    top to bottom one step per frame; the longest main-thread stall over all of it (the largest gap of a
//    0 ms message-channel loop, which any long task delays).
//  - list: the recap list with 1,000 recaps: time from the navigation to the paint of the last row, then
//    scrolled to the bottom one step per frame; the longest stall.
//   node recap-bench.mjs [lines] [recaps]   (needs DISPLAY; `make bench` sets one up)
import { backend, startApp, waitFor } from './harness.mjs';

async function signIn(app) {
  const call = await backend(app);
  await call('POST', '/api/test/orvik/mfa', { code: null });
  await call('POST', '/api/test/orvik/session', { email: 'ada@example.com' });
  await call('PATCH', '/settings', { onboarding_complete: true, theme: null, language: null });
  await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
  await waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-testid="chat-input"]\')'), { timeout: 30000, what: 'chat page' });
  return call;
}

// What the page sees of a stall: the longest gap of a 0 ms loop while `work` runs.
const STALL_PROBE = `
  window.__stall = { max: 0, on: true };
  const ch = new MessageChannel();
  let prev = performance.now();
  ch.port1.onmessage = () => { const now = performance.now(); __stall.max = Math.max(__stall.max, now - prev); prev = now; if (__stall.on) ch.port2.postMessage(0); };
  ch.port2.postMessage(0);
`;

// Scrolls an element from top to bottom, one step per frame; resolves with the frames taken.
const SCROLL_DOWN = `
  const scrollDown = (el, step) => new Promise((resolve) => {
    let frames = 0;
    el.scrollTop = 0;
    const next = () => {
      frames++;
      el.scrollTop += step;
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) resolve(frames);
      else requestAnimationFrame(next);
    };
    requestAnimationFrame(next);
  });
`;

function transcriptOf(lines) {
  const words = 'we should ship the recap page before the release and check the numbers with the team again tomorrow'.split(' ');
  const segments = [];
  for (let i = 0; i < lines; i++) {
    const n = 6 + (i % 14);
    const content = Array.from({ length: n }, (_, k) => words[(i + k * 7) % words.length]).join(' ');
    segments.push({ speaker: i % 3 === 0 ? 'me' : `speaker ${i % 4}`, start: i * 0.36, end: i * 0.36 + 0.3, content });
  }
  return segments;
}

async function page(app, call, lines) {
  const recap = await call('POST', '/api/recap/create', { type: 'wyk-live', title: 'One-hour planning meeting' });
  const start = new Date(Date.now() - 3600_000).toISOString();
  const synthesis = Array.from({ length: 30 }, (_, i) => `## Topic ${i + 1}\n\nWhat was said about topic ${i + 1}, and what was decided.\n\n- an action\n- another action`).join('\n\n');
  await call('PATCH', `/api/recap/${recap.id}`, { start, end: new Date().toISOString(), synthesis });
  await call('PATCH', `/api/recap/${recap.id}/transcript`, { segments: transcriptOf(lines) });
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [id, lines] = arguments;
    ${STALL_PROBE}
    ${SCROLL_DOWN}
    const result = { lines };
    const t0 = performance.now();
    history.pushState(null, '', '/recap/' + encodeURIComponent(id));
    dispatchEvent(new PopStateEvent('popstate'));
    const until = (test, then) => { const check = () => (test() ? then() : setTimeout(check, 2)); check(); };
    until(() => document.querySelector('textarea')?.value === 'One-hour planning meeting', () => requestAnimationFrame(() => {
      result.first_paint_ms = performance.now() - t0;
      const t1 = performance.now();
      document.querySelector('[aria-label="Toggle live transcript"]').click();
      const panel = () => document.querySelector('[data-testid="transcript-panel"]');
      until(() => panel()?.querySelectorAll('[data-testid="transcript-line"]').length >= lines, () => requestAnimationFrame(async () => {
        result.transcript_all_lines_ms = performance.now() - t1;
        result.scroll_frames = await scrollDown(panel().querySelector('[data-testid="transcript-body"]'), 400);
        __stall.on = false;
        result.longest_stall_ms = __stall.max;
        done(result);
      }));
    }));
  `, recap.id, lines);
}

async function list(app, call, count) {
  const have = (await call('GET', '/api/recap/list')).items.length;
  for (let i = have; i < count; i++) await call('POST', '/api/recap/create', { type: i % 2 ? 'teams' : 'wyk-live', title: `Meeting ${i}` });
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [count] = arguments;
    ${STALL_PROBE}
    ${SCROLL_DOWN}
    const result = { recaps: count };
    const t0 = performance.now();
    history.pushState(null, '', '/recap');
    dispatchEvent(new PopStateEvent('popstate'));
    const until = (test, then) => { const check = () => (test() ? then() : setTimeout(check, 2)); check(); };
    until(() => document.querySelectorAll('[data-testid="recap-row"]').length >= count, () => requestAnimationFrame(async () => {
      result.last_row_paint_ms = performance.now() - t0;
      result.scroll_frames = await scrollDown(document.querySelector('[data-testid="recap-list-scroll"]'), 400);
      __stall.on = false;
      result.longest_stall_ms = __stall.max;
      done(result);
    }));
  `, count);
}

const lines = Number(process.argv[2] || 10000);
const recaps = Number(process.argv[3] || 1000);
const app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
try {
  const call = await signIn(app);
  await app.driver.manage().setTimeouts({ script: 600000 });
  console.log('recap page:', JSON.stringify(await page(app, call, lines)));
  console.log('recap list:', JSON.stringify(await list(app, call, recaps)));
} finally {
  await app.stop();
}
