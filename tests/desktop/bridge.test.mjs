import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { startApp, waitFor } from './harness.mjs';

// A foreign site on this computer: its frame page reports what it can reach of the shell's bridge.
function foreignSite() {
  const seen = [];
  const frame = `<!doctype html><script>
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wyk;
    let direct = 'no handler';
    if (h) { try { h.postMessage(JSON.stringify({ secret: '', cmd: 'get_platform', args: {} })); direct = 'posted'; } catch (e) { direct = String(e); } }
    // Asks the top window's bridge as if it were the page itself.
    top.postMessage({ __wykCall: 424242, text: JSON.stringify({ cmd: 'get_platform', args: {} }) }, '*');
    top.postMessage({ frameReport: { direct, wyk: typeof window.__WYK__ } }, '*');
  </script>`;
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(req.url === '/frame' ? frame : '<!doctype html><title>foreign</title><p>foreign page</p>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, base: `http://127.0.0.1:${server.address().port}` })));
}

describe('page bridge', () => {
  let app;
  let site;
  before(async () => {
    site = await foreignSite();
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
    site?.server.close();
  });

  it('keeps the window on our pages when a script navigates it without a user gesture', async () => {
    for (const how of ['location.href = arguments[0]', 'location.replace(arguments[0])', 'window.open(arguments[0], "_top")']) {
      const before = site.seen.length;
      await app.driver.executeScript(`${how}; return true`, `${site.base}/page`);
      await waitFor(() => site.seen.length > before, { what: `the foreign request (${how})` });
      // The answer arrives after the request; give the view a moment to act on it.
      await new Promise((r) => setTimeout(r, 500));
      const url = await app.driver.getCurrentUrl();
      assert.match(url, /^wykapp:\/\/localhost\//, how);
      assert.deepEqual(await app.invoke('get_platform'), { ok: 'linux' }, how);
    }
  });

  it('serves only the top frame of our own page, and a reloaded page gets a working bridge', async () => {
    await app.driver.executeScript(`
      window.__frameReport = null;
      window.__strayReply = false;
      window.addEventListener('message', (e) => {
        if (e.data && e.data.frameReport) window.__frameReport = e.data.frameReport;
        if (e.data && e.data.__wykReply === 424242) window.__strayReply = true;
      });
      const f = document.createElement('iframe');
      f.src = arguments[0];
      document.body.appendChild(f);
      return true`, `${site.base}/frame`);
    const report = await waitFor(() => app.driver.executeScript('return window.__frameReport'), { what: 'the frame report' });
    assert.deepEqual(report, { direct: 'no handler', wyk: 'undefined' });
    // The bridge answers a call it took; a reply to the frame's call would have arrived by the time ours does.
    assert.deepEqual(await app.invoke('get_platform'), { ok: 'linux' });
    assert.equal(await app.driver.executeScript('return window.__strayReply'), false);

    await app.driver.navigate().refresh();
    await waitFor(() => app.driver.executeScript('return !!window.__WYK__'), { what: 'the reloaded bridge' });
    assert.deepEqual(await app.invoke('get_platform'), { ok: 'linux' });
  });
});
