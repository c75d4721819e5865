import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { WYK_BIN, backend, processName, sessionProcesses, signInWithHooks, sleep, startApp, waitFor } from './harness.mjs';

const xdotool = (...args) => promisify(execFile)('xdotool', args);

// The X windows mapped now (menus included): xdotool answers with an exit status of 1 when there are none.
async function mappedWindows() {
  try {
    return new Set((await xdotool('search', '--onlyvisible', '--name', '')).stdout.split('\n').filter(Boolean));
  } catch {
    return new Set();
  }
}

// The main window's X id (its title is the app's name).
const mainWindowId = async () => (await xdotool('search', '--onlyvisible', '--name', '^WYK$')).stdout.trim().split('\n')[0];

// Whether the shell process of this session has ended.
const shellGone = (app) => !sessionProcesses(app.configHome).some((pid) => processName(pid) === 'wyk');

describe('shell foundation', () => {
  let app;
  before(async () => { app = await startApp(); });
  after(async () => { await app?.stop(); });

  it('creates the four windows with their labels, titles, sizes and visibility', async () => {
    // The cards window is made at 340 x 72; once drawn, its page sizes it to one card row.
    const want = {
      main: { title: 'WYK', size: [1400, 900], visible: true },
      'quick-chat': { title: 'WYK Quick Chat', size: [620, 64], visible: false },
      'chat-cards': { title: 'WYK Running Chats', size: [340, 60], visible: false },
      'meeting-card': { title: 'WYK Meeting', size: [440, 72], visible: false },
    };
    for (const [label, w] of Object.entries(want)) {
      await app.switchTo(label);
      const title = await app.invoke('plugin:window|title');
      const scale = await app.invoke('plugin:window|scale_factor');
      const measured = async () => {
        const size = (await app.invoke('plugin:window|inner_size')).ok;
        return [size.width / scale.ok, size.height / scale.ok];
      };
      await waitFor(async () => String(await measured()) === String(w.size), { what: `${label} size` }).catch(() => {});
      const visible = await app.invoke('plugin:window|is_visible');
      assert.equal(title.ok, w.title, `${label} title`);
      assert.deepEqual(await measured(), w.size, `${label} size`);
      assert.equal(visible.ok, w.visible, `${label} visibility`);
      const mode = await app.driver.executeScript('return location.hash');
      assert.equal(mode, { main: '', 'quick-chat': '#/quick', 'chat-cards': '#/cards', 'meeting-card': '#/meeting-card' }[label]);
    }
  });

  it('answers the commands with their values and exact error texts', async () => {
    await app.switchTo('main');
    const cases = [
      ['get_platform', {}, { ok: 'linux' }],
      ['get_backend_url', {}, { ok: 'http://127.0.0.1:18741' }],
      ['GET_PLATFORM', {}, { err: 'Command GET_PLATFORM not found' }],
      ['get_platform ', {}, { err: 'Command get_platform  not found' }],
      ['generate_file_thumbnail', { path: '/tmp/x.png' },
        { err: 'invalid args `size` for command `generate_file_thumbnail`: command generate_file_thumbnail missing required key size' }],
      ['start_meeting_capture', { meetingId: 'm1', aecEnabled: 'yes' },
        { err: 'invalid args `aecEnabled` for command `start_meeting_capture`: invalid type: string "yes", expected a boolean' }],
      ['show_main_window', { conversationId: null }, { ok: null }],
      ['show_main_window', { conversationId: 5 },
        { err: 'invalid args `conversationId` for command `show_main_window`: invalid type: integer `5`, expected a string' }],
      ['generate_file_thumbnail', { path: '/tmp/x.png', size: -1 },
        { err: 'invalid args `size` for command `generate_file_thumbnail`: invalid value: integer `-1`, expected u32' }],
      ['set_suppress_blur_hide', { value: 'yes' },
        { err: 'invalid args `value` for command `set_suppress_blur_hide`: invalid type: string "yes", expected a boolean' }],
      ['set_suppress_blur_hide', { value: true }, { ok: null }],
    ];
    for (const [cmd, args, want] of cases) {
      assert.deepEqual(await app.invoke(cmd, args), want, cmd);
    }
    // the screen is the X11 root window as a PNG
    const shot = await app.invoke('capture_screen');
    assert.match(shot.ok ?? JSON.stringify(shot), /^iVBORw0KGgo[A-Za-z0-9+/]+=*$/);
    const token = await app.invoke('get_backend_token');
    assert.match(token.ok, /^[0-9a-f]{64}$/);
    assert.deepEqual(await app.invoke('get_backend_token'), token, 'the token stays the same');
    assert.match((await app.invoke('get_app_version')).ok, /^\d+\.\d+\.\d+/);
  });

  it('refuses framework commands outside the permission list', async () => {
    for (const label of ['main', 'quick-chat']) {
      await app.switchTo(label);
      for (const key of ['plugin:window|minimize', 'plugin:window|set_title', 'plugin:dialog|message', 'plugin:shell|execute', 'plugin:global-shortcut|register']) {
        assert.deepEqual(await app.invoke(key, {}), { err: `Command ${key} not allowed by ACL` }, `${label} ${key}`);
      }
    }
  });

  it("trims the web view's own menu to editing: none on the page, copy and paste in a field", async () => {
    await app.switchTo('main');
    await app.driver.executeScript(`const i = document.createElement('input'); i.id = 'e2e-field';
      i.style.cssText = 'position:fixed;left:40px;top:40px;width:200px;height:30px;z-index:99999';
      document.body.appendChild(i);`);
    const [wx, wy] = (await xdotool('getwindowgeometry', '--shell', await mainWindowId())).stdout
      .match(/^[XY]=(\d+)$/gm).map((l) => Number(l.slice(2)));
    // Right-clicks at a point of the page; answers whether a menu window came up (and closes it).
    const menuAt = async (x, y) => {
      await xdotool('mousemove', String(wx + x), String(wy + y));
      await sleep(200);
      const before = await mappedWindows();
      await xdotool('click', '3');
      const menu = await waitFor(async () => [...await mappedWindows()].some((w) => !before.has(w)), { timeout: 3000 })
        .catch(() => false);
      if (menu) {
        await xdotool('key', 'Escape');
        await waitFor(async () => (await mappedWindows()).size <= before.size, { what: 'the menu to close' });
      }
      return menu;
    };
    assert.equal(await menuAt(700, 800), false, 'no Back, Forward, Stop or Reload on the page');
    assert.equal(await menuAt(60, 55), true, 'Cut, Copy and Paste in a text field');
  });

  it('draws emoji in colour, not as missing-glyph boxes', async () => {
    await app.switchTo('main');
    const coloured = await app.driver.executeScript(`const c = document.createElement('canvas'); c.width = c.height = 64;
      const g = c.getContext('2d'); g.font = '48px sans-serif'; g.textBaseline = 'top'; g.fillStyle = '#000';
      g.fillText('\u{1F44B}\u{1F4C1}', 0, 0);
      const d = g.getImageData(0, 0, 64, 64).data; let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 40) n++;
      return n;`);
    assert.ok(coloured > 100, `${coloured} coloured pixels`);
  });

  it('delivers an emitted event to every window', async () => {
    const labels = ['main', 'quick-chat', 'chat-cards', 'meeting-card'];
    for (const label of labels) {
      await app.switchTo(label);
      await app.driver.executeScript(
        'window.__got = []; return window.__WYK__.listen("e2e-ping", (e) => window.__got.push(e.payload))');
    }
    await app.switchTo('chat-cards');
    assert.deepEqual(await app.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 1 } }), { ok: null });
    for (const label of labels) {
      await app.switchTo(label);
      const got = await waitFor(() => app.driver.executeScript('return window.__got.length ? window.__got : null'),
        { what: `event in ${label}` });
      assert.deepEqual(got, [{ n: 1 }]);
    }
  });

  // Last: the app is gone after it.
  it('closing the main window quits when no tray shows the app, and says so once', async () => {
    await app.switchTo('main');
    await app.driver.close();
    await waitFor(() => shellGone(app), { timeout: 20000, what: 'the shell to quit' });
    assert.match(app.driverErr(), /\[WYK tray\] no tray host: closing the main window quits\n/);
    assert.match(app.driverErr(), /reason=app-exit/);
    assert.ok(fs.existsSync(path.join(app.appDataDir, 'closing-quits-noted')), 'said once');
  });
});

describe('shell with its backend', () => {
  let app;
  // A French session whose own browser cannot start ($BROWSER), with a Chrome that records what it is given.
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-e2e-browser-'));
  const chromeLog = path.join(bin, 'chrome.log');
  fs.writeFileSync(path.join(bin, 'google-chrome'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${chromeLog}'\n`, { mode: 0o755 });
  before(async () => {
    await xdotool('key', 'shift');  // the server's keyboard follows the test device from now on (see desktop-services)
    app = await startApp({
      env: { WYK_TEST_HOOKS: '1', LANG: 'fr_FR.UTF-8', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', BROWSER: 'false', PATH: `${bin}:${process.env.PATH}` },
    });
  });
  after(async () => {
    await app?.stop();
    fs.rmSync(bin, { recursive: true, force: true });
  });

  it("main window's page reaches the stand-in with the token", async () => {
    await app.switchTo('main');
    const url = (await app.invoke('get_backend_url')).ok;
    const token = (await app.invoke('get_backend_token')).ok;
    const status = await waitFor(() => app.driver.executeScript(
      'return fetch(arguments[0] + "/health", { headers: { "X-WYK-Token": arguments[1] } }).then((r) => r.status, () => 0)',
      url, token), { timeout: 30000, what: 'backend /health' });
    assert.equal(status, 200);
    const bare = await app.driver.executeScript(
      'return window.__nativeFetch ? 0 : new Promise((res) => { const x = new XMLHttpRequest(); x.open("GET", arguments[0] + "/health"); x.onload = () => res(x.status); x.onerror = () => res(-1); x.send(); })', url);
    assert.equal(bare, 401, 'a request without the token is refused');
    const mode = await app.driver.executeScript('return document.body.dataset.windowMode || document.querySelector("[data-window-mode]")?.dataset.windowMode');
    assert.equal(mode, 'main');
  });

  it("speaks the session's language from the first screen, where its locale is not installed", async () => {
    await app.switchTo('main');
    await waitFor(() => app.driver.findElement(By.xpath("//button[normalize-space()='Se connecter avec Orvik']")),
      { timeout: 30000, what: 'the French sign-in screen' });
    assert.deepEqual(await app.driver.executeScript('return [navigator.language, document.documentElement.lang]'), ['fr-FR', 'fr']);
  });

  it('shows the sign-in address to copy when the browser does not start, and the chosen browser takes effect', async () => {
    await app.switchTo('main');
    const signIn = await app.driver.findElement(By.xpath("//button[normalize-space()='Se connecter avec Orvik']"));
    await signIn.click();
    const address = await waitFor(() => app.driver.findElement(By.css('[data-testid="sign-in-address"]')),
      { timeout: 20000, what: 'the address to open by hand' });
    const consent = await address.getText();
    assert.match(consent, /^http:\/\/127\.0\.0\.1:18741\/api\/orvik\/consent\?state=/);
    assert.ok(await app.driver.findElement(By.xpath("//button[normalize-space()=\"Copier l'adresse\"]")));
    // With Chrome chosen in the settings, trying again opens the new address in it.
    const call = await backend(app);
    await call('PATCH', '/settings', { default_browser: 'chrome' });
    await app.driver.findElement(By.css('[data-testid="sign-in-retry"]')).click();
    await waitFor(() => app.driver.findElement(By.css('[data-testid="sign-in-opening"]')), { what: 'the browser opening' });
    const opened = fs.readFileSync(chromeLog, 'utf8').trim().split('\n');
    assert.equal(opened.length, 1);
    assert.match(opened[0], /^http:\/\/127\.0\.0\.1:18741\/api\/orvik\/consent\?state=/);
    assert.notEqual(opened[0], consent, 'a new attempt');
    await call('PATCH', '/settings', { default_browser: null });
  });

  it('opens the main window at the root, and after sign-in on the chat page with its content', async () => {
    await app.switchTo('main');
    const where = () => app.driver.executeScript(`return {
      path: location.pathname,
      signIn: !!document.querySelector('[data-testid="sign-in-screen"]'),
      page: (document.querySelector('[data-testid="page-area"]')?.innerText || '').trim().length > 0,
    }`);
    const before = await waitFor(async () => { const w = await where(); return w.signIn && w; }, { timeout: 30000, what: 'sign-in screen' });
    assert.equal(before.path, '/');
    await signInWithHooks(app);
    // The page hears of the sign-in as it would from the completed sign-in flow.
    assert.deepEqual(await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null }), { ok: null });
    const after = await waitFor(async () => { const w = await where(); return w.page && w; },
      { timeout: 30000, what: 'the page area filled' });
    assert.equal(after.path, '/chat/');
  });

  it('keeps GL out of the shell, and its own start-up settings out of the processes it starts', async () => {
    const session = sessionProcesses(app.configHome).flatMap((pid) => {
      try {
        return [{ pid, comm: processName(pid), env: `\0${fs.readFileSync(`/proc/${pid}/environ`, 'utf8')}` }];
      } catch { return []; }
    });
    const shell = session.find((p) => p.comm === 'wyk');
    assert.ok(shell, 'the shell process');
    const maps = fs.readFileSync(`/proc/${shell.pid}/maps`, 'utf8');
    assert.doesNotMatch(maps, /swrast_dri|libLLVM/, 'no GL driver in the shell');
    const children = session.filter((p) => p.comm === 'WebKitWebProces' || p.comm === 'main');
    assert.ok(children.some((p) => p.comm === 'WebKitWebProces') && children.some((p) => p.comm === 'main'), 'web processes and the stand-in');
    for (const p of children) assert.doesNotMatch(p.env, /\0(GDK_GL|__EGL_VENDOR_LIBRARY_FILENAMES)=/, `${p.comm} ${p.pid} inherits the start-up settings`);
  });

  it('starts WebKit with its voices and LLVM loaded on first use, and they still speak and draw', async () => {
    const webkit = sessionProcesses(app.configHome).filter((pid) => /^(wyk|WebKitWebProces|WebKitNetworkPr)$/.test(processName(pid)));
    assert.deepEqual(new Set(webkit.map(processName)), new Set(['wyk', 'WebKitWebProces', 'WebKitNetworkPr']));
    const maps = (pid) => fs.readFileSync(`/proc/${pid}/maps`, 'utf8');
    const realVoice = /\/usr\/lib\/.*libflite_cmu_us_slt/;
    const realLlvm = /\/usr\/lib\/.*libLLVM/;
    for (const pid of webkit) {
      assert.match(maps(pid), /\/lib\/libflite_cmu_us_slt\.so\.1$/m, `${processName(pid)} has the voice stand-in`);
      assert.doesNotMatch(maps(pid), realVoice, `${processName(pid)} has not loaded the real voice yet`);
      assert.doesNotMatch(maps(pid), realLlvm, `${processName(pid)} has not loaded LLVM`);
      if (processName(pid) === 'WebKitWebProces') assert.match(maps(pid), /\/lib\/web\/libLLVM\S*$/m, 'the LLVM stand-in');
    }
    // The programs the shell starts get the environment as it was.
    const backend = sessionProcesses(app.configHome).find((pid) => processName(pid) === 'main');
    const lazyDir = path.join(path.dirname(fs.realpathSync(WYK_BIN)), 'lib');
    const web = webkit.find((pid) => processName(pid) === 'WebKitWebProces');
    assert.ok(fs.readFileSync(`/proc/${web}/environ`, 'utf8').includes(lazyDir), 'the web process has the stand-ins on its path');
    assert.ok(!fs.readFileSync(`/proc/${backend}/environ`, 'utf8').includes(lazyDir), 'the stand-in backend has not');

    await app.switchTo('main');
    const voices = await waitFor(async () => {
      const v = await app.driver.executeScript('return speechSynthesis.getVoices().map((v) => v.name)');
      return v.length ? v.sort() : null;
    }, { what: 'the voices' });
    assert.deepEqual(voices, ['awb', 'kal', 'rms', 'slt']);
    const spoken = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const u = new SpeechSynthesisUtterance('Hello there.');
      u.onend = () => done('ended'); u.onerror = (e) => done('error ' + e.error);
      speechSynthesis.speak(u);`);
    assert.equal(spoken, 'ended');
    const drawn = await app.driver.executeScript(`const c = document.createElement('canvas'); c.width = c.height = 8;
      const gl = c.getContext('webgl');
      gl.clearColor(1, 0.5, 0.25, 1); gl.clear(gl.COLOR_BUFFER_BIT);
      const px = new Uint8Array(4); gl.readPixels(4, 4, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      return Array.from(px);`);
    assert.deepEqual(drawn, [255, 128, 64, 255]);
    const loaded = (re) => webkit.filter((pid) => re.test(maps(pid))).map(processName);
    assert.deepEqual(loaded(realVoice), ['WebKitWebProces'], 'the real voice, in the page that speaks');
    assert.deepEqual(loaded(realLlvm), ['WebKitWebProces'], 'LLVM, in the page that draws');
  });

  it('resizes a window through the framework command', async () => {
    await app.switchTo('quick-chat');
    assert.deepEqual(await app.invoke('plugin:window|set_size', { value: { Logical: { width: 600, height: 70 } } }), { ok: null });
    const size = await waitFor(async () => {
      const s = (await app.invoke('plugin:window|inner_size')).ok;
      return s.width === 600 && s.height === 70 ? s : null;
    }, { what: 'new size' });
    assert.deepEqual(size, { width: 600, height: 70 });

    // A page cannot make it bigger than the work area of its monitor (this display: 1920 x 1080, no panels).
    const work = (await app.invoke('plugin:window|current_monitor')).ok.workArea.size;
    assert.deepEqual(await app.invoke('plugin:window|set_size', { value: { Logical: { width: 1e12, height: 1e12 } } }), { ok: null });
    const big = await waitFor(async () => {
      const s = (await app.invoke('plugin:window|inner_size')).ok;
      return s.width !== 600 ? s : null;
    }, { what: 'the larger size' });
    await sleep(300);
    const settled = (await app.invoke('plugin:window|inner_size')).ok;
    assert.ok(big.width <= work.width && big.height <= work.height, JSON.stringify({ big, work }));
    assert.ok(settled.width <= work.width && settled.height <= work.height, JSON.stringify({ settled, work }));
    await app.invoke('plugin:window|set_size', { value: { Logical: { width: 600, height: 70 } } });
  });

  it('grows and shrinks the fixed-size windows, shown, to each size asked for', async () => {
    const windows = [
      ['chat-cards', [340, 72], (width, height) => app.invoke('resize_chat_cards', { width, height })],
      ['meeting-card', [440, 72], (width, height) => app.invoke('plugin:window|set_size', { value: { Logical: { width, height } } })],
    ];
    // What the shell measures and what the page lays out in, as "W x H".
    const sizes = async () => {
      const w = (await app.invoke('plugin:window|inner_size')).ok;
      const p = await app.driver.executeScript('return [innerWidth, innerHeight]');
      return { window: `${w.width} x ${w.height}`, page: `${p[0]} x ${p[1]}` };
    };
    // Each ends back at its first size.
    for (const [label, home, resize] of windows) {
      await app.switchTo(label);
      assert.deepEqual(await app.invoke('plugin:window|show'), { ok: null });
      // A stop collapses the expanded recording card; the page then lays out at each size before the next.
      for (const [width, height] of [[440, 540], [340, 76], [500, 300], home]) {
        assert.deepEqual(await resize(width, height), { ok: null });
        const want = { window: `${width} x ${height}`, page: `${width} x ${height}` };
        await waitFor(async () => {
          const s = await sizes();
          return s.window === want.window && s.page === want.page;
        }, { what: `${label} at ${width} x ${height}` }).catch(async (e) => {
          throw new Error(`${e.message}: ${JSON.stringify(await sizes())}`);
        });
        await sleep(400);
        assert.deepEqual(await sizes(), want, `${label} stays at ${width} x ${height}`);
      }
      await app.invoke('plugin:window|hide');
    }
  });

  // Last: the app is gone after it.
  it('quits on Ctrl+Q', async () => {
    await app.switchTo('main');
    const main = await mainWindowId();
    await xdotool('windowfocus', '--sync', main);
    await xdotool('key', 'ctrl+q');
    await waitFor(() => shellGone(app), { timeout: 20000, what: 'the shell to quit' });
    assert.match(app.driverErr(), /reason=app-exit/);
    assert.doesNotMatch(app.driverErr(), /no tray host/, 'a quit, not a closed window');
  });
});
