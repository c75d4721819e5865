import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { sleep, startApp, waitFor } from './harness.mjs';

// A foreign site on this computer: its frame page reports what it can reach of the shell's bridge.
function foreignSite() {
  const seen = [];
  const frame = `<!doctype html><script>
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wyk;
    let direct = 'no handler';
    if (h) { try { h.postMessage(JSON.stringify({ secret: '', cmd: 'get_platform', args: {} })); direct = 'posted'; } catch (e) { direct = String(e); } }
    // Asks the top window's bridge as if it were the page itself.
    top.postMessage({ __wykCall: 424242, text: JSON.stringify({ cmd: 'get_platform', args: {} }) }, '*');
    top.postMessage({ type: 'wyk-inspector-enable' }, '*');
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

  it('keeps the window on our pages when a script sends it to an about: page, while frames still show them', async () => {
    const hows = ['location.href = arguments[0]', 'location.replace(arguments[0])', 'window.open(arguments[0], "_top")'];
    // Refused outright: the page is never left.
    for (const target of ['about:blank', 'about:blank#x', 'ABOUT:BLANK']) {
      for (const how of hows) {
        await app.driver.executeScript(`window.__kept = true; ${how}; return true`, target);
        await sleep(500);
        assert.match(await app.driver.getCurrentUrl(), /^wykapp:\/\/localhost\//, `${target} (${how})`);
        assert.equal(await app.driver.executeScript('return window.__kept === true'), true, `${target} (${how})`);
        assert.deepEqual(await app.invoke('get_platform'), { ok: 'linux' }, `${target} (${how})`);
      }
    }
    // A frame's srcdoc address reached from the top frame: the window goes back to its own page.
    for (const how of hows) {
      await app.driver.executeScript(`window.__left = false; ${how}; return true`, 'about:srcdoc');
      // A fresh document of ours, with its bridge.
      await waitFor(async () => /^wykapp:\/\/localhost\//.test(await app.driver.getCurrentUrl()) &&
        app.driver.executeScript('return window.__left === undefined && !!window.__WYK__'), { what: `our page again (${how})` });
      assert.deepEqual(await app.invoke('get_platform'), { ok: 'linux' }, how);
    }
    // Frames: a srcdoc document shows, and a frame sent to about:blank keeps the page it has.
    const frames = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const f = document.createElement('iframe');
      f.srcdoc = '<p id="p">frame page</p>';
      f.onload = () => {
        const shown = f.contentDocument.getElementById('p').textContent;
        f.contentWindow.location.href = 'about:blank';
        setTimeout(() => { done({ shown, after: f.contentDocument.getElementById('p')?.textContent ?? null }); f.remove(); }, 500);
      };
      document.body.appendChild(f);`);
    assert.deepEqual(frames, { shown: 'frame page', after: 'frame page' });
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
    // The frame's inspector message came before its report: a foreign origin does not turn it on.
    assert.equal(await app.driver.executeScript('return document.body.style.cursor'), '');
    // The bridge answers a call it took; a reply to the frame's call would have arrived by the time ours does.
    assert.deepEqual(await app.invoke('get_platform'), { ok: 'linux' });
    assert.equal(await app.driver.executeScript('return window.__strayReply'), false);
    // This build sets no update address or key: the page is offered no updater.
    assert.equal(await app.driver.executeScript('return window.__WYK__.plugins.includes("updater")'), false);
    assert.match(String((await app.invoke('plugin:updater|check')).err), /not supported|not allowed/);

    await app.driver.navigate().refresh();
    await waitFor(() => app.driver.executeScript('return !!window.__WYK__'), { what: 'the reloaded bridge' });
    assert.deepEqual(await app.invoke('get_platform'), { ok: 'linux' });
  });

  it('turns the inspector on from our own page and answers a click with the selection record', async () => {
    await app.driver.executeScript(`
      window.__selected = null;
      window.addEventListener('message', (e) => { if (e.data && e.data.type === 'wyk-element-selected') window.__selected = e.data; });
      const probe = document.createElement('div');
      probe.id = 'inspector-probe';
      probe.className = 'one two three';
      probe.textContent = '  probe text  ';
      probe.style.cssText = 'position:fixed;left:10px;top:10px;width:120px;height:40px;z-index:2147483646;background:#fff';
      document.body.appendChild(probe);
      window.postMessage({ type: 'wyk-inspector-enable' }, '*');
      return true`);
    await waitFor(async () => (await app.driver.executeScript('return document.body.style.cursor')) === 'crosshair',
      { what: 'the inspector to turn on' });
    await app.driver.findElement(By.id('inspector-probe')).click();
    const record = await waitFor(() => app.driver.executeScript('return window.__selected && JSON.stringify(window.__selected)'),
      { what: 'the selection record' });
    const parsed = JSON.parse(record);
    assert.equal(parsed.type, 'wyk-element-selected');
    assert.deepEqual(Object.keys(parsed.payload), ['selector', 'tagName', 'classes', 'textContent', 'outerHtml', 'rect']);
    assert.equal(parsed.payload.selector, '#inspector-probe');
    assert.equal(parsed.payload.tagName, 'div');
    assert.deepEqual(parsed.payload.classes, ['one', 'two', 'three']);
    assert.equal(parsed.payload.textContent, 'probe text');
    assert.deepEqual(parsed.payload.rect, { x: 10, y: 10, width: 120, height: 40 });
    // One selection turns it off again.
    assert.equal(await app.driver.executeScript('return document.body.style.cursor'), '');
  });
});
