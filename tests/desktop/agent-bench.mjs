// The agent's speed (scripts/bench.sh), against the scripted model:
//  1. `tool`: in the stand-in alone, from the end of the model's answer that makes a read_file call (a small
//     file) to that call's result in the page's stream: median, p95 and the longest of 200 turns (aim: under 5 ms).
//  2. `run`: in the app, a 50-step agent run (50 tool calls, then the answer) in the chat page: the longest
//     main-thread task of the page's web process meanwhile, timed from outside by the task probe
//     (bench/webview/task_probe_ext.cpp), and how many went over 50 ms (aim: none).
//   node agent-bench.mjs [tool|run|all]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Key } from 'selenium-webdriver';
import { WYK_BIN, freePort, sampleThread, signInWithHooks, startApp, taskProbe, threadTimes, waitFor } from './harness.mjs';
import { call, pieces, say, scriptedModel } from './scripted-model.mjs';
import { webProcessPids } from './voice-helpers.mjs';

const which = process.argv[2] ?? 'all';
const STANDIN = path.join(path.dirname(WYK_BIN), 'bundled-resources', 'python-backend', 'main', 'main');
const TOKEN = 'b'.repeat(64);
const stats = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median_ms: +at(0.5).toFixed(2), p95_ms: +at(0.95).toFixed(2), max_ms: +s.at(-1).toFixed(2) };
};

async function toolLatency(turns = 200) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-agent-bench-'));
  const ws = path.join(dir, 'home', 'wyk-workspace');
  fs.mkdirSync(ws, { recursive: true });
  fs.writeFileSync(path.join(ws, 'README.md'), '# Bench\nA small file.\n');
  // the model: a read_file call, then (with its result) a one-word answer; `ended` is when the call's answer ended
  let ended = 0;
  const model = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => { raw += d; });
    req.on('end', () => {
      const body = JSON.parse(raw);
      const answered = body.messages.some((m) => m.role === 'tool');
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      for (const p of pieces(answered ? say('Done.') : call('read_file', { path: 'README.md' }))) res.write(p);
      res.end('data: [DONE]\n\n', () => { if (!answered) ended = performance.now(); });
    });
  });
  await new Promise((r) => model.listen(0, '127.0.0.1', r));
  const port = await freePort();
  const standin = spawn(STANDIN, [], {
    stdio: 'ignore',
    env: {
      ...process.env, HOME: path.join(dir, 'home'), BACKEND_PORT: String(port), WYK_BACKEND_TOKEN: TOKEN,
      WYK_DATA_PATH: path.join(dir, 'data'), WYK_MODEL_BASE_URL: `http://127.0.0.1:${model.address().port}/v1`,
      WYK_MODEL_NAME: 'scripted', WYK_MODEL_API_KEY: '', WYK_ENV_FILE: path.join(dir, 'none.env'),
    },
  });
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor(async () => (await fetch(`${base}/health`, { headers: { 'X-WYK-Token': TOKEN } }).catch(() => null))?.ok, { timeout: 30000, what: 'the stand-in' });
    const gaps = [];
    for (let i = 0; i < turns; i++) {
      const res = await fetch(`${base}/chat/agent/completions/bench`, {
        method: 'POST',
        headers: { 'X-WYK-Token': TOKEN, 'Content-Type': 'application/json' },
        body: JSON.stringify({ conversation_id: `bench_${i}`, messages: [{ role: 'user', content: 'read the readme' }] }),
      });
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let text = '';
      let seen = false;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        text += decoder.decode(value, { stream: true });
        if (!seen && text.includes('"tool-output-available"')) {
          gaps.push(performance.now() - ended);
          seen = true;
        }
      }
      if (!seen) throw new Error(`turn ${i} had no result: ${text.slice(0, 500)}`);
    }
    // the first turns warm the stand-in's caches up
    return { turns, ...stats(gaps.slice(10)) };
  } finally {
    standin.kill('SIGTERM');
    model.close();
  }
}

async function fiftySteps() {
  const steps = 50;
  const probe = taskProbe();
  const replies = [];
  for (let i = 0; i < steps; i++) replies.push(call(i % 2 ? 'read_file' : 'list_directory', i % 2 ? { path: 'README.md' } : {}));
  replies.push(say('All fifty steps done.'));
  const model = await scriptedModel({ 'fifty steps': replies });
  const ws = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-agent-bench-ws-'));
  fs.writeFileSync(path.join(ws, 'README.md'), '# Bench\nA small file.\n');
  const app = await startApp({ env: { WYK_TEST_HOOKS: '1', WYK_MODEL_BASE_URL: model.base, WYK_MODEL_API_KEY: '', WYK_MODEL_NAME: 'scripted', ...probe.env } });
  try {
    await signInWithHooks(app, { workspace_dir: ws, terminal_require_approval: false });
    await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
    const input = await waitFor(async () => (await app.driver.findElements({ css: '[data-testid="chat-input"]' }))[0], { timeout: 30000, what: 'the chat input' });
    // the run starts once the page has settled: its start-up (statuses arriving, warm-ups) is not the run's
    const page = webProcessPids(app)[0];
    await probe.settled(page);
    const stopSampling = sampleThread(page);
    const from = Date.now();
    await input.sendKeys('do fifty steps', Key.ENTER);
    await waitFor(() => app.driver.executeScript(
      'return [...document.querySelectorAll(\'[data-testid="chat-messages"] [data-slot="answer-text"]\')].some((e) => e.textContent.includes("All fifty steps done."))'),
    { timeout: 300000, interval: 250, what: 'the answer after fifty steps' });
    const to = Date.now();
    const rows = await app.driver.executeScript('return document.querySelectorAll(\'[data-testid="chat-messages"] [data-slot="tool-call-row"]\').length');
    const samples = stopSampling();
    const pageTasks = probe.tasks(page, from, to);
    const tasks = pageTasks.map(([, len]) => len);
    // a task over 50 ms: [s from the send, ms, of which the page's thread ran, waited for a core, and the host took]
    const over50 = pageTasks.filter(([, len]) => len > 50).map(([at, len]) => {
      const { ran, waited, stolen } = threadTimes(samples, at, at + len);
      return [+((at - from) / 1000).toFixed(2), Math.round(len), Math.round(ran), Math.round(waited), stolen];
    });
    return {
      steps, rows_shown: rows, run_s: +((to - from) / 1000).toFixed(1),
      longest_task_ms: Math.round(Math.max(0, ...tasks)), tasks_over_50ms: tasks.filter((t) => t > 50).length, over_50ms_ran_waited_stolen: over50,
      long_tasks: process.env.WYK_BENCH_DETAIL ? pageTasks.filter(([, l]) => l > 30).map(([at, l]) => [+((at - from) / 1000).toFixed(2), Math.round(l)]) : undefined,
    };
  } finally {
    await app.stop();
    await model.close();
  }
}

if (which === 'tool' || which === 'all')
  console.log('agent tool call, end of the model\'s call to its result in the stream (read_file, stand-in):', JSON.stringify(await toolLatency()));
if (which === 'run' || which === 'all')
  console.log('agent run of 50 steps in the chat page (page\'s main-thread tasks):', JSON.stringify(await fiftySteps()));
process.exit(0);
