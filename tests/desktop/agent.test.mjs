import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { signInWithHooks, startApp, waitFor } from './harness.mjs';
import { call, say, scriptedModel } from './scripted-model.mjs';

// The agent at work in the real shell, on a fresh profile whose model is a scripted one: tool rows with their
// labels and results, a command that waits for approval and runs once approved, the same denied, a question
// answered in the form that reaches the model, a plan approved, and the same rows after a reload.

const lastTool = (body) => body.messages.filter((m) => m.role === 'tool').at(-1)?.content ?? '';

describe('the agent uses its tools', () => {
  let app;
  let model;
  const ws = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-agent-ws-'));
  fs.writeFileSync(path.join(ws, 'README.md'), '# Garden\nNotes about the garden.\n');

  const script = (source, ...args) => app.driver.executeScript(source, ...args);
  const find = (id) => waitFor(async () => (await app.driver.findElements(By.css(`[data-testid="${id}"]`)))[0], { timeout: 30000, what: id });
  const send = async (text) => (await find('chat-input')).sendKeys(text, Key.ENTER);
  // the tool rows of the conversation: tool, state, label and the text of the opened details
  const rows = () => script(`return [...document.querySelectorAll('[data-testid="chat-messages"] [data-slot="tool-call-row"]')]
    .map((r) => ({ tool: r.dataset.tool, state: r.dataset.state, text: r.textContent }))`);
  const answers = () => script(
    'return [...document.querySelectorAll(\'[data-testid="chat-messages"] [data-slot="answer-text"]\')].map((e) => e.textContent.trim())');
  const waitRows = (what, test) => waitFor(async () => { const r = await rows(); return test(r) ? r : null; }, { timeout: 30000, what })
    .catch(async (err) => { throw new Error(`${err.message}: rows ${JSON.stringify(await rows())}`); });
  const newChat = async () => {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('j').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await rows()).length === 0 && (await answers()).length === 0, { what: 'a new conversation' });
  };
  const clickText = async (selector, text) => {
    const el = await waitFor(async () => {
      for (const e of await app.driver.findElements(By.css(selector))) if ((await e.getText()).trim() === text) return e;
      return null;
    }, { timeout: 30000, what: `"${text}"` });
    await el.click();
  };

  before(async () => {
    model = await scriptedModel({
      'list the files': [
        call('list_directory', {}, 'Let me look. '),
        call('read_file', { path: 'README.md' }),
        say('Your workspace holds README.md, notes about the garden.'),
      ],
      'run ls': [call('execute_terminal', { command: 'ls' }), (body) => say(`The listing: ${lastTool(body)}`)],
      'make a mark': [call('execute_terminal', { command: 'touch denied-mark' }), (body) => say(`Not run: ${lastTool(body)}`)],
      'ask me': [
        call('ask_user_input', { questions: [{ question: 'Which colour?', type: 'single_select', options: ['Red', 'Blue'] }] }),
        (body) => say(`Noted: ${lastTool(body).split('\n').at(-1)}`),
      ],
      'plan the release': [
        call('plan', { title: 'Release', steps: [{ description: 'Build', status: 'in_progress' }, { description: 'Publish' }] }),
        call('plan', { title: 'Release', steps: [{ description: 'Build', status: 'done' }, { description: 'Publish', status: 'done' }] }),
        say('Released.'),
      ],
    });
    app = await startApp({ env: { WYK_TEST_HOOKS: '1', WYK_MODEL_BASE_URL: model.base, WYK_MODEL_API_KEY: '', WYK_MODEL_NAME: 'scripted' } });
    await signInWithHooks(app, { workspace_dir: ws });
    assert.deepEqual(await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null }), { ok: null });
    await find('chat-input');
  });
  after(async () => {
    await app?.stop();
    await model?.close();
  });

  it('lists and reads the workspace in two labelled rows, then answers', async () => {
    await send('list the files in my workspace and read the README');
    await waitFor(async () => (await answers()).some((t) => t.includes('notes about the garden.')), { timeout: 30000, what: 'the answer' });
    const shown = await waitRows('two finished rows', (r) => r.length === 2 && r.every((x) => x.state === 'done'));
    assert.deepEqual(shown.map((r) => r.tool), ['list_directory', 'read_file']);
    assert.match(shown[0].text, /^List Dir/);
    assert.match(shown[1].text, /^Read File.*README\.md/);
    // the read file's content reached the model
    assert.match(model.requests.at(-1).messages.filter((m) => m.role === 'tool').at(-1).content, /Notes about the garden\./);
    // opened, the read row shows the file's text
    await (await app.driver.findElements(By.css('[data-slot="tool-call-row"][data-tool="read_file"] button')))[0].click();
    await waitRows('the read row open with its result', (r) => r[1].text.includes('Notes about the garden.'));
  });

  it('runs a command once approved, and shows its output and the answer', async () => {
    await newChat();
    await send('run ls here');
    await waitRows('the command awaiting approval', (r) => r.length === 1 && r[0].state === 'approval');
    assert.deepEqual(model.toolMessages(), [], 'nothing ran yet');
    await clickText('[data-slot="tool-call-row"] button', 'Approve');
    await waitFor(async () => (await answers()).some((t) => t.startsWith('The listing:') && t.includes('README.md')), { timeout: 30000, what: 'the answer after the run' });
    const [row] = await waitRows('the command done', (r) => r.length === 1 && r[0].state === 'done');
    assert.equal(row.tool, 'execute_terminal');
  });

  it('runs nothing when the command is rejected, and the model is told', async () => {
    await newChat();
    await send('make a mark');
    await waitRows('the command awaiting approval', (r) => r.length === 1 && r[0].state === 'approval');
    await clickText('[data-slot="tool-call-row"] button', 'Reject');
    await waitFor(async () => (await answers()).includes('Not run: Error: denied by the user'), { timeout: 30000, what: 'the answer after the refusal' });
    await waitRows('the row failed', (r) => r[0].state === 'error');
    assert.equal(fs.existsSync(path.join(ws, 'denied-mark')), false);
  });

  it('sends the answer of the question form to the model', async () => {
    await newChat();
    await send('ask me something');
    await clickText('[data-slot="user-input-form"] button', 'Blue');
    await waitFor(async () => (await answers()).includes('Noted: - Which colour?: Blue'), { timeout: 30000, what: 'the answer that read the choice' });
    await find('chat-input');
    assert.equal(await script('return document.querySelectorAll(\'[data-slot="answered-questions"]\').length'), 1);
  });

  it('waits for the plan to be approved, then follows it', async () => {
    await newChat();
    await send('plan the release');
    const card = await find('chat-approval');
    assert.equal(await card.getAttribute('data-kind'), 'plan');
    assert.match(await card.getText(), /Release[\s\S]*Build[\s\S]*Publish/);
    await (await find('chat-approval-approve')).click();
    await waitFor(async () => (await answers()).includes('Released.'), { timeout: 30000, what: 'the answer after the plan' });
    assert.equal(await script('return document.querySelectorAll(\'[data-testid="chat-approval"]\').length'), 0);
    // the model read the approval with the plan, and its update asked nothing more
    const told = model.toolMessages().map((m) => m.content);
    assert.deepEqual(told, [
      'Plan: Release\n◉ 1. [in_progress] Build\n○ 2. [pending] Publish\nThe user approved this plan.',
      'Plan: Release\n✓ 1. [done] Build\n✓ 2. [done] Publish',
    ]);
  });

  it('shows the same rows after a reload', async () => {
    const conversations = await script('return [...document.querySelectorAll(\'[data-testid="conversation-row"]\')].map((r) => r.dataset.conversationId)');
    assert.ok(conversations.length >= 5, JSON.stringify(conversations));
    await newChat();
    // the first conversation (the files), opened again after a reload
    const first = conversations.at(-1);
    await app.driver.navigate().refresh();
    await find('chat-input');
    await script('history.pushState(null, "", "/chat/?c=" + arguments[0]); dispatchEvent(new PopStateEvent("popstate"))', first);
    const shown = await waitRows('the rows again', (r) => r.length === 2);
    assert.deepEqual(shown.map((r) => [r.tool, r.state]), [['list_directory', 'done'], ['read_file', 'done']]);
    await waitFor(async () => (await answers()).some((t) => t.includes('notes about the garden.')), { what: 'the answer again' });
  });
});
