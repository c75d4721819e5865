// Recap benchmarks in WebKitGTK through the real shell:
//  - page: a one-hour recording's recap (10,000 transcript lines, finished): time from the navigation to
//    the paint that shows it; then the transcript opened (time until its lines are painted, and how many
//    are in the page) and scrolled from top to bottom one step per frame until the last line is in; the
//    longest main-thread stall of each phase (the largest gap of a 0 ms timer loop, which any long task
//    delays), and the time the scroll took (`scroll_ms`).
//  - list: the recap list with 1,000 recaps: time from the navigation to the paint of its first rows (and
//    how many are in the page), then scrolled to the bottom one step per frame until the last row is in;
//    the longest stall of each phase.
//   node recap-bench.mjs [lines] [recaps] [page|list]   (both when not named; needs DISPLAY; `make bench` sets one up)
import { signInWithHooks, startApp, waitFor } from './harness.mjs';

async function signIn(app) {
  const call = await signInWithHooks(app);
  await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
  await waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-testid="chat-input"]\')'), { timeout: 30000, what: 'chat page' });
  return call;
}

// What the page sees of a stall: the longest gap of a 0 ms timer loop while `work` runs (any long task
// delays it). A message-channel loop is not used for this: in WebKit a port's messages pass through the
// network process, so its gaps count that process's delays too; its longest gap of each phase is still
// reported (`port_gap_ms`). `phase(name)` closes the current phase (its longest stall goes to
// result.stall_ms[name]); `withStalls(result)` stops the probe and adds the stalls of every phase to the result.
const STALL_PROBE = `
  window.__stall = { max: 0, port: 0, on: true };
  let prev = performance.now();
  const tick = () => { const now = performance.now(); __stall.max = Math.max(__stall.max, now - prev); prev = now; if (__stall.on) setTimeout(tick, 0); };
  setTimeout(tick, 0);
  const ch = new MessageChannel();
  let portPrev = performance.now();
  ch.port1.onmessage = () => { const now = performance.now(); __stall.port = Math.max(__stall.port, now - portPrev); portPrev = now; if (__stall.on) ch.port2.postMessage(0); };
  ch.port2.postMessage(0);
  const stalls = {};
  const portGaps = {};
  const phase = (name) => { stalls[name] = Math.round(__stall.max); portGaps[name] = Math.round(__stall.port); __stall.max = 0; __stall.port = 0; };
  const withStalls = (result) => {
    __stall.on = false;
    return { ...result, stall_ms: stalls, port_gap_ms: portGaps, longest_stall_ms: Math.max(...Object.values(stalls)) };
  };
`;

// Scrolls an element from top to bottom, one step per frame, until it has stayed at the bottom for three
// frames (a windowed list grows as its last rows are measured); resolves with the frames taken.
const SCROLL_DOWN = `
  const scrollDown = (el, step) => new Promise((resolve) => {
    let frames = 0;
    let still = 0;
    el.scrollTop = 0;
    const next = () => {
      frames++;
      const atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
      still = atEnd ? still + 1 : 0;
      if (still >= 3) return resolve(frames);
      el.scrollTop += step;
      requestAnimationFrame(next);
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
    const inPage = () => panel()?.querySelectorAll('[data-testid="transcript-line"]') ?? [];
    const panel = () => document.querySelector('[data-testid="transcript-panel"]');
    until(() => document.querySelector('textarea')?.value === 'One-hour planning meeting', () => requestAnimationFrame(() => {
      result.first_paint_ms = Math.round(performance.now() - t0);
      phase('first_paint');
      // the stored transcript's query is read with the page; let it settle before opening
      setTimeout(() => {
        phase('settle');
        const t1 = performance.now();
        document.querySelector('[aria-label="Toggle live transcript"]').click();
        until(() => inPage().length > 0, () => requestAnimationFrame(async () => {
          result.transcript_open_ms = Math.round(performance.now() - t1);
          result.lines_in_page = inPage().length;
          phase('transcript_open');
          const body = panel().querySelector('[data-testid="transcript-body"]');
          const ts = performance.now();
          result.scroll_frames = await scrollDown(body, 400);
          result.scroll_ms = Math.round(performance.now() - ts);
          const last = [...inPage()].at(-1);
          result.last_line_reached = last?.dataset.index === String(lines - 1);
          result.lines_in_page_at_end = inPage().length;
          phase('scroll');
          done(withStalls(result));
        }));
      }, 1000);
    }));
  `, recap.id, lines);
}

async function list(app, call, count) {
  const have = (await call('GET', '/api/recap/list')).items.length;
  for (let i = have; i < count; i++) await call('POST', '/api/recap/create', { type: i % 2 ? 'teams' : 'wyk-live', title: `Meeting ${i}` });
  // the list is newest first: its last row is the oldest recap
  const dated = (await call('GET', '/api/recap/list')).items.map((r) => ({ title: r.title, at: Date.parse(r.start || r.created_at) }));
  const oldest = dated.reduce((a, b) => (b.at < a.at ? b : a)).title;
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [count, oldest] = arguments;
    ${STALL_PROBE}
    ${SCROLL_DOWN}
    const result = { recaps: count };
    const t0 = performance.now();
    history.pushState(null, '', '/recap');
    dispatchEvent(new PopStateEvent('popstate'));
    const until = (test, then) => { const check = () => (test() ? then() : setTimeout(check, 2)); check(); };
    const rows = () => document.querySelectorAll('[data-testid="recap-row"]');
    until(() => rows().length > 0, () => requestAnimationFrame(async () => {
      result.first_rows_ms = Math.round(performance.now() - t0);
      result.rows_in_page = rows().length;
      phase('first_paint');
      const ts = performance.now();
      result.scroll_frames = await scrollDown(document.querySelector('[data-testid="recap-list-scroll"]'), 400);
      result.scroll_ms = Math.round(performance.now() - ts);
      // the oldest recap is the last row
      result.last_row_reached = [...rows()].at(-1)?.textContent.includes(oldest) ?? false;
      result.rows_in_page_at_end = rows().length;
      phase('scroll');
      done(withStalls(result));
    }));
  `, count, oldest);
}

const lines = Number(process.argv[2] || 10000);
const recaps = Number(process.argv[3] || 1000);
const only = process.argv[4];
const app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
try {
  const call = await signIn(app);
  await app.driver.manage().setTimeouts({ script: 600000 });
  if (only !== 'list') console.log('recap page:', JSON.stringify(await page(app, call, lines)));
  if (only !== 'page') console.log('recap list:', JSON.stringify(await list(app, call, recaps)));
} finally {
  await app.stop();
}
