import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { dragFiles } from './drag.mjs';
import { chooseFileInDialog, chooseFolderInDialog, processName, sessionProcesses, shownWindow, signInWithHooks, startApp, waitFor } from './harness.mjs';

// The chat page in the real shell: a file dropped from another application reaches the composer with its
// path, a file comes in through the GTK file chooser, a model is picked, and the message is answered; a
// repository folder attached to a conversation made "Code" shows its changes in the header, and a commit
// from the changes panel holds exactly the user's change.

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
  // A repository in the workspace, with a change of the user's not yet committed.
  const ws = path.join(dir, 'ws');
  const repo = path.join(ws, 'site');
  const git = (...args) => execFileSync('git', args, { cwd: repo, encoding: 'utf8' });
  fs.mkdirSync(path.join(repo, 'src'), { recursive: true });
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Ada');
  git('config', 'user.email', 'ada@example.com');
  fs.writeFileSync(path.join(repo, 'README.md'), 'Site\nold line\n');
  fs.writeFileSync(path.join(repo, 'src', 'main.js'), 'console.log(1)\n');
  git('add', '.');
  git('commit', '-q', '-m', 'First');
  fs.writeFileSync(path.join(repo, 'README.md'), 'Site\nnew line\n');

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
    await chooseFileInDialog(chosen);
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

    // the menu is gone before the message is typed (keys sent while it closes went to its search field)
    await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="model-option"]'))).length === 0, { what: 'the model menu closed' });
    await call('POST', '/api/test/chat/script', { steps: [{ text: 'Read both files.' }] });
    const input = await app.driver.findElement(By.css('[data-testid="chat-input"]'));
    await input.sendKeys('Summarise these');
    await waitFor(async () => (await input.getAttribute('value')) === 'Summarise these', { what: 'the message typed in the composer' });
    await input.sendKeys(Key.ENTER);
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

  it('a key typed right after a click lands in the field clicked', async () => {
    // the conversation's title being renamed holds the keyboard; the user clicks the composer and types at once
    await (await app.driver.findElement(By.css('[data-testid="chat-title"]'))).click();
    await (await waitFor(async () => {
      for (const item of await app.driver.findElements(By.css('[role="menuitem"]'))) if ((await item.getText()).trim() === 'Rename') return item;
      return null;
    }, { what: 'the title menu' })).click();
    await waitFor(() => app.driver.executeScript(`const field = document.querySelector('[data-testid="chat-title-input"]');
      if (field && document.activeElement !== field) field.focus();
      return document.activeElement === field;`), { what: 'the title field' });
    const [x, y] = await app.driver.executeScript(`const r = document.querySelector('[data-testid="chat-input"]').getBoundingClientRect();
      return [Math.round(window.screenX + r.x + r.width / 2), Math.round(window.screenY + r.y + r.height / 2)]`);
    const shell = sessionProcesses(app.configHome).find((pid) => processName(pid) === 'wyk');
    await xdotool('windowfocus', '--sync', await shownWindow(shell));
    // the page busy for a moment (as with a long answer arriving) while the pointer moves, clicks and the keys
    // follow at once, as a hand gives them
    await app.driver.executeScript('setTimeout(() => { const end = performance.now() + 150; while (performance.now() < end); }, 0)');
    await xdotool('mousemove', String(x), String(y), 'click', '1');
    await run(path.join(path.dirname(app.binary), 'bench', 'wyk_type_keys'), ['typed at once', '60']);
    const composer = () => app.driver.executeScript('return document.querySelector(\'[data-testid="chat-input"]\').value');
    await waitFor(async () => (await composer()) === 'typed at once', { what: 'the keys in the composer' })
      .catch(async (e) => { throw new Error(`${e.message}: it holds ${JSON.stringify(await composer())}`); });
    const header = await app.driver.executeScript('return document.querySelector(\'[data-testid="chat-header"]\').textContent');
    assert.ok(!header.includes('typed at once'), `the title kept no key: ${header}`);
  });

  const byTest = (id) => waitFor(async () => (await app.driver.findElements(By.css(`[data-testid="${id}"]`)))[0],
    { timeout: 30000, what: id });
  const button = (scope, label) => waitFor(async () => {
    for (const b of await app.driver.findElements(By.css(`${scope} button`)))
      if ((await b.getText()).trim() === label) return b;
    return null;
  }, { what: label });

  it('a repository folder attached to a Code conversation shows its changes, and a commit holds exactly the user\'s change', async () => {
    await call('PATCH', '/settings', { workspace_dir: ws });
    // the last answer has ended before a new chat starts
    await waitFor(() => app.driver.executeScript('return !document.querySelector("[data-testid=chat-stop]") && !!document.querySelector("[data-testid=chat-send]")'),
      { what: 'the last answer ended' });
    await (await byTest('chat-new')).click();
    await waitFor(() => app.driver.executeScript('return !new URLSearchParams(location.search).get("c")'), { what: 'a new conversation' });
    await (await byTest('attach-menu')).click();
    await (await byTest('attach-folder')).click();
    await chooseFolderInDialog(repo);
    await waitFor(async () => (await attachedPaths(app)).includes(repo), { what: 'the folder in the composer' });
    await call('POST', '/api/test/chat/script', { steps: [{ text: 'A small site.' }] });
    await (await byTest('chat-input')).sendKeys('What is in this repository?', Key.ENTER);
    await waitFor(() => app.driver.executeScript(`
      return [...document.querySelectorAll('[data-testid="chat-messages"] [data-slot="answer-text"]')].some((e) => e.textContent.includes('A small site.'));`),
    { timeout: 30000, what: 'the answer' });

    // The user makes it a code conversation: the header shows the branch and the changed lines.
    await (await byTest('chat-type-menu')).click();
    await (await byTest('chat-type-code')).click();
    const badge = await byTest('chat-git-badge');
    await waitFor(async () => (await badge.getAttribute('textContent')) === 'main+1−1', { what: 'the changes badge' });

    // "View changes" opens the panel; the commit goes through its review.
    await badge.click();
    const box = await waitFor(async () => (await app.driver.findElements(By.css('textarea[placeholder="Commit message…"]')))[0],
      { what: 'the commit box' });
    await waitFor(() => box.isEnabled(), { what: 'the commit box enabled' });
    await box.sendKeys('Say the new line');
    await (await button('body', 'Commit')).click();
    await (await button('[data-testid="commit-review"]', 'Commit 1 file')).click();
    await waitFor(() => app.driver.executeScript('return document.body.textContent.includes("Working tree clean")'), { what: 'the clean tree' });
    assert.equal(git('log', '-1', '-p', '--format=%s%n%an').trim(), [
      'Say the new line', 'Ada', '', 'diff --git a/README.md b/README.md', 'index 09cae3b..1436d11 100644',
      '--- a/README.md', '+++ b/README.md', '@@ -1,2 +1,2 @@', ' Site', '-old line', '+new line',
    ].join('\n'));
    assert.equal(git('status', '--porcelain'), '');
  });
});
