// The documents page in the real shell: "Open with default app" and "Show in Finder" reach the system's
// opener through the shell's commands (a test opener registered as the default for text and folders).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { goTo, signedInPage, startApp, waitFor } from './harness.mjs';

// WebKit's automation does not start with another XDG_DATA_HOME, so the entry goes to the user's own.
const dataHome = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');
const entryName = `wyk-docs-test-opener-${process.pid}.desktop`;
const entryPath = path.join(dataHome, 'applications', entryName);

describe('documents page in the shell', () => {
  let app;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-docs-desktop-'));
  const ws = path.join(dir, 'ws');
  const marker = path.join(dir, 'opened.txt');

  before(async () => {
    fs.mkdirSync(ws);
    fs.writeFileSync(path.join(ws, 'notes.txt'), 'hello\n');
    const opener = path.join(dir, 'opener.sh');
    fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${marker}'\n`, { mode: 0o755 });
    fs.mkdirSync(path.dirname(entryPath), { recursive: true });
    fs.writeFileSync(entryPath, [
      '[Desktop Entry]', 'Type=Application', 'Name=WYK docs test opener', `Exec=${opener} %u`,
      'MimeType=text/plain;inode/directory;', 'NoDisplay=true', '',
    ].join('\n'));
    app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
    fs.writeFileSync(path.join(app.configHome, 'mimeapps.list'),
      `[Default Applications]\ntext/plain=${entryName}\ninode/directory=${entryName}\n`);
    const url = (await app.invoke('get_backend_url')).ok;
    const token = (await app.invoke('get_backend_token')).ok;
    const signIn = await fetch(`${url}/api/test/orvik/session`, {
      method: 'POST',
      headers: { 'X-WYK-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'ada@example.com' }),
    });
    assert.ok(signIn.ok, await signIn.text());
    const res = await fetch(`${url}/settings`, {
      method: 'PATCH',
      headers: { 'X-WYK-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ onboarding_complete: true, workspace_dir: ws }),
    });
    assert.ok(res.ok, await res.text());
    await app.driver.navigate().refresh();
    await app.switchTo('main');
    await signedInPage(app);
    await goTo(app, '/docs');
  });
  after(async () => {
    await app?.stop();
    fs.rmSync(entryPath, { force: true });
    fs.rmSync(dir, { recursive: true, force: true });
  });

  async function menuItem(label) {
    const card = await waitFor(async () => (await app.driver.findElements(By.css('[data-entry-path="notes.txt"]')))[0] ?? null,
      { what: 'the notes card' });
    await app.driver.actions().move({ origin: card }).perform();
    const button = await card.findElement(By.css('[data-slot=entry-menu-button]'));
    await app.driver.actions().move({ origin: button }).press().release().perform();
    const item = await waitFor(async () => {
      for (const el of await app.driver.findElements(By.css('[role=menuitem]')))
        if ((await el.getText()).trim() === label) return el;
      return null;
    }, { what: label });
    await item.click();
  }

  const opened = () => (fs.existsSync(marker) ? fs.readFileSync(marker, 'utf8') : '');

  it('opens a file with its default application', async () => {
    await menuItem('Open with default app');
    await waitFor(() => opened().includes(`${ws}/notes.txt`), { what: 'the opener started with the file' });
  });

  it('shows a file in the file manager (its folder, without a file manager service)', async () => {
    await menuItem('Show in Finder');
    await waitFor(() => opened().split('\n').some((l) => l === `file://${ws}` || l === ws), {
      what: 'the opener started with the folder',
    });
  });
});
