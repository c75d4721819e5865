import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { WYK_BIN, startApp, waitFor } from './harness.mjs';

// PIDs of processes running this executable.
function running(exe) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (fs.readlinkSync(`/proc/${d}/exe`) === exe) out.push(Number(d));
    } catch { /* gone or not ours */ }
  }
  return out;
}

describe('restart_app', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk restart '));
  const exe = path.join(dir, 'wyk');
  fs.copyFileSync(WYK_BIN, exe);
  fs.chmodSync(exe, 0o755);
  let app;
  after(async () => {
    await app?.stop();
    for (const pid of running(exe)) process.kill(pid, 'SIGTERM');
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('relaunches the same executable from a path with spaces after the old process ended', async () => {
    app = await startApp({ binary: exe });
    const [old] = running(exe);
    assert.ok(old, 'the app runs from the copied executable');
    // Invoked after the script returns: the process ends without answering.
    await app.driver.executeScript("setTimeout(() => window.__WYK__.invoke('restart_app'), 100); return true");
    const fresh = await waitFor(() => {
      const pids = running(exe);
      return !pids.includes(old) && pids.length === 1 ? pids[0] : null;
    }, { timeout: 20000, what: 'the relaunched process' });
    assert.notEqual(fresh, old);
  });
});
