// The quick-chat bar and the chat cards through the real shell under X: the global shortcut opens the bar,
// a message streams into its reply pane (the screen captured with it, as "Attach a screenshot on send" is on),
// Escape hides the bar while the reply goes on, the chat's card shows in the cards column, Stop on the card
// stops the stream in the bar's window, and Open brings the conversation up in the main window. A link to a
// page of the interface in an answer, in the bar or on a card, shows the main window on that page.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { signInWithHooks, sleep, startApp, waitFor } from './harness.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args);

async function visible(app, label) {
  await app.switchTo(label);
  return (await app.invoke('plugin:window|is_visible')).ok;
}

const replyText = (app) => app.driver.executeScript(
  'const el = document.querySelector(\'[data-testid="quick-chat-reply"]\'); return el ? el.textContent : null');

describe('quick-chat bar and chat cards', () => {
  let app;
  let call;
  before(async () => {
    // Switch the server's keyboard to the test device before the app grabs its shortcut.
    await xdotool('key', 'shift');
    // no model: an unscripted question gets the "No model is configured" answer
    app = await startApp({ env: { WYK_TEST_HOOKS: '1', WYK_MODEL_API_KEY: '', WYK_MODEL_NAME: '', WYK_MODEL_BASE_URL: '' } });
    call = await signInWithHooks(app, { quick_chat_auto_screenshot: true });
    // Each page hears of the sign-in as from the completed flow; a page still mounting could miss one early
    // event, so each is told again once its interface has rendered.
    for (const label of ['main', 'quick-chat', 'chat-cards']) {
      await app.switchTo(label);
      await waitFor(async () => app.driver.executeScript('return !!document.querySelector("#root > *")'),
        { timeout: 30000, what: `the ${label} page rendered` });
      await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
      await sleep(300);
      await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
    }
  });
  after(async () => { await app?.stop(); });

  it('asks from the bar, follows and stops the chat from its card, and opens it in the main window', async () => {
    await waitFor(() => app.driverErr().includes('[WYK] Global shortcut registered: CmdOrCtrl+Shift+KeyJ\n'),
      { timeout: 30000, what: 'the shortcut registered' });
    // A long answer in small pieces, so it is still streaming when Stop is pressed.
    const answer = 'The bar streams this answer slowly. '.repeat(20);
    await call('POST', '/api/test/chat/script', { steps: [{ text: answer, chunk: 4, interval_ms: 60 }] });

    await xdotool('key', 'ctrl+shift+j');
    await waitFor(() => visible(app, 'quick-chat'), { what: 'the bar shown' });
    const input = await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="quick-chat-input"]')))[0],
      { timeout: 30000, what: 'the bar input' });
    // Collapsed until something shows under the input.
    await waitFor(async () => (await app.invoke('plugin:window|inner_size')).ok.height === 58, { what: 'the 58 px bar' });
    await input.sendKeys('Hello from the bar', Key.ENTER);

    const partial = await waitFor(async () => {
      const t = await replyText(app);
      return t && t.includes('The bar streams') ? t : null;
    }, { timeout: 30000, what: 'the reply streaming in the bar' });
    assert.ok(partial.includes('Hello from the bar'));
    assert.deepEqual((await app.invoke('plugin:window|inner_size')).ok, { width: 620, height: 520 });
    // "Attach a screenshot on send" is on: the screen went with the message, without complaint.
    assert.equal(await app.driver.executeScript('return document.body.textContent.includes("Screenshot capture failed")'), false);

    await app.driver.findElement(By.css('[data-testid="quick-chat-input"]')).sendKeys(Key.ESCAPE);
    await waitFor(async () => !(await visible(app, 'quick-chat')), { what: 'the bar hidden' });
    await app.switchTo('quick-chat');
    const later = await waitFor(async () => {
      const t = await replyText(app);
      return t && t.length > partial.length ? t : null;
    }, { what: 'the reply going on while the bar is hidden' });
    assert.ok(later.length > partial.length);

    // The card of that chat, one row high, in the corner of the screen (no tray here).
    await waitFor(() => visible(app, 'chat-cards'), { what: 'the cards window shown' });
    const row = await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="chat-card-row"]')))[0],
      { timeout: 15000, what: 'the chat card' });
    const conversationId = await row.getAttribute('data-conversation');
    assert.ok(conversationId);
    const [asked] = (await call('GET', `/conversations/${conversationId}`)).messages;
    assert.equal(asked.metadata?.images?.[0]?.media_type, 'image/png', JSON.stringify(asked.metadata ?? {}).slice(0, 200));
    assert.match(asked.metadata.images[0].data, /^iVBORw0KGgo/);
    await waitFor(async () => {
      const size = (await app.invoke('plugin:window|inner_size')).ok;
      return size.width === 340 && size.height === 76;
    }, { what: 'the cards window at one row' });
    const pos = (await app.invoke('plugin:window|outer_position')).ok;
    const outer = (await app.invoke('plugin:window|outer_size')).ok;
    assert.deepEqual(pos, { x: 1920 - outer.width - 12, y: 1080 - outer.height - 12 });

    // Stop on the card stops the stream in the bar's window.
    await app.driver.executeScript(`
      const b = [...document.querySelectorAll('[data-testid="chat-card-row"] button')].find((e) => e.textContent === 'Stop');
      b.click();`);
    await waitFor(async () => (await app.driver.executeScript(
      'return document.querySelector(\'[data-testid="chat-card-phase"]\').textContent')) === 'finished', { what: 'the card finished' });
    await app.switchTo('quick-chat');
    await waitFor(async () => (await app.driver.findElements(By.css('button[title="Stop"]'))).length === 0,
      { what: 'the bar no longer generating' });
    const stopped = await replyText(app);
    await sleep(800);
    assert.equal(await replyText(app), stopped, 'nothing more streams after Stop');
    assert.ok(!stopped.includes(answer.trim()), 'the answer was cut short');
    await waitFor(async () => !(await call('GET', '/api/status/running')).running.some((r) => r.id === conversationId),
      { what: 'the chat gone from the running list' });

    // Open brings the conversation up in the main window and closes the last card.
    await app.switchTo('chat-cards');
    await app.driver.executeScript('document.querySelector(\'[data-testid="chat-card-row"] button[aria-label="Open"]\').click()');
    await waitFor(async () => !(await visible(app, 'chat-cards')), { what: 'the cards window hidden' });
    await app.switchTo('main');
    await waitFor(() => app.driver.executeScript('return new URLSearchParams(location.search).get("c")').then((c) => c === conversationId),
      { timeout: 15000, what: 'the main window on the conversation' });
    assert.equal(await app.invoke('plugin:window|is_visible').then((r) => r.ok), true);
  });

  it('the "Settings → Keys" link of an answer, in the bar and on a card, shows the main window on the Keys page', async () => {
    const keysLink = 'a[href="/settings/keys/"]';
    const mainOnKeys = async () => {
      await app.switchTo('main');
      await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="provider-keys-page"]'))).length > 0,
        { timeout: 15000, what: 'the main window on the Keys page' });
      assert.equal(await app.driver.executeScript('return location.pathname.replace(/\\/$/, "")'), '/settings/keys');
      assert.equal(await visible(app, 'main'), true);
    };
    const leaveKeys = async () => {
      await app.switchTo('main');
      await app.driver.navigate().back();
      await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="provider-keys-page"]'))).length === 0,
        { what: 'the main window off the Keys page' });
    };

    // the bar: no model, so the stand-in's own answer with its link
    await call('DELETE', '/api/test/chat/script');
    await xdotool('key', 'ctrl+shift+j');
    await waitFor(() => visible(app, 'quick-chat'), { what: 'the bar shown' });
    await (await app.driver.findElement(By.css('[data-testid="quick-chat-input"]'))).sendKeys('Hello again', Key.ENTER);
    const link = await waitFor(async () => (await app.driver.findElements(By.css(`[data-testid="quick-chat-reply"] ${keysLink}`)))[0],
      { timeout: 30000, what: 'the link in the bar' });
    assert.match(await replyText(app), /No model is configured/);
    await link.click();
    await mainOnKeys();
    assert.equal(await visible(app, 'quick-chat'), false, 'the bar hides');

    // a card: a running answer with the same link, asked from the main window
    await leaveKeys();
    await call('POST', '/api/test/chat/script',
      { steps: [{ text: `Add a key in [Settings → Keys](/settings/keys/). ${'Still going. '.repeat(60)}`, chunk: 6, interval_ms: 60 }] });
    await (await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="chat-input"]')))[0],
      { timeout: 15000, what: 'the chat input' })).sendKeys('And from here?', Key.ENTER);
    const id = await waitFor(() => app.driver.executeScript('return new URLSearchParams(location.search).get("c")'), { what: 'the conversation' });
    await app.invoke('show_chat_cards');
    await app.switchTo('chat-cards');
    const row = await waitFor(async () => (await app.driver.findElements(By.css(`[data-testid="chat-card-row"][data-conversation="${id}"]`)))[0],
      { timeout: 15000, what: 'the card of the running chat' });
    await row.click();
    const cardLink = await waitFor(async () => (await app.driver.findElements(By.css(`[data-testid="chat-card"] ${keysLink}`)))[0],
      { timeout: 15000, what: 'the link on the card' });
    await cardLink.click();
    await mainOnKeys();
  });
});
