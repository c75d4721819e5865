import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createServer } from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { dragFiles } from './drag.mjs';
import { chooseFileInDialog, signInWithHooks, sleep, startApp, waitFor } from './harness.mjs';

// The chat as a new user meets it in the real shell: the model set up from Settings → Keys against the
// test's own OpenAI-compatible server (a wrong address said to fail), an answer streamed with its thinking and
// reasoning, an image and a file that are still there after a reload, files chosen with the paperclip given to
// the model as their content, a conversation deleted while it answers that stays deleted, and
// a chat card that follows a running answer.

/** A gate the model server waits at until the test opens it. */
function gate() {
  let open;
  const opened = new Promise((resolve) => { open = resolve; });
  return { open, opened };
}

const piece = (delta) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;

/**
 * An OpenAI-compatible model of the test's own. Each question is answered by the first handler whose word
 * it holds; every request is kept. A handler writes the stream and resolves once it ended or was cut off.
 * It lists its models as such a server does.
 */
async function modelServer(handlers, models = ['desktop-model']) {
  const requests = [];
  const server = createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => { raw += d; });
    req.on('end', async () => {
      if (req.url.endsWith('/models')) {
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ object: 'list', data: models.map((id) => ({ id })) }));
        return;
      }
      if (!req.url.endsWith('/chat/completions')) {
        res.writeHead(404).end();
        return;
      }
      const body = JSON.parse(raw);
      requests.push({ authorization: req.headers.authorization, body });
      const last = body.messages.filter((m) => m.role === 'user').at(-1);
      const text = typeof last.content === 'string' ? last.content : last.content.filter((p) => p.type === 'text').map((p) => p.text).join('\n');
      const handler = handlers.find(([word]) => text.includes(word))?.[1];
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      if (handler) await handler(res);
      else res.write(piece({ content: 'Noted.' }));
      if (!res.destroyed) res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}/v1`, requests, close: () => new Promise((r) => server.close(r)) };
}

// A 1 × 1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const byTest = (id) => By.css(`[data-testid="${id}"]`);

describe('the chat with a model set up from Settings → Keys', () => {
  let app;
  let call;
  let model;
  const reasoning = gate();
  const answer = gate();
  // the delete scenario: ticks for six seconds unless the stand-in hangs up; `ended` says whether it was cut
  const TICKING_MS = 40 * 150;
  const ticking = gate();
  const ended = gate();
  // the card scenario: the story's end waits for the test
  const storyEnd = gate();
  // the hostile scenario: a 1000-deep list, whose end waits for the test
  const DEEP = Array.from({ length: 1000 }, (_, i) => `${'  '.repeat(i)}- item ${i}`).join('\n');
  const deepEnd = gate();

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-chat-model-'));
  const picture = path.join(dir, 'dot.png');
  const notes = path.join(dir, 'notes.txt');
  fs.writeFileSync(picture, Buffer.from(PNG, 'base64'));
  fs.writeFileSync(notes, 'the notes\n');

  const script = (source, ...args) => app.driver.executeScript(source, ...args);
  const find = (id) => waitFor(async () => (await app.driver.findElements(byTest(id)))[0], { timeout: 30000, what: id });
  const answers = () => script(
    'return [...document.querySelectorAll(\'[data-testid="chat-messages"] [data-slot="answer-text"]\')].map((e) => e.textContent.trim())');
  const conversationId = () => script('return new URLSearchParams(location.search).get("c")');
  const send = async (text) => {
    const input = await find('chat-input');
    await input.sendKeys(text, Key.ENTER);
  };

  before(async () => {
    model = await modelServer([
      ['capital', async (res) => {
        await reasoning.opened;
        res.write(piece({ reasoning_content: 'The user asks about France. ' }));
        res.write(piece({ reasoning_content: 'Its capital is Paris.' }));
        await answer.opened;
        for (const p of ['The capital ', 'of France ', 'is Paris.']) {
          res.write(piece({ content: p }));
          await sleep(100);
        }
      }],
      // before "picture": the text parts of attached files name the picture
      ['these say', async (res) => { res.write(piece({ content: 'Seen them.' })); }],
      ['picture', async (res) => { res.write(piece({ content: 'A single dot.' })); }],
      ['story', async (res) => {
        for (let i = 1; i <= 20; i++) {
          res.write(piece({ content: `step${i} ` }));
          await sleep(150);
        }
        await storyEnd.opened;
        res.write(piece({ content: 'The end.' }));
      }],
      ['deep list', async (res) => {
        // a marker first, so the page reads the answer for markers; then the list in small pieces, as a
        // model streams: the page re-reads the growing answer many times
        res.write(piece({ content: '🎨CANVAS:{"is_open":true,"type":"html","title":"t","content":"<h1>hi</h1>"}🎨\n\n' }));
        for (let at = 0; at < DEEP.length; at += 400) res.write(piece({ content: DEEP.slice(at, at + 400) }));
        await deepEnd.opened;
        res.write(piece({ content: '\n\nThat is all.' }));
      }],
      ['secret', async (res) => {
        ticking.open(Date.now());
        let cut = false;
        res.on('close', () => { cut = !res.writableFinished; });
        for (let i = 0; i < 40 && !cut && !res.destroyed; i++) {
          res.write(piece({ content: 'tick ' }));
          await sleep(150);
        }
        ended.open(cut || res.destroyed);
      }],
    ]);
    // no model from the settings file or the environment: the user sets it up
    app = await startApp({ env: { WYK_TEST_HOOKS: '1', WYK_MODEL_API_KEY: '', WYK_MODEL_NAME: '', WYK_MODEL_BASE_URL: '' } });
    call = await signInWithHooks(app);
    assert.deepEqual(await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null }), { ok: null });
    await find('chat-input');
  });
  after(async () => {
    await app?.stop();
    await model?.close();
  });

  it('sets the model up from the answer\'s link to Settings → Keys, then streams an answer after its thinking and reasoning', async () => {
    const picker = () => script('return document.querySelector(\'[data-testid="model-picker"]\')?.textContent.trim()');
    // before any model is set up, none is named
    await waitFor(async () => (await picker()) === 'No model set up', { what: 'no model named before the set-up' })
      .catch(async (err) => { throw new Error(`${err.message}: shows "${await picker()}"`); });
    await send('Hello');
    const link = await waitFor(async () => (await app.driver.findElements(
      By.css('[data-testid="chat-messages"] [data-slot="answer-text"] a[href="/settings/keys/"]')))[0], { timeout: 30000, what: 'the link to Settings → Keys' });
    assert.equal(model.requests.length, 0);
    await link.click();
    await find('provider-keys-page');
    assert.equal(await script('return location.pathname.replace(/\\/$/, "")'), '/settings/keys');
    const save = await waitFor(async () => {
      for (const b of await app.driver.findElements(By.css('[data-testid="provider-keys-page"] button')))
        if ((await b.getText()).includes('Save API Keys')) return b;
      return null;
    }, { what: 'the save button' });
    const keyState = () => script('return document.querySelector(\'[data-testid="key-row-openai"] [data-testid="key-state"]\')?.textContent');
    const setUp = async (address) => {
      await (await find('key-openai')).sendKeys('sk-desktop48');
      await (await find('key-openai_base_url')).sendKeys(address);
      await (await find('key-openai_model')).sendKeys('desktop-model');
      await save.click();
    };
    // an address where nothing answers: saved, said plainly, and the model is not called ready
    await setUp('http://127.0.0.1:9/v1');
    await waitFor(() => script('return document.body.textContent.includes("API keys saved, but the model does not answer. http://127.0.0.1:9/v1 cannot be reached")'),
      { what: 'the failed check said' });
    assert.equal(await script('return document.body.textContent.includes("API keys saved and active.")'), false);
    await waitFor(async () => (await keyState()) === 'Not answering', { what: 'the row not ready' })
      .catch(async (err) => { throw new Error(`${err.message}: shows "${await keyState()}"`); });
    await setUp(model.base);
    await waitFor(() => script('return document.body.textContent.includes("API keys saved and active.")'), { what: 'the keys saved' });
    await waitFor(async () => (await keyState()) === 'Ready', { what: 'the row ready once the address answered' });

    await app.driver.navigate().back();
    await find('chat-input');
    await waitFor(async () => (await picker()).includes('desktop-model'), { what: 'the configured model in the picker' })
      .catch(async (err) => { throw new Error(`${err.message}: shows "${await picker()}"; settings ${JSON.stringify(await call('GET', '/settings'))}`); });
    const id = await conversationId();

    await send('What is the capital of France?');
    // nothing has come back yet: the thinking indicator shows, and no answer text
    await find('thinking-indicator');
    assert.deepEqual((await answers()).filter((t) => t.includes('Paris')), []);
    reasoning.open();
    await waitFor(() => script(`
      const r = [...document.querySelectorAll('[data-testid="chat-messages"] [data-slot="reasoning-block"]')].at(-1);
      return !!r && r.textContent.includes('Its capital is Paris.');`), { timeout: 30000, what: 'the reasoning shown' });
    answer.open();
    await waitFor(async () => (await answers()).includes('The capital of France is Paris.'), { timeout: 30000, what: 'the streamed answer' });
    assert.equal(await script('return document.querySelectorAll(\'[data-testid="thinking-indicator"]\').length'), 0);

    const sent = model.requests.at(-1);
    assert.equal(sent.authorization, 'Bearer sk-desktop48');
    assert.equal(sent.body.model, 'desktop-model');
    assert.equal(sent.body.stream, true);
    // the turn is kept with its reasoning
    const kept = await waitFor(async () => {
      const d = await call('GET', `/conversations/${encodeURIComponent(id)}`);
      const last = d.messages.at(-1);
      return last?.role === 'assistant' && JSON.stringify(last).includes('is Paris.') ? last : null;
    }, { what: 'the kept answer' });
    assert.ok(kept.parts.some((p) => p.type === 'reasoning' && p.text.includes('Its capital is Paris.')), JSON.stringify(kept.parts));
  });

  it('sends an image and a file dropped in, and shows both again after a reload', async () => {
    const rect = await app.driver.manage().window().getRect();
    await dragFiles([picture, notes], Math.round(rect.x + rect.width / 2), Math.round(rect.y + rect.height / 2));
    await waitFor(() => script(`return document.querySelectorAll('[data-testid="attachment-image"]').length === 1
      && document.querySelectorAll('[data-testid="attachment-file"]').length === 1`), { what: 'the image and the file in the composer' });
    await send('What is in the picture?');
    await waitFor(async () => (await answers()).includes('A single dot.'), { timeout: 30000, what: 'the answer about the picture' });

    // the image went to the model as an image part
    const question = model.requests.at(-1).body.messages.at(-1);
    assert.ok(Array.isArray(question.content), JSON.stringify(question));
    assert.ok(question.content.some((p) => p.type === 'image_url' && p.image_url.url === `data:image/png;base64,${PNG}`), JSON.stringify(question));

    const shown = () => script(`
      const user = [...document.querySelectorAll('[data-testid="chat-messages"] [data-slot="message"][data-role="user"]')].at(-1);
      if (!user) return null;
      return {
        images: [...user.querySelectorAll('img')].map((i) => i.getAttribute('src')),
        files: [...user.querySelectorAll('[data-slot="file-tile"]')].map((f) => f.getAttribute('title')),
        text: user.querySelector('[data-slot="user-bubble"]')?.textContent.trim() ?? '',
      };`);
    const expected = { images: [`data:image/png;base64,${PNG}`], files: ['notes.txt'], text: 'What is in the picture?' };
    await waitFor(async () => isDeepStrictEqual(await shown(), expected), { what: 'the attachments in the sent message' })
      .catch(async (err) => { throw new Error(`${err.message}: shows ${JSON.stringify(await shown())}`); });

    await app.driver.navigate().refresh();
    await find('chat-input');
    await waitFor(async () => isDeepStrictEqual(await shown(), expected), { timeout: 30000, what: 'the attachments after the reload' })
      .catch(async (err) => { throw new Error(`${err.message}: shows ${JSON.stringify(await shown())}`); });
  });

  it('a picture and a text file chosen with the paperclip reach the model as their content; one outside the allowed folders is refused in the answer; the tiles stay after a reload', async () => {
    const workspace = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-chat-ws-'));
    const inside = ['red.png', 'minutes.txt'].map((f) => path.join(workspace, f));
    fs.writeFileSync(inside[0], Buffer.from(PNG, 'base64'));
    fs.writeFileSync(inside[1], 'The budget was approved on Tuesday.\n');
    const outside = path.join(dir, 'secret.txt');
    fs.writeFileSync(outside, 'kept private\n');
    await call('PATCH', '/settings', { workspace_dir: workspace, filesystem_mode: 'restricted' });
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('j').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await conversationId()) === null, { what: 'a new conversation' });
    const attached = () => script('return document.querySelectorAll(\'[data-testid="attachment-file"]\').length');
    for (const [i, file] of [...inside, outside].entries()) {
      await (await find('attach-menu')).click();
      await (await find('attach-computer')).click();
      await chooseFileInDialog(file);
      await waitFor(async () => (await attached()) === i + 1, { what: `${path.basename(file)} attached` });
    }
    await send('What do these say?');
    await waitFor(async () => (await answers()).some((t) => t.includes('Seen them.')), { timeout: 30000, what: 'the answer' });
    const refusal = 'I could not read “secret.txt”: it is outside the folders WYK may read (Settings → Access).';
    assert.ok((await answers()).some((t) => t.includes(refusal)), JSON.stringify(await answers()));

    // the model was given the picture as an image and the text file's text, and was told of the refusal
    const content = model.requests.at(-1).body.messages.at(-1).content;
    assert.ok(Array.isArray(content), JSON.stringify(content));
    const texts = content.filter((p) => p.type === 'text').map((p) => p.text).join('\n');
    assert.ok(content.some((p) => p.type === 'image_url' && p.image_url.url === `data:image/png;base64,${PNG}`), texts);
    assert.match(texts, /\[Attached file: minutes\.txt\]\nThe budget was approved on Tuesday\./);
    assert.ok(texts.includes(refusal), texts);
    assert.ok(!texts.includes('kept private'), texts);

    const tiles = () => script(`
      const user = [...document.querySelectorAll('[data-testid="chat-messages"] [data-slot="message"][data-role="user"]')].at(-1);
      return user ? [...user.querySelectorAll('[data-slot="file-tile"]')].map((f) => f.getAttribute('title')) : [];`);
    const names = ['red.png', 'minutes.txt', 'secret.txt'];
    await waitFor(async () => isDeepStrictEqual(await tiles(), names), { what: 'the files as tiles' });
    await app.driver.navigate().refresh();
    await find('chat-input');
    await waitFor(async () => isDeepStrictEqual(await tiles(), names), { timeout: 30000, what: 'the tiles after the reload' })
      .catch(async (err) => { throw new Error(`${err.message}: shows ${JSON.stringify(await tiles())}`); });
  });

  it('deletes a conversation while it answers, and it stays deleted after the answer would have ended', async () => {
    const before = await conversationId();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('j').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await conversationId()) === null && (await answers()).length === 0, { what: 'a new conversation' });
    await send('Tell me a secret');
    const started = await ticking.opened;
    await waitFor(async () => (await answers()).some((t) => t.includes('tick')), { timeout: 30000, what: 'the answer streaming' });
    const id = await conversationId();
    assert.ok(id && id !== before);
    await waitFor(() => call('GET', `/conversations/${encodeURIComponent(id)}`), { what: 'the conversation stored' });

    await (await find('chat-title')).click();
    const del = await waitFor(async () => {
      for (const item of await app.driver.findElements(By.css('[role="menuitem"]')))
        if ((await item.getText()) === 'Delete') return item;
      return null;
    }, { what: 'the delete entry' });
    await del.click();
    const confirm = await waitFor(async () => {
      for (const b of await app.driver.findElements(By.css('[role="alertdialog"] button')))
        if ((await b.getText()) === 'Delete') return b;
      return null;
    }, { what: 'the confirmation' });
    await confirm.click();

    // the stand-in stops the answer: the model's stream is cut off before its end
    assert.equal(await Promise.race([ended.opened, sleep(15000).then(() => 'still streaming')]), true);
    // past the end the answer would have had, nothing brought it back
    await sleep(Math.max(0, started + TICKING_MS + 2000 - Date.now()));
    const gone = async () => {
      const list = await call('GET', '/conversations');
      const rows = await script('return [...document.querySelectorAll(\'[data-testid="conversation-row"]\')].map((r) => r.dataset.conversationId)');
      return { stored: JSON.stringify(list).includes(id), listed: rows.includes(id) };
    };
    await assert.rejects(call('GET', `/conversations/${encodeURIComponent(id)}`), /answered 404/);
    assert.deepEqual(await gone(), { stored: false, listed: false });
    await app.driver.navigate().refresh();
    await find('chat-input');
    await sleep(1000);
    assert.deepEqual(await gone(), { stored: false, listed: false });
    assert.equal(await conversationId() === id, false);
  });

  it('a chat card follows a running answer', async () => {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('j').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await conversationId()) === null, { what: 'a new conversation' });
    await send('Tell me a story');
    const id = await waitFor(conversationId, { timeout: 15000, what: 'the conversation' });
    await app.invoke('show_chat_cards');
    await app.switchTo('chat-cards');
    const row = await waitFor(async () => (await app.driver.findElements(By.css(`[data-testid="chat-card-row"][data-conversation="${id}"]`)))[0],
      { timeout: 15000, what: 'the card of the running chat' });
    await row.click();
    const card = () => script('return document.querySelector(\'[data-testid="chat-card"]\')?.textContent ?? ""');
    const stored = async () => JSON.stringify((await call('GET', `/conversations/${encodeURIComponent(id)}`)).messages);
    // part of the answer on the card while the model still holds its end back
    await waitFor(async () => (await card()).includes('step1 step2'), { timeout: 30000, what: 'the answer so far on the card' })
      .catch(async (err) => { throw new Error(`${err.message}: the card shows "${await card()}"; stored ${await stored()}`); });
    assert.ok(!(await card()).includes('The end.'));
    storyEnd.open();
    await waitFor(async () => (await card()).includes('step20 The end.'), { timeout: 30000, what: 'the whole answer on the card' })
      .catch(async (err) => { throw new Error(`${err.message}: the card shows "${await card()}"; stored ${await stored()}`); });
    await app.switchTo('main');
  });

  // a frozen page would hold the driver's calls: the test is cut rather than wait for ever
  it('a 1000-deep list from the model is shown as written, and the window answers a click while it is on screen', { timeout: 180_000 }, async () => {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('j').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await conversationId()) === null, { what: 'a new conversation' });
    await send('Show me a deep list');
    // as written, its first 64 KB drawn and the rest counted
    const plain = () => script(`
      const b = [...document.querySelectorAll('[data-testid="chat-messages"] [data-slot="answer-text"] [data-slot="plain-block"]')].at(-1);
      return b ? b.querySelector('[data-slot="not-shown"]')?.textContent ?? 'all drawn' : '';`);
    await waitFor(async () => (await plain()).startsWith(`${DEEP.length - 65536} more characters`), { timeout: 30000, what: 'the whole list shown as plain text' })
      .catch(async (err) => { throw new Error(`${err.message}: shows "${await plain()}"`); });
    // while the answer streams on: a click opens the conversation's menu, and Escape closes it
    await (await find('chat-title')).click();
    await waitFor(async () => (await app.driver.findElements(By.css('[role="menuitem"]'))).length > 0, { what: 'the menu opened by the click' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await app.driver.findElements(By.css('[role="menuitem"]'))).length === 0, { what: 'the menu closed' });
    deepEnd.open();
    await waitFor(async () => (await answers()).at(-1)?.endsWith('That is all.'), { timeout: 30000, what: 'the end of the answer' });
    assert.equal(await script('return document.querySelectorAll(\'[data-testid="chat-messages"] li\').length'), 0);
  });
});
