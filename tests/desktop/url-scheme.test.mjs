// A wyk link opened by the system (xdg-open outside any desktop environment, gio open) reaches the running app.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { WYK_BIN, collect, seen, startApp, waitFor } from './harness.mjs';

const run = promisify(execFile);
// WebKit's automation does not start with another XDG_DATA_HOME, so the entry goes to the user's own.
const dataHome = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');
const DESKTOP_VARS = ['XDG_CURRENT_DESKTOP', 'XDG_SESSION_DESKTOP', 'DESKTOP_SESSION', 'DE', 'KDE_FULL_SESSION',
  'KDE_SESSION_VERSION', 'GNOME_DESKTOP_SESSION_ID', 'MATE_DESKTOP_SESSION_ID', 'BROWSER'];

// The app copied with its resources into a folder of that name.
function install(folder) {
  const dir = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-scheme-')), folder);
  fs.mkdirSync(dir);
  fs.copyFileSync(WYK_BIN, path.join(dir, 'wyk'));
  fs.chmodSync(path.join(dir, 'wyk'), 0o755);
  fs.cpSync(path.join(path.dirname(WYK_BIN), 'bundled-resources'), path.join(dir, 'bundled-resources'), { recursive: true });
  return dir;
}

for (const folder of ['wyk-app', 'WYK app (copy)']) {
  describe(`wyk links handed over by the system, app in "${folder}"`, () => {
    let app;
    let dir;
    let env;
    before(async () => {
      dir = install(folder);
      app = await startApp({ binary: path.join(dir, 'wyk'), env: { WYK_SINGLE_INSTANCE: '1' } });
      env = { ...process.env, XDG_CONFIG_HOME: app.configHome };
      for (const v of DESKTOP_VARS) delete env[v];
      await waitFor(() => app.driverErr().includes("[WYK][deeplink] runtime register('wyk') ok\n"),
        { what: 'the scheme registered' });
    });
    after(async () => {
      await app?.stop();
      if (dir) fs.rmSync(path.dirname(dir), { recursive: true, force: true });
    });

    it('writes an Exec line whose program needs no quoting and is this app', () => {
      const entry = fs.readFileSync(path.join(dataHome, 'applications', 'com.orvik.wyk.desktop'), 'utf8');
      const exec = entry.match(/^Exec=(.*)$/m)[1];
      const [program, ...rest] = exec.split(' ');
      assert.deepEqual(rest, ['%u']);
      assert.match(program, /^[A-Za-z0-9/._+,@=:-]+$/);
      assert.equal(fs.realpathSync(program), fs.realpathSync(path.join(dir, 'wyk')));
    });

    for (const [name, argv] of [
      ['xdg-open with no desktop environment', (link) => ['xdg-open', [link]]],
      ['gio open', (link) => ['gio', ['open', link]]],
    ]) {
      it(`passes a sign-in link from ${name} to the pages`, async () => {
        await app.switchTo('main');
        await collect(app, 'deep-link-auth-callback');
        const link = `wyk://auth/callback?code=${name.split(' ')[0]}-code&state=s`;
        const [cmd, args] = argv(link);
        const r = await run(cmd, args, { env, timeout: 20000 });
        assert.equal(r.stderr, '');
        const got = await waitFor(async () => {
          const s = await seen(app, 'deep-link-auth-callback');
          return s.length ? s : null;
        }, { what: `deep-link-auth-callback from ${name}` });
        assert.deepEqual(got, [link]);
      });
    }
  });
}
