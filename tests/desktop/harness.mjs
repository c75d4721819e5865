// Drives the real shell through WebKitWebDriver. Each session gets its own app data folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
export const WYK_BIN = process.env.WYK_BIN || path.join(ROOT, 'build', 'wyk');

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// Starts WebKitWebDriver with a fresh XDG config folder and opens a session on the shell.
export async function startApp({ env = {}, args = [], binary = WYK_BIN } = {}) {
  const configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-e2e-'));
  const port = await freePort();
  const driverEnv = { ...process.env, XDG_CONFIG_HOME: configHome, ...env };
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: driverEnv,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverErr = '';
  driverProc.stderr.on('data', (d) => { driverErr += d; });
  await waitFor(async () => {
    const r = await fetch(`http://127.0.0.1:${port}/status`);
    return r.ok;
  }, { what: 'WebKitWebDriver' });
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'wyk',
      'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
    })
    .build();
  const app = {
    driver,
    configHome,
    appDataDir: path.join(configHome, 'com.orvik.wyk'),
    driverErr: () => driverErr,
    async stop() {
      try { await driver.quit(); } catch { /* already gone */ }
      driverProc.kill('SIGTERM');
      await sleep(300);
    },
    // Switches to the window whose page reports this label.
    async switchTo(label) {
      return waitFor(async () => {
        for (const h of await driver.getAllWindowHandles()) {
          await driver.switchTo().window(h);
          const l = await driver.executeScript('return window.__WYK__ ? window.__WYK__.windowLabel : null');
          if (l === label) return h;
        }
        return null;
      }, { what: `window ${label}` });
    },
    // invoke() from the current page; resolves to {ok} or {err}.
    async invoke(cmd, args) {
      return driver.executeScript(
        'return window.__WYK__.invoke(arguments[0], arguments[1]).then((ok) => ({ ok }), (err) => ({ err }))',
        cmd, args ?? {});
    },
  };
  await app.switchTo('main');
  return app;
}
