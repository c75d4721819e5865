// Global shortcut, second start with a sign-in link, and the tray (an XEmbed tray, then a StatusNotifierItem
// panel), against the real shell under X.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { WYK_BIN, collect, processName, seen, sessionProcesses, sleep, startApp, waitFor } from './harness.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args);
const TRAY_HOST = path.join(path.dirname(WYK_BIN), 'src', 'lib', 'desktop', 'wyk_tray_host');
const SNI_HOST = path.join(path.dirname(WYK_BIN), 'src', 'tray', 'wyk_sni_host');

// The X windows mapped now (menus included): xdotool answers with an exit status of 1 when there are none.
async function mappedWindows() {
  try {
    return new Set((await xdotool('search', '--onlyvisible', '--name', '')).stdout.split('\n').filter(Boolean));
  } catch {
    return new Set();
  }
}

async function visible(app, label) {
  await app.switchTo(label);
  return (await app.invoke('plugin:window|is_visible')).ok;
}

describe('desktop services', () => {
  let app;
  let trayHost;
  // WebKit's automation does not start with another XDG_DATA_HOME, so the entry goes to the user's own.
  const dataHome = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');

  before(async () => {
    // A system tray at a known place, so the icon can be clicked.
    trayHost = spawn(TRAY_HOST, ['1700', '1040'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    trayHost.stdout.on('data', (d) => { out += d; });
    await waitFor(() => out.includes('tray ready'), { what: 'tray host' });
    // The server's keyboard follows the device of the last key event. The first fake key switches it to
    // the test device and sends every client a new keyboard map, on which the app's key grabs are dropped
    // and made again; a shortcut pressed in that gap reaches no one. So switch it now, before the app
    // starts (the tray host keeps the server from resetting in between).
    await xdotool('key', 'shift');
    app = await startApp({ env: { WYK_SINGLE_INSTANCE: '1' } });
    app.trayOut = () => out;
  });
  let panel;
  after(async () => {
    await app?.stop();
    trayHost?.kill('SIGTERM');
    panel?.kill('SIGTERM');
  });

  it('toggles the quick-chat bar with the global shortcut', async () => {
    await app.switchTo('main');
    await collect(app, 'quick-chat:opened');
    assert.equal(await visible(app, 'quick-chat'), false);
    // The grab is in place once the app says so.
    await waitFor(() => app.driverErr().includes('[WYK] Global shortcut registered: CmdOrCtrl+Shift+KeyJ\n'),
      { what: 'the shortcut registered' });

    await xdotool('key', 'ctrl+shift+j');
    await waitFor(() => visible(app, 'quick-chat'), { what: 'quick-chat shown' });
    // Centred on the 1920 x 1080 screen, 15 % from the top.
    const pos = await app.invoke('plugin:window|outer_position');
    const size = await app.invoke('plugin:window|outer_size');
    assert.deepEqual(pos.ok, { x: Math.trunc((1920 - size.ok.width) / 2), y: 162 });
    await app.switchTo('main');
    await waitFor(async () => (await seen(app, 'quick-chat:opened')).length === 1, { what: 'quick-chat:opened' });

    await sleep(300);  // the bar takes the focus
    await xdotool('key', 'ctrl+shift+j');
    await waitFor(async () => !(await visible(app, 'quick-chat')), { what: 'quick-chat hidden' });
  });

  it('hands a second start\'s sign-in link to the running instance, which passes it to the pages', async () => {
    await app.switchTo('main');
    await collect(app, 'deep-link-auth-callback');
    const link = 'wyk://auth/callback?code=e2e-code&state=e2e-state';
    const second = await run(WYK_BIN, [link], {
      env: { ...process.env, XDG_CONFIG_HOME: app.configHome },
      timeout: 20000,
    });
    assert.equal(second.stdout, '');
    const got = await waitFor(async () => {
      const s = await seen(app, 'deep-link-auth-callback');
      return s.length ? s : null;
    }, { what: 'deep-link-auth-callback' });
    assert.deepEqual(got, [link]);
    // The sign-in code never reaches the log.
    assert.ok(!app.driverErr().includes('e2e-code'));
  });

  it('registers the wyk scheme for the user', async () => {
    const entry = fs.readFileSync(path.join(dataHome, 'applications', 'com.orvik.wyk.desktop'), 'utf8');
    assert.match(entry, /^MimeType=x-scheme-handler\/wyk;$/m);
    const { stdout } = await run('xdg-mime', ['query', 'default', 'x-scheme-handler/wyk'], {
      env: { ...process.env, XDG_CONFIG_HOME: app.configHome },
    });
    assert.equal(stdout.trim(), 'com.orvik.wyk.desktop');
  });

  it('runs a tray menu choice, and places the cards next to the tray icon', async () => {
    const icon = await waitFor(() => {
      const m = [...app.trayOut().matchAll(/^icon (\d+) (\d+) (\d+) (\d+)$/gm)].pop();
      return m && m.slice(1).map(Number);
    }, { what: 'tray icon docked' });
    const [ix, iy, iw, ih] = icon;
    await app.switchTo('main');
    await collect(app, 'quick-chat:opened');
    // Right click opens the menu: Running, Open WYK, Quick Chat are the enabled entries.
    await xdotool('mousemove', String(ix + Math.trunc(iw / 2)), String(iy + Math.trunc(ih / 2)));
    await sleep(300);  // the icon sees the pointer arrive before the press
    const opened = async () => (await seen(app, 'quick-chat:opened')).length === 1;
    // Keys sent before the menu is mapped and holds the keyboard go nowhere, or one short (to "Open WYK"), on a
    // busy machine: wait for the menu's window, and choose again after closing it if nothing came.
    for (let attempt = 1; ; attempt++) {
      const before = await mappedWindows();
      await xdotool('click', '3');
      await waitFor(async () => [...await mappedWindows()].some((w) => !before.has(w)), { what: 'the tray menu' });
      await sleep(300);
      await xdotool('key', 'Down', 'Down', 'Down', 'Return');
      try {
        await waitFor(opened, { timeout: 5000, what: 'quick-chat:opened from the tray' });
        break;
      } catch (e) {
        if (attempt === 3) throw e;
        await xdotool('key', 'Escape');
        await sleep(300);
      }
    }
    assert.equal(await visible(app, 'quick-chat'), true);
    await app.invoke('hide_quick_chat');

    // The icon sits in the lower half, so the cards column opens just above it, centred on it.
    await app.switchTo('chat-cards');
    assert.deepEqual(await app.invoke('show_chat_cards'), { ok: null });
    const pos = (await app.invoke('plugin:window|outer_position')).ok;
    const size = (await app.invoke('plugin:window|outer_size')).ok;
    assert.deepEqual(pos, {
      x: ix + Math.trunc(iw / 2) - Math.trunc(size.width / 2),
      y: iy - size.height - 4,
    }, `icon ${icon}`);
    await app.invoke('hide_chat_cards');
  });

  // Last: it ends with the tray's Quit.
  it('shows the tray as a StatusNotifierItem once a panel offers one: its menu, its click, and Quit', async () => {
    // A panel on the session bus, as KDE's or GNOME's AppIndicator extension offers.
    panel = spawn(SNI_HOST, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    panel.stdout.on('data', (d) => { out += d; });
    const ask = async (command) => {
      const from = out.length;
      panel.stdin.write(`${command}\n`);
      await waitFor(() => out.slice(from).includes('done\n'), { what: `the panel's answer to ${command}` });
      return out.slice(from);
    };
    await waitFor(() => /^registered org\.kde\.StatusNotifierItem-\d+-\d+$/m.test(out), { what: 'the item registered' });
    await waitFor(() => app.driverErr().includes('[WYK tray] icon shown as a StatusNotifierItem\n'), { what: 'the XEmbed icon set aside' });
    assert.match(await ask('props'), /prop Id wyk-main\nprop Title WYK\nprop Status Active\nprop ItemIsMenu false\nprop IconPixmap 44x44\n/);
    await waitFor(async () => (await ask('tooltip')).startsWith('tooltip WYK — idle\n'), { what: 'the first status applied' });
    const menu = [...(await ask('menu')).matchAll(/^item (\d+) ([01]) (\d) (.*)$/gm)].map(([, id, on, depth, label]) => ({ id, on, depth, label }));
    assert.deepEqual(menu.map((m) => `${m.depth}${m.on} ${m.label}`), [
      '10 WYK', '11 -', '11 Running (0)', '20 Nothing running', '10 Stop all scripts', '11 -', '11 Open WYK', '11 Quick Chat', '11 -', '11 Quit WYK',
    ]);
    const idOf = (label) => menu.find((m) => m.label === label).id;

    // With a tray to come back through, closing the main window leaves the app running; the icon's click and
    // "Open WYK" bring it back.
    await app.switchTo('main');
    await app.driver.close();
    await sleep(1000);
    assert.ok(sessionProcesses(app.configHome).some((pid) => processName(pid) === 'wyk'), 'still running');
    await ask('activate');
    await app.switchTo('main');
    assert.equal((await app.invoke('plugin:window|is_visible')).ok, true);
    await collect(app, 'quick-chat:opened');
    await ask(`click ${idOf('Quick Chat')}`);
    await waitFor(async () => (await seen(app, 'quick-chat:opened')).length === 1, { what: 'the bar opened from the panel' });

    await ask(`click ${idOf('Quit WYK')}`);
    await waitFor(() => !sessionProcesses(app.configHome).some((pid) => processName(pid) === 'wyk'), { timeout: 20000, what: 'the app to quit' });
    await waitFor(() => /^gone org\.kde\.StatusNotifierItem-/m.test(out), { what: 'the item gone from the bus' });
  });
});
