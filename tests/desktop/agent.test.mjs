import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { goTo, signInWithHooks, startApp, waitFor } from './harness.mjs';
import { call, say, scriptedModel } from './scripted-model.mjs';

// The agent at work in the real shell, on a fresh profile whose model is a scripted one: tool rows with their
// labels and results, a command that waits for approval and runs once approved, the same denied, a question
// answered in the form that reaches the model, a plan approved, and the same rows after a reload; the protocol's
// reference tool server connected in Settings → Integrations and its echo called, and a fact remembered that
// the memory centre shows as it is kept.

const lastTool = (body) => body.messages.filter((m) => m.role === 'tool').at(-1)?.content ?? '';

// The reference tool server, run from this package's node_modules (never fetched at run time).
const everything = path.join(path.dirname(new URL(import.meta.url).pathname), 'node_modules', '@modelcontextprotocol',
  'server-everything', 'dist', 'index.js');

describe('the agent uses its tools', () => {
  let app;
  let model;
  // the remembering call waits for this, so the memory centre is on screen before the fact is kept
  let letRemember;
  const remembering = new Promise((resolve) => { letRemember = resolve; });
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
      'echo this': [
        call('wyk_everything_echo', { message: 'hello from the desktop' }),
        (body) => say(`The server said: ${lastTool(body)}`),
      ],
      'draw a chart': [call('canvas_open', { title: 'Sales chart', content: '<h1>Sales</h1>' }), say('The chart is open.')],
      'remember that': [
        { calls: [{ name: 'remember_human', arguments: { fact: 'Prefers green tea in the afternoon' } }], wait: remembering },
        say('I will remember it.'),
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

  it('calls a tool of the reference tool server connected in Settings → Integrations', async () => {
    await goTo(app, '/settings/integrations');
    await clickText('[role="tab"]', 'Local');
    await (await find('mcp-tile')).click();
    const config = JSON.stringify({ mcpServers: { everything: { command: 'node', args: [everything, 'stdio'] } } });
    await (await find('mcp-input')).sendKeys(config);
    await clickText('[role="dialog"] button', 'Add');
    await find('mcp-candidate');
    await clickText('[role="dialog"] button', 'Add Server');
    await waitFor(async () => {
      const row = (await app.driver.findElements(By.css('[data-testid="mcp-row"][data-name="everything"]')))[0];
      return row && /Connected/.test(await row.getText());
    }, { timeout: 30000, what: 'the server connected' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();

    await goTo(app, '/chat');
    await newChat();
    await send('echo this for me');
    await waitFor(async () => (await answers()).includes('The server said: Echo: hello from the desktop'), { timeout: 30000, what: 'the answer with the echo' });
    const [row] = await waitRows('the echo row done', (r) => r.length === 1 && r[0].state === 'done');
    assert.equal(row.tool, 'everything_echo');
    assert.match(row.text, /^Everything Echo/);
    await (await app.driver.findElement(By.css('[data-slot="tool-call-row"][data-tool="everything_echo"] button'))).click();
    await waitRows('the echo row open with its result', (r) => r[0].text.includes('Echo: hello from the desktop'));

    // the same row after a reload
    const conversation = await script('return new URL(location.href).searchParams.get("c")');
    await app.driver.navigate().refresh();
    await find('chat-input');
    await goTo(app, `/chat/?c=${conversation}`);
    const again = await waitRows('the echo row again', (r) => r.length === 1);
    assert.deepEqual(again.map((r) => [r.tool, r.state]), [['everything_echo', 'done']]);
  });

  it("opens the canvas the agent draws in the user's own turn", async () => {
    await goTo(app, '/chat');
    await newChat();
    await send('draw a chart of the sales');
    await waitFor(async () => (await answers()).includes('The chart is open.'), { timeout: 30000, what: 'the answer' });
    // the panel opened by itself, with the agent's title
    const shown = await waitFor(() => script('return document.querySelector(\'[data-slot="canvas-panel"]\')?.textContent ?? null'),
      { what: 'the canvas panel' });
    assert.match(shown, /Sales chart/);
    await (await app.driver.findElement(By.css('[data-slot="canvas-panel"] button[aria-label="Close canvas"]'))).click();
  });

  it('remembers a fact, and the memory centre on screen shows it as it is kept', async () => {
    await goTo(app, '/chat');
    await newChat();
    await send('remember that I like tea');
    await waitRows('the remember row waiting', (r) => r.length === 1 && r[0].tool === 'remember_human');
    // the memory centre reads what the agent knows now, before the fact is kept
    await goTo(app, '/explore');
    await clickText('button', 'Memory');
    const card = await find('my-human-card');
    await waitFor(async () => /No data yet/.test(await card.getText()), { what: 'nothing known yet' });
    letRemember();
    await waitFor(async () => /Prefers green tea in the afternoon/.test(await (await find('my-human-card')).getText()),
      { timeout: 30000, what: 'the fact shown by its notice' });

    await goTo(app, '/chat');
    const [row] = await waitRows('the remember row done', (r) => r.length === 1 && r[0].state === 'done');
    assert.match(row.text, /^Remember/);
    await waitFor(async () => (await answers()).includes('I will remember it.'), { what: 'the answer' });
  });
});
