import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { dragFiles } from './drag.mjs';
import { signInWithHooks, sleep, startApp, waitFor } from './harness.mjs';

// The chat page in the real shell: a file dropped from another application reaches the composer with its
// path, a file comes in through the GTK file chooser, a model is picked, and the message is answered.
const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args);

const attachedPaths = (app) => app.driver.executeScript(
  'return [...document.querySelectorAll(\'[data-testid="attachment-file"]\')].map((e) => e.dataset.path)');

describe('chat page in the shell', () => {
  let app;
  let call;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-drop-'));
  const dropped = path.join(dir, 'meeting notes.txt');
  const chosen = path.join(dir, 'chosen.md');
  fs.writeFileSync(dropped, 'notes\n');
  fs.writeFileSync(chosen, '# chosen\n');

  before(async () => {
    app = await startApp({ env: { WYK_TEST_HOOKS: '1', WYK_MODEL_API_KEY: 'test-key', WYK_MODEL_NAME: 'claude-opus-4-6', WYK_MODEL_BASE_URL: 'http://127.0.0.1:9/v1' } });
    call = await signInWithHooks(app);
    assert.deepEqual(await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null }), { ok: null });
    await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="chat-input"]')))[0],
      { timeout: 30000, what: 'the chat input' });
  });
  after(async () => { await app?.stop(); });

  it('a file dropped from another application reaches the composer with its path', async () => {
    const rect = await app.driver.manage().window().getRect();
    await dragFiles([dropped], Math.round(rect.x + rect.width / 2), Math.round(rect.y + rect.height / 2));
    const paths = await waitFor(async () => {
      const p = await attachedPaths(app);
      return p.length > 0 ? p : null;
    }, { what: 'the dropped file in the composer' });
    assert.deepEqual(paths, [dropped]);
    assert.equal(await app.driver.executeScript('return document.querySelector(\'[data-testid="chat-drop-overlay"]\')'), null);
  });

  it('a file chosen in the GTK chooser is attached, a model picked, and the message answered', async () => {
    await (await app.driver.findElement(By.css('[data-testid="attach-menu"]'))).click();
    await (await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="attach-computer"]')))[0],
      { what: 'the attach menu' })).click();
    const dialog = await waitFor(async () => {
      const { stdout } = await xdotool('search', '--onlyvisible', '--name', 'Choose a file').catch(() => ({ stdout: '' }));
      return stdout.trim().split('\n')[0] || null;
    }, { what: 'the file dialog' });
    await xdotool('windowfocus', '--sync', dialog);
    await xdotool('key', 'ctrl+l');
    await sleep(300);
    await xdotool('type', '--delay', '20', chosen);
    await sleep(500);
    await xdotool('key', 'Return');
    const paths = await waitFor(async () => {
      const p = await attachedPaths(app);
      return p.length === 2 ? p : null;
    }, { what: 'the chosen file in the composer' });
    assert.deepEqual(paths, [dropped, chosen]);

    await (await app.driver.findElement(By.css('[data-testid="model-picker"]'))).click();
    await (await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="model-option"][data-model-id="claude-opus-4-6"]')))[0],
      { what: 'the model menu' })).click();
    const shownModel = () => app.driver.executeScript('return document.querySelector(\'[data-testid="model-picker"]\').textContent.trim()');
    await waitFor(async () => (await shownModel()) === 'Opus 4.6', { what: 'the picked model shown' }).catch(async (err) => {
      const s = await call('GET', '/settings');
      throw new Error(`${err.message}: shows "${await shownModel()}"; models ${JSON.stringify(s.available_models)} ${JSON.stringify(s.configured_providers)}`);
    });

    await call('POST', '/api/test/chat/script', { steps: [{ text: 'Read both files.' }] });
    const input = await app.driver.findElement(By.css('[data-testid="chat-input"]'));
    await input.sendKeys('Summarise these', Key.ENTER);
    await waitFor(() => app.driver.executeScript(`
      const t = [...document.querySelectorAll('[data-testid="chat-messages"] [data-slot="answer-text"]')].map((e) => e.textContent.trim());
      return t.includes('Read both files.');`), { timeout: 30000, what: 'the answer' });
    assert.deepEqual(await attachedPaths(app), []);
    const id = await app.driver.executeScript('return new URLSearchParams(location.search).get("c")');
    const detail = await waitFor(async () => {
      const d = await call('GET', `/conversations/${encodeURIComponent(id)}`);
      return d.messages.length === 2 ? d : null;
    }, { what: 'the kept turn' });
    const user = JSON.stringify(detail.messages[0]);
    assert.ok(user.includes(dropped) && user.includes(chosen), `the message names both paths: ${user}`);
  });
});
