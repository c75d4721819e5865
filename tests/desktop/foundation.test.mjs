import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { WYK_BIN, processName, sessionProcesses, signInWithHooks, sleep, startApp, waitFor } from './harness.mjs';

describe('shell foundation', () => {
  let app;
  before(async () => { app = await startApp(); });
  after(async () => { await app?.stop(); });

  it('creates the four windows with their labels, titles, sizes and visibility', async () => {
    // The cards window is made at 340 x 72; once drawn, its page sizes it to one card row.
    const want = {
      main: { title: '', size: [1400, 900], visible: true },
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
      ['capture_screen', {}, { err: 'screen capture is only supported on macOS' }],
    ];
    for (const [cmd, args, want] of cases) {
      assert.deepEqual(await app.invoke(cmd, args), want, cmd);
    }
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
});

describe('shell with its backend', () => {
  let app;
  before(async () => { app = await startApp({ env: { WYK_TEST_HOOKS: '1' } }); });
  after(async () => { await app?.stop(); });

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
});
