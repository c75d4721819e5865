import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { signInWithHooks, startApp, waitFor } from './harness.mjs';

// The chat through the real shell: a message typed in the main window is answered by the stand-in's
// scripted agent, streamed into WebKitGTK and kept in the conversation; a stored message that cannot be
// shown is replaced alone.

describe('chat in WebKitGTK', () => {
  let app;
  let call;
  before(async () => {
    app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
    call = await signInWithHooks(app);
    assert.deepEqual(await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null }), { ok: null });
  });
  after(async () => { await app?.stop(); });

  it('a message is sent, streamed and answered, and kept in its conversation', async () => {
    await call('POST', '/api/test/chat/script', { steps: [{ text: 'Hello from the agent, streamed in pieces.', chunk: 5, interval_ms: 20 }] });
    const input = await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="chat-input"]')))[0],
      { timeout: 30000, what: 'the chat input' });
    await input.sendKeys('Hello agent', Key.ENTER);
    const answer = await waitFor(() => app.driver.executeScript(`
      const t = [...document.querySelectorAll('[data-testid="chat-messages"] :is([data-slot="user-bubble"], [data-slot="answer-text"])')]
        .map((e) => e.textContent.trim());
      return t.length === 2 && t[1] === 'Hello from the agent, streamed in pieces.' ? t : null;`),
    { timeout: 30000, what: 'the streamed answer' });
    assert.equal(answer[0], 'Hello agent');
    const id = await app.driver.executeScript('return new URLSearchParams(location.search).get("c")');
    assert.ok(id, 'the page names its conversation');
    const detail = await waitFor(async () => {
      const d = await call('GET', `/conversations/${encodeURIComponent(id)}`);
      return d.messages.length === 2 ? d : null;
    }, { what: 'the kept turn' });
    assert.equal(detail.messages[1].parts[0].text, 'Hello from the agent, streamed in pieces.');
  });

  it('an answer that ends while the window is in the background becomes a system notification', async () => {
    // what the shell asks of the session's notification service
    const monitor = spawn('dbus-monitor', ['--session', "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"]);
    let seen = '';
    monitor.stdout.on('data', (d) => { seen += d; });
    try {
      await waitFor(() => seen.includes('NameAcquired') || seen.length > 0, { what: 'the bus monitor' }).catch(() => {});
      await call('POST', '/api/test/chat/script', { steps: [{ text: 'Finished while you were away.' }] });
      // the window loses the focus: the page is in the background
      await app.driver.executeScript('document.hasFocus = () => false');
      const input = await app.driver.findElement(By.css('[data-testid="chat-input"]'));
      await input.sendKeys('Tell me when done', Key.ENTER);
      await waitFor(() => seen.includes('Finished while you were away.'), { timeout: 30000, what: 'the notification on the bus' });
      assert.match(seen, /string "WYK"[\s\S]*string "Finished while you were away\."/);
    } finally {
      monitor.kill();
    }
  });

  it('a conversation with a malformed stored message shows the others and only that one replaced', async () => {
    const id = 'c-malformed-desktop';
    const text = (role, t, n) => ({ id: `m${n}`, role, parts: [{ type: 'text', text: t }] });
    await call('POST', '/conversations', {
      id,
      title: 'Half broken',
      wyk_activated: true,
      messages: [
        text('user', 'First question', 1),
        // reasoning whose text is not a text: the whole message is replaced, its answer too
        { id: 'm2', role: 'assistant', parts: [{ type: 'reasoning', text: { not: 'a text' } }, { type: 'text', text: 'Hidden answer' }] },
        text('user', 'Second question', 3),
        text('assistant', 'Second answer', 4),
      ],
    });
    await app.invoke('plugin:event|emit', { event: 'wyk:focus-conversation', payload: id });
    const shown = () => app.driver.executeScript(`
      const list = document.querySelector('[data-testid="chat-messages"]');
      if (!list) return null;
      return {
        texts: [...list.querySelectorAll(':is([data-slot="user-bubble"], [data-slot="answer-text"])')].map((e) => e.textContent.trim()),
        failed: [...list.querySelectorAll('[data-slot="message-render-failed"]')].map((e) => e.textContent.trim()),
      };`);
    const expected = { texts: ['First question', 'Second question', 'Second answer'], failed: ['This message could not be displayed.'] };
    await waitFor(async () => isDeepStrictEqual(await shown(), expected), { timeout: 30000, what: 'the conversation shown' })
      .catch(async (err) => { throw new Error(`${err.message}: shows ${JSON.stringify(await shown())}`); });
    assert.equal(await app.driver.executeScript('return new URLSearchParams(location.search).get("c")'), id);
  });
});
