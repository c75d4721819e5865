// Settings pages in the real shell: a recorded shortcut grabbed system-wide, the system folder dialog
// adding an allowed folder, and a Telegram bot linked from its panel that brings a chat's message to the agent
// (against a stand-in of Telegram's Bot API).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { startFakeTelegram } from '../../frontend/e2e/fake-telegram.mjs';
import { backend, chooseFolderInDialog, goTo, sleep, startApp, waitFor } from './harness.mjs';
import { say, scriptedModel } from './scripted-model.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args);

async function visible(app, label) {
  await app.switchTo(label);
  return (await app.invoke('plugin:window|is_visible')).ok;
}

// Moves the main window's page to a path without reloading it.
async function open(app, pathname) {
  await app.switchTo('main');
  await goTo(app, pathname);
}

const byTest = (id) => By.css(`[data-testid="${id}"]`);
const findTest = (app, id) => waitFor(async () => {
  const found = await app.driver.findElements(byTest(id));
  return found[0] ?? null;
}, { what: id });

const TELEGRAM_TOKEN = '123456789:AAE-desktop-token-abcdefghijklmnopqrs';

describe('settings in the shell', () => {
  let app;
  let telegram;
  let model;

  before(async () => {
    telegram = await startFakeTelegram({ token: TELEGRAM_TOKEN, username: 'ada_helper_bot' });
    model = await scriptedModel({ '2 + 2': [say('Four, says your agent.')] });
    // The server's keyboard follows the last key event's device; switch it before the app grabs its keys.
    await xdotool('key', 'shift');
    app = await startApp({
      env: { WYK_TEST_HOOKS: '1', WYK_TELEGRAM_API_URL: telegram.url, WYK_MODEL_BASE_URL: model.base, WYK_MODEL_NAME: 'scripted', WYK_MODEL_API_KEY: '' },
    });
    // Settings talk to the stand-in the shell started; sign in there as the browser tests do.
    app.api = await backend(app);
    await app.api('POST', '/api/test/orvik/mfa', { code: null });
    await app.api('POST', '/api/test/orvik/session', { email: 'ada@example.com' });
    await app.api('PATCH', '/settings', { onboarding_complete: true });
    // The page hears of the sign-in as it would from the completed sign-in flow. A page that read the status
    // before the session existed and subscribed only after an early event would stay signed out: tell it again
    // until its signed-in layout shows.
    await waitFor(async () => {
      await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
      await sleep(500);
      return (await app.driver.findElements(byTest('account-menu-trigger'))).length > 0;
    }, { timeout: 30000, what: 'the page signed in' });
  });
  after(async () => {
    await app?.stop();
    await telegram?.close();
    await model?.close();
  });

  it('records a quick-chat shortcut that then works system-wide', async () => {
    await waitFor(() => app.driverErr().includes('[WYK] Global shortcut registered: CmdOrCtrl+Shift+KeyJ\n'),
      { what: 'the default shortcut registered' });
    await open(app, '/settings/agent');
    await (await findTest(app, 'shortcut-quick-chat-record')).click();
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('k').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
    const shown = await findTest(app, 'shortcut-quick-chat-value');
    await waitFor(async () => (await shown.getText()) === 'Ctrl+Alt+K', { what: 'the recorded shortcut shown' });
    assert.equal((await app.invoke('get_global_shortcut')).ok, 'CommandOrControl+Alt+K');

    assert.equal(await visible(app, 'quick-chat'), false);
    await xdotool('key', 'ctrl+alt+k');
    await waitFor(() => visible(app, 'quick-chat'), { what: 'quick-chat shown by the recorded shortcut' });
    await sleep(300);
    await xdotool('key', 'ctrl+alt+k');
    await waitFor(async () => !(await visible(app, 'quick-chat')), { what: 'quick-chat hidden again' });
    // The old combination is free again.
    await xdotool('key', 'ctrl+shift+j');
    await sleep(500);
    assert.equal(await visible(app, 'quick-chat'), false);

    // The Super key is recorded as Super, and grabbed as Super.
    await open(app, '/settings/agent');
    await (await findTest(app, 'shortcut-quick-chat-record')).click();
    await app.driver.actions().keyDown(Key.META).keyDown(Key.SHIFT).sendKeys('u').keyUp(Key.SHIFT).keyUp(Key.META).perform();
    await waitFor(async () => (await app.invoke('get_global_shortcut')).ok === 'Super+Shift+U', { what: 'Super recorded' });
    await xdotool('key', 'super+shift+u');
    await waitFor(() => visible(app, 'quick-chat'), { what: 'quick-chat shown by Super+Shift+U' });
    await sleep(300);
    await xdotool('key', 'super+shift+u');
    await waitFor(async () => !(await visible(app, 'quick-chat')), { what: 'quick-chat hidden' });
  });

  it('adds an allowed folder through the system folder dialog', async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-allowed-'));
    // the dialog's location entry would complete the folder's only subfolder
    fs.mkdirSync(path.join(folder, 'only'));
    await open(app, '/settings/security');
    await (await findTest(app, 'add-allowed-folder')).click();
    await chooseFolderInDialog(folder);
    await waitFor(async () => {
      const s = await app.api('GET', '/settings');
      // stored as comma-joined text
      return String(s.extra_allowed_directories ?? '').split(',').map((f) => f.trim()).includes(folder);
    }, { what: 'the folder stored' });
    // The page lists it once the settings are read again.
    await waitFor(async () => {
      const texts = await app.driver.executeScript(
        'return [...document.querySelectorAll(\'[data-testid="allowed-folder"]\')].map((e) => e.textContent)');
      return texts.some((t) => t.includes(folder));
    }, { what: 'the folder listed' });
  });

  it('links a Telegram chat by the code the panel shows; its message is answered there and shows in the app', async () => {
    await open(app, '/settings/integrations');
    const local = await waitFor(async () => {
      for (const tab of await app.driver.findElements(By.css('[role="tab"]'))) if ((await tab.getText()).trim() === 'Local') return tab;
      return null;
    }, { what: 'the Local tab' });
    await local.click();
    await (await findTest(app, 'telegram-tile')).click();
    await (await findTest(app, 'telegram-token')).sendKeys(TELEGRAM_TOKEN, Key.ENTER);
    const code = await waitFor(async () => {
      const shown = (await app.driver.findElements(byTest('telegram-link-code')))[0];
      return shown ? (await shown.getText()).trim() : null;
    }, { what: 'the link code' });
    assert.match(await (await findTest(app, 'telegram-panel')).getText(), /Connected as @ada_helper_bot\s*Polling/);

    telegram.write(4242, code);
    await waitFor(async () => (await (await findTest(app, 'telegram-link-id')).getText()) === '4242', { what: 'the panel linked' });
    assert.deepEqual(telegram.sentTo(4242), ['Linked: this chat now talks with your WYK agent.']);

    telegram.write(4242, 'What is 2 + 2?');
    await waitFor(() => telegram.sentTo(4242).includes('Four, says your agent.'), { timeout: 30000, what: 'the answer at Telegram' });
    // The app moved to the Telegram conversation, which holds the message and the answer.
    await waitFor(async () => {
      const shown = await app.driver.executeScript(
        'const m = document.querySelector(\'[data-testid="chat-messages"]\'); return m ? m.textContent : ""');
      return shown.includes('What is 2 + 2?') && shown.includes('Four, says your agent.');
    }, { timeout: 30000, what: 'the conversation in the app' });
    const listed = await app.api('GET', '/conversations');
    assert.ok(listed.conversations.some((c) => c.title === 'Telegram'), JSON.stringify(listed));
  });
});
