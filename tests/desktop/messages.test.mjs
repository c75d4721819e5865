import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { goTo, signInWithHooks, signedInPage, startApp, waitFor } from './harness.mjs';

// The message view inside WebKitGTK through the real shell: highlighted code (the highlighter loads on
// demand under the page's policy) and the canvas's isolated frame, which draws an agent page and runs
// none of its script. Needs a web build made with
// VITE_WYK_DEV_GALLERY=1 (the development gallery route).

async function openGallery(app, query = '') {
  await goTo(app, `/dev/gallery${query}`);
}

describe('message view in WebKitGTK', () => {
  let app;
  before(async () => {
    app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
    await signInWithHooks(app);
    assert.deepEqual(await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null }), { ok: null });
    await signedInPage(app);
  });
  after(async () => { await app?.stop(); });

  it('highlights a tool output once its row opens, tokenized in the page\'s worker', async () => {
    await openGallery(app);
    const row = await waitFor(async () => (await app.driver.findElements(By.css('[data-slot="tool-call-row"][data-tool="execute_terminal"][data-state="done"] button')))[0],
      { timeout: 30000, what: 'the finished terminal row' });
    await row.click();
    const colours = await waitFor(() => app.driver.executeScript(`
      const out = document.querySelector('[data-slot="tool-call-row"][data-tool="execute_terminal"][data-state="done"] [data-slot="tool-output"][data-highlighted="worker"]');
      if (!out) return null;
      return [...new Set([...out.querySelectorAll('span[style]')].map((s) => getComputedStyle(s).color))];`),
    { timeout: 30000, what: 'highlighted terminal output' });
    assert.ok(colours.length >= 2, `several token colours, got ${JSON.stringify(colours)}`);
  });

  it('draws agent HTML and slides in the canvas frame without running its script', async () => {
    const open = await waitFor(async () => (await app.driver.findElements(By.xpath('//button[text()="Open canvas"]')))[0], { what: 'canvas button' });
    await open.click();
    const frame = await waitFor(async () => (await app.driver.findElements(By.css('iframe[title="Canvas"]')))[0], { what: 'canvas frame' });
    assert.equal(await frame.getAttribute('sandbox'), '');
    assert.match(await frame.getAttribute('src'), /\/api\/canvas\/pages\/[0-9a-f]{32}$/);
    await app.driver.switchTo().frame(frame);
    try {
      const h1 = await waitFor(async () => (await app.driver.findElements(By.css('h1')))[0], { what: 'the agent page drawn' });
      assert.equal(await h1.getText(), 'Agent page');
    } finally {
      await app.driver.switchTo().defaultContent();
    }
    (await app.driver.findElement(By.xpath('//button[text()="Open slides"]'))).click();
    await waitFor(async () => (await app.driver.findElement(By.css('[data-slot="slide-position"]')).getText()) === '1/2', { what: 'slide 1/2' });
    const slideFrame = await app.driver.findElement(By.css('iframe[title="Canvas"]'));
    await app.driver.switchTo().frame(slideFrame);
    try {
      const title = await waitFor(async () => (await app.driver.findElements(By.css('h1')))[0], { what: 'slide title' });
      assert.equal(await title.getText(), 'Results <b>Q3</b>');
    } finally {
      await app.driver.switchTo().defaultContent();
    }
  });
});
