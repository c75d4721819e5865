// Line diff benchmark in WebKitGTK through the real shell: a repository file of 20,000 lines changed into
// another of 20,000 (above the cell cap: the plain listing of 40,000 rows), opened from the git panel.
// Time from the click on the file to the paint of its first rows and of its last row, the longest
// main-thread stall meanwhile (the largest gap of a 0 ms message-channel loop), and the peak memory of
// the web process (its resident high-water mark, reset just before the click).
//   node diff-bench.mjs [lines]   (needs DISPLAY; `make bench` sets one up)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { goTo, signInWithHooks, startApp, waitFor } from './harness.mjs';
import { webProcessPids } from './voice-helpers.mjs';

const lines = Number(process.argv[2] || 20000);

function repository() {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-diff-bench-')));
  const git = (...args) => execFileSync('git', ['-C', root, '-c', 'core.hooksPath=/dev/null', ...args]);
  const text = (every) => Array.from({ length: lines }, (_, k) => (k % every === 0 ? `changed ${k}` : `line ${k}`)).join('\n') + '\n';
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Bench');
  git('config', 'user.email', 'bench@example.com');
  fs.writeFileSync(path.join(root, 'big.txt'), text(50));
  git('add', '--all');
  git('commit', '-q', '-m', 'Big file');
  fs.writeFileSync(path.join(root, 'big.txt'), text(70));
  return root;
}

const statusKb = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);

const app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
const repo = repository();
try {
  const call = await signInWithHooks(app, { extra_allowed_directories: [path.dirname(repo)] });
  // made before the page signs in, so its first list holds it
  const id = `diff-bench-${Date.now()}`;
  await call('POST', '/conversations', { id, title: 'Diff bench', messages: [] });
  await call('PATCH', `/conversations/${id}/flags`, { chat_type: 'code', repo_path: repo });
  await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
  await waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-testid="chat-input"]\')'), { timeout: 30000, what: 'chat page' });
  await goTo(app, '/chat?c=' + id);
  await waitFor(() => app.driver.executeScript(`
    const b = document.querySelector('button[aria-label="View changes"]'); if (b && !document.querySelector('[data-testid="diff-panel"]')) b.click();
    return !!document.querySelector('[data-testid="diff-panel"] [data-testid="git-file-row"]');`), { timeout: 30000, what: 'git panel with the file' })
    .catch(async (e) => {
      throw new Error(`${e.message}; page at ${await app.driver.executeScript('return location.href + " " + document.body.innerText.slice(0, 400)')}`);
    });
  await new Promise((r) => setTimeout(r, 1000));

  const pids = webProcessPids(app);
  const before = Object.fromEntries(pids.map((pid) => [pid, statusKb(pid, 'VmRSS')]));
  for (const pid of pids) fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); // resets the high-water mark
  await app.driver.manage().setTimeouts({ script: 600000 });
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const want = arguments[0];
    window.__stall = { max: 0, on: true };
    const ch = new MessageChannel();
    let prev = performance.now();
    ch.port1.onmessage = () => { const now = performance.now(); __stall.max = Math.max(__stall.max, now - prev); prev = now; if (__stall.on) ch.port2.postMessage(0); };
    ch.port2.postMessage(0);
    // rows drawn one by one, or lines of a plain listing's blocks
    const rows = () => document.querySelectorAll('[data-testid="diff-body"] [data-kind]').length +
      [...document.querySelectorAll('[data-testid="diff-body"] [data-plain]')].reduce((n, b) => n + Number(b.dataset.lines), 0);
    const until = (test, then) => { const check = () => (test() ? then() : setTimeout(check, 2)); check(); };
    const result = {};
    const t0 = performance.now();
    document.querySelector('[data-testid="diff-panel"] [data-testid="git-file-row"]').click();
    until(() => rows() > 0, () => requestAnimationFrame(() => {
      result.first_rows_ms = Math.round(performance.now() - t0);
      result.first_rows = rows();
      until(() => rows() >= want, () => requestAnimationFrame(() => {
        result.all_rows_ms = Math.round(performance.now() - t0);
        result.rows = rows();
        __stall.on = false;
        result.longest_stall_ms = Math.round(__stall.max);
        done(result);
      }));
    }));
  `, 2 * lines);
  const peaks = pids.map((pid) => statusKb(pid, 'VmHWM') - before[pid]);
  result.web_process_peak_rise_mb = Number((Math.max(...peaks) / 1024).toFixed(1));
  result.web_process_rss_before_mb = Number((Math.max(...Object.values(before)) / 1024).toFixed(1));
  console.log(`diff of two ${lines}-line files (target below 200 ms):`, JSON.stringify(result));
} finally {
  await app.stop();
  fs.rmSync(repo, { recursive: true, force: true });
}
