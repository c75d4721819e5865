// Chat benchmarks in WebKitGTK through the real shell:
//  - stream: a scripted answer of 20,000 words at 200 chunks/s; time from the last byte of the stream to
//    the paint that shows the whole answer, and the longest main-thread stall while streaming (the
//    largest gap of a 0 ms message-channel loop, which any long task delays).
//   node chat-bench.mjs stream [words]   (needs DISPLAY; `make bench` sets one up)
import { startApp, waitFor } from './harness.mjs';

async function signIn(app) {
  const url = (await app.invoke('get_backend_url')).ok;
  const token = (await app.invoke('get_backend_token')).ok;
  const call = async (method, route, body) => {
    const r = await fetch(url + route, {
      method, headers: { 'Content-Type': 'application/json', 'X-WYK-Token': token }, body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!r.ok) throw new Error(`${method} ${route} answered ${r.status}`);
    return r;
  };
  await waitFor(async () => (await fetch(`${url}/health`, { headers: { 'X-WYK-Token': token } })).ok, { timeout: 30000, what: 'backend' });
  await call('POST', '/api/test/orvik/mfa', { code: null });
  await call('POST', '/api/test/orvik/session', { email: 'ada@example.com' });
  await call('PATCH', '/settings', { onboarding_complete: true, theme: null, language: null });
  await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
  await waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-testid="chat-input"]\')'), { timeout: 30000, what: 'chat page' });
  return call;
}

async function stream(app, call, words) {
  await call('POST', '/api/test/chat/script', { steps: [{ words, interval_ms: 5 }] });
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const words = arguments[0];
    let lastByte = 0, maxGap = 0, streaming = true;
    // the last byte of the answer stream
    const realFetch = window.fetch;
    window.fetch = async (...args) => {
      const res = await realFetch(...args);
      if (!String(args[0]).includes('/chat/agent/completions') || !res.body) return res;
      const [a, b] = res.body.tee();
      (async () => { const r = b.getReader(); for (;;) { const { done } = await r.read(); if (done) break; lastByte = performance.now(); } })();
      return new Response(a, { status: res.status, headers: res.headers });
    };
    // main-thread stalls
    const ch = new MessageChannel();
    let prev = performance.now();
    ch.port1.onmessage = () => { const now = performance.now(); maxGap = Math.max(maxGap, now - prev); prev = now; if (streaming) ch.port2.postMessage(0); };
    ch.port2.postMessage(0);
    const input = document.querySelector('[data-testid="chat-input"]');
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    setter.call(input, 'stream please');
    input.dispatchEvent(new Event('input', { bubbles: true }));
    setTimeout(() => {
      document.querySelector('[data-testid="chat-send"]').click();
      const t0 = performance.now();
      const check = () => {
        const texts = document.querySelectorAll('[data-testid="chat-message-text"]');
        const t = texts[texts.length - 1]?.textContent ?? '';
        const count = (t.match(/ /g) || []).length;
        if (texts.length >= 2 && count >= words && lastByte > 0) {
          requestAnimationFrame(() => { const painted = performance.now(); streaming = false;
            done({ words, stream_s: (painted - t0) / 1000, last_chunk_to_paint_ms: painted - lastByte, longest_stall_ms: maxGap }); });
        } else setTimeout(check, 5);
      };
      check();
    }, 50);
  `, words);
}

const which = process.argv[2] || 'stream';
const words = Number(process.argv[3] || 20000);
const app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
try {
  const call = await signIn(app);
  await app.driver.manage().setTimeouts({ script: 600000 });
  if (which === 'stream') {
    await app.driver.executeScript(`history.pushState(null, '', '/chat/'); dispatchEvent(new PopStateEvent('popstate'));`);
    console.log('chat stream:', JSON.stringify(await stream(app, call, words)));
  }
} finally {
  await app.stop();
}
