import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { WYK_BIN, freePort, startApp, waitFor } from './harness.mjs';

const SEED = 'a1'.repeat(32);

// The public key the stand-in signs with for SEED, asked of a throwaway instance.
async function publicKeyForSeed(standin) {
  const port = await freePort();
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-upd-key-'));
  const p = spawn(standin, [], {
    env: { ...process.env, BACKEND_PORT: String(port), WYK_DATA_PATH: data, WYK_TEST_HOOKS: '1', WYK_TEST_UPDATE_SEED: SEED, WYK_BACKEND_TOKEN: '' },
    stdio: 'ignore',
  });
  try {
    return await waitFor(async () => {
      const r = await fetch(`http://127.0.0.1:${port}/api/test/updates`, {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ version: '0.0.1' }),
      });
      return r.ok ? (await r.json()).pubkey : null;
    }, { what: 'the stand-in key' });
  } finally {
    p.kill('SIGTERM');
    fs.rmSync(data, { recursive: true, force: true });
  }
}

describe('self-update', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-update-'));
  const marker = path.join(dir, '..', `${path.basename(dir)}-relaunched`);
  let app;
  after(async () => {
    await app?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(marker, { force: true });
  });

  it('refuses a tampered package, installs a signed one with progress and relaunches it', async () => {
    const install = path.join(dir, 'app');
    fs.mkdirSync(install);
    fs.copyFileSync(WYK_BIN, path.join(install, 'wyk'));
    fs.chmodSync(path.join(install, 'wyk'), 0o755);
    fs.cpSync(path.join(path.dirname(WYK_BIN), 'bundled-resources'), path.join(install, 'bundled-resources'), { recursive: true });
    const standin = path.join(install, 'bundled-resources', 'python-backend', 'main', 'main');
    const pubkey = await publicKeyForSeed(standin);

    app = await startApp({
      binary: path.join(install, 'wyk'),
      env: {
        WYK_TEST_HOOKS: '1',
        WYK_TEST_UPDATE_SEED: SEED,
        WYK_UPDATE_ENDPOINT: 'http://127.0.0.1:18741/updates/updater.json',
        WYK_UPDATE_PUBKEY: pubkey,
        WYK_RELAUNCH_MARKER: marker,
      },
    });
    const publish = (release) => app.driver.executeScript(`
      const [release] = arguments;
      return Promise.all([window.__WYK__.invoke('get_backend_url'), window.__WYK__.invoke('get_backend_token')])
        .then(([url, token]) => fetch(url + '/api/test/updates', {
          method: 'POST', headers: { 'content-type': 'application/json', 'X-WYK-Token': token }, body: JSON.stringify(release),
        })).then((r) => r.status)`, release);
    await waitFor(async () => (await publish({ version: '0.6.36', tamper: true })) === 200,
      { timeout: 30000, what: 'the backend' });

    assert.ok(await app.driver.executeScript('return window.__WYK__.plugins.includes("updater")'));
    assert.equal((await app.invoke('plugin:updater|check')).ok?.version, '0.6.36');
    const tampered = await app.invoke('plugin:updater|download_and_install', { version: '0.6.36' });
    assert.match(String(tampered.err), /does not match its signature/);
    assert.ok(fs.readFileSync(path.join(install, 'wyk')).length > 100000, 'the installed shell is untouched');

    const script = '#!/bin/sh\necho relaunched > "$WYK_RELAUNCH_MARKER"\n';
    assert.equal(await publish({ version: '0.6.35', files: { wyk: { content: script, executable: true }, VERSION: '0.6.35\n' } }), 200);
    await app.driver.executeScript(
      'window.__progress = []; return window.__WYK__.listen("updater:download-progress", (e) => window.__progress.push(e.payload.event))');
    assert.equal((await app.invoke('plugin:updater|check')).ok?.version, '0.6.35');
    assert.deepEqual(await app.invoke('plugin:updater|download_and_install', { version: '0.6.35' }), { ok: null });
    const progress = await waitFor(() => app.driver.executeScript('return window.__progress.includes("Finished") ? window.__progress : null'),
      { what: 'progress events' });
    assert.equal(progress[0], 'Started');
    assert.ok(progress.includes('Progress'));
    assert.equal(fs.readFileSync(path.join(install, 'VERSION'), 'utf8'), '0.6.35\n');

    await app.driver.executeScript("setTimeout(() => window.__WYK__.invoke('restart_app'), 100); return true");
    await waitFor(() => fs.existsSync(marker), { timeout: 20000, what: 'the relaunched update' });
    assert.equal(fs.readFileSync(marker, 'utf8'), 'relaunched\n');
  });
});
