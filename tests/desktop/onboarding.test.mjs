// Onboarding through the real shell from a fresh profile: signed in, the flow runs step by step (three dots on
// Linux), discovery after consent, the review saved as the profile text, the workspace chosen in the GTK
// folder dialog, the security step's settings written; after a restart the flow is not shown again. In French,
// the narration is asked in French and plays through the test sound server.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By, Key, until } from 'selenium-webdriver';
import { backend, chooseFolderInDialog, startApp, waitFor } from './harness.mjs';
import { startPulse } from './voice-helpers.mjs';

const run = promisify(execFile);
const byText = (text) => By.xpath(`//*[normalize-space()=${JSON.stringify(text)}]`);
const button = (text) => By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`);
const find = (app, by, what, timeout = 30000) =>
  waitFor(async () => (await app.driver.findElements(by))[0] ?? null, { timeout, what });
// Steps slide in and out: wait until only the shown step offers the button, then press it where it is now.
// A button drawn anew between the finding and the press is found again.
const click = async (app, text, timeout = 30000) => {
  await waitFor(async () => {
    const found = await app.driver.findElements(button(text));
    if (found.length !== 1) return null;
    try {
      await app.driver.executeScript('arguments[0].click()', found[0]);
      return true;
    } catch (error) {
      if (error.name === 'StaleElementReferenceError') return null;
      throw error;
    }
  }, { timeout, what: `the "${text}" button` });
};
// Signs the fresh profile in on the app's stand-in (no second factor) and tells the page.
const signIn = async (app, call) => {
  await call('POST', '/api/test/orvik/mfa', { code: null });
  await call('POST', '/api/test/orvik/session', { email: 'ada@example.com' });
  await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
};

describe('onboarding in the shell', () => {
  let app;
  after(async () => { await app?.stop(); });

  it('runs from a fresh profile to the chat page, and a restart does not show it again', async () => {
    // The server's keyboard follows the last key event's device; switch it before the dialog is typed into.
    await run('xdotool', ['key', 'shift']);
    app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
    const call = await backend(app);
    assert.equal((await call('GET', '/settings')).onboarding_complete ?? false, false, 'a fresh profile is not onboarded');
    await signIn(app, call);

    await click(app, 'Begin');
    await find(app, byText('May I look around?'), 'the consent step');
    const dots = await app.driver.executeScript(
      "return document.querySelectorAll('[data-testid=\"step-indicator\"] > span').length");
    assert.equal(dots, 3, 'three steps on Linux');
    await click(app, 'Look around');
    // The rows come in, the narration plays or is skipped, then the review.
    await find(app, button('Looks good'), 'the review', 90000);
    const lines = await app.driver.findElements(By.css('[data-testid="found-line"]'));
    assert.ok(lines.length > 0, 'discovery found something to show');
    // The name found on the machine is offered; the user writes their own over it.
    const name = await find(app, By.css('input[placeholder="Your name"]'), 'the name field');
    await name.sendKeys(Key.END);
    for (let i = (await name.getAttribute('value')).length; i > 0; i--) await name.sendKeys(Key.BACK_SPACE);
    await name.sendKeys('Ada Tester');
    await waitFor(async () => (await name.getAttribute('value')) === 'Ada Tester', { what: 'the name typed' });
    await click(app, 'Looks good');

    await find(app, byText('Choose your workspace'), 'the workspace step');
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-onboarding-'));
    await click(app, 'Choose Folder');
    await chooseFolderInDialog(folder);
    let shown = '';
    await waitFor(async () => (shown = await app.driver.executeScript("return document.querySelector('[data-testid=\"workspace-path\"]')?.textContent ?? ''")) === folder,
      { what: 'the chosen folder shown' }).catch((e) => { throw new Error(`${e.message} (shows "${shown}", chose "${folder}")`); });
    await click(app, 'Continue');

    await find(app, byText('File access'), 'the security step');
    await click(app, 'Continue');
    await find(app, By.css('[data-testid="app-shell"]'), 'the main layout', 60000);

    const settings = await call('GET', '/settings');
    assert.equal(settings.onboarding_complete, true);
    assert.equal(settings.workspace_dir, folder);
    const { content } = await call('GET', '/memory/my_human');
    assert.match(content, /\*\*First name\*\* : Ada Tester/);

    // A restart with the same profile opens on the app, not the flow.
    const configHome = app.configHome;
    await app.stop();
    app = await startApp({ env: { WYK_TEST_HOOKS: '1', XDG_CONFIG_HOME: configHome } });
    await find(app, By.css('[data-testid="app-shell"]'), 'the main layout after the restart', 60000);
    assert.equal((await app.driver.findElements(button('Begin'))).length, 0, 'the flow is not shown again');
  });

  it('declining the look around still leads to the review, and the name typed there greets the user', async () => {
    const call = await backend(app);
    await call('PATCH', '/api/orvik/profile', { first_name: null, last_name: null });
    await call('PATCH', '/settings', { onboarding_complete: false });
    // the old page's buttons stay until the reload has replaced it
    const page = await app.driver.findElement(By.css('html'));
    await app.driver.executeScript('window.location.reload()');
    await app.driver.wait(until.stalenessOf(page), 30000);
    await click(app, 'Begin');
    await find(app, byText('May I look around?'), 'the consent step');
    await click(app, 'Skip');
    await find(app, byText('Tell me about yourself'), 'the review without discovery');
    const name = await find(app, By.css('input[placeholder="Your name"]'), 'the name field');
    await name.sendKeys('Grace Hopper');
    await waitFor(async () => (await name.getAttribute('value')) === 'Grace Hopper', { what: 'the name typed' });
    await click(app, 'Looks good');
    await find(app, byText('Choose your workspace'), 'the workspace step');
    await click(app, 'Skip');
    await find(app, byText('File access'), 'the security step');
    await click(app, 'Skip');
    await find(app, By.css('[data-testid="app-shell"]'), 'the main layout', 60000);
    let greeting = '';
    await waitFor(async () => (greeting = await app.driver.executeScript(
      "return document.querySelector('[data-testid=\"chat-welcome-greeting\"]')?.textContent ?? ''")).endsWith(', Grace'),
    { what: 'the greeting by the name typed' }).catch((e) => { throw new Error(`${e.message} (shows "${greeting}")`); });
    const { content } = await call('GET', '/memory/my_human');
    assert.match(content, /\*\*First name\*\* : Grace Hopper/);
  });
});

describe('onboarding in French in the shell', () => {
  let app, pulse, recorder;
  after(async () => {
    recorder?.kill();
    await app?.stop();
    await pulse?.stop();
  });

  it('the narration is spoken in French and plays through the sound server', async () => {
    pulse = await startPulse();
    app = await startApp({ env: { ...pulse.env, WYK_TEST_HOOKS: '1' } });
    const call = await backend(app);
    await call('PATCH', '/settings', { language: 'fr' });
    await signIn(app, call);
    await app.driver.executeScript('window.location.reload()');
    await click(app, 'Commencer');
    await find(app, byText('Je peux jeter un œil ?'), 'the consent step');

    // What the page asks of the stand-in and what it answers; whether the clip plays to its end.
    await app.driver.executeScript(`
      window.__narration = { asked: [], ended: 0 };
      const fetch0 = window.fetch;
      window.fetch = async (input, init) => {
        const res = await fetch0(input, init);
        if (String(input?.url ?? input).includes('/api/tts/speak')) {
          const answer = await res.clone().json().catch(() => null);
          window.__narration.asked.push({ body: JSON.parse(init?.body ?? 'null'), success: answer?.success === true, duration_ms: answer?.duration_ms ?? 0, error: answer?.error ?? null });
        }
        return res;
      };
      // one listener per element: a player may call play() again on the same clip (a resume), which is one clip
      const play = HTMLMediaElement.prototype.play;
      const watched = new WeakSet();
      HTMLMediaElement.prototype.play = function () {
        if (!watched.has(this)) {
          watched.add(this);
          this.addEventListener('ended', () => { window.__narration.ended++; });
        }
        return play.call(this);
      };`);
    // What the computer plays: the speakers' monitor, 16 kHz mono.
    const chunks = [];
    recorder = spawn('parec', ['--device=wyk_speakers.monitor', '--format=s16le', '--rate=16000', '--channels=1', '--raw'],
      { env: { ...process.env, ...pulse.env }, stdio: ['ignore', 'pipe', 'ignore'] });
    recorder.stdout.on('data', (d) => chunks.push(d));

    await click(app, 'Regarde');
    await find(app, button("C'est bon"), 'the review', 90000);
    // The review follows the clip's length; its end event may come a moment later.
    const narration = await waitFor(async () => {
      const n = await app.driver.executeScript('return window.__narration');
      return n.ended > 0 || n.asked.some((a) => !a.success) ? n : null;
    }, { timeout: 15000, what: 'the narration played to its end' }).catch(() => app.driver.executeScript('return window.__narration'));
    await new Promise((r) => setTimeout(r, 500));
    recorder.kill();
    recorder = null;

    assert.equal(narration.asked.length, 1, JSON.stringify(narration));
    const [asked] = narration.asked;
    assert.equal(asked.body.language, 'fr');
    assert.match(asked.body.text, /Je vois|Tu es sur|J'ai trouvé|Tu as/, asked.body.text);
    assert.ok(asked.success && asked.duration_ms > 500, `the stand-in spoke: ${JSON.stringify(asked)}`);
    assert.ok(narration.ended >= 1, 'the clip played to its end');

    // Sounding 20 ms blocks on the speakers: at least half the clip's length reached the sound server.
    const pcm = Buffer.concat(chunks);
    let sounding = 0;
    for (let at = 0; at + 640 <= pcm.length; at += 640) {
      let sum = 0;
      for (let i = at; i < at + 640; i += 2) sum += pcm.readInt16LE(i) ** 2;
      if (Math.sqrt(sum / 320) > 300) sounding++;
    }
    assert.ok(sounding * 20 >= asked.duration_ms / 2, `${sounding * 20} ms sounding of a ${asked.duration_ms} ms clip`);
  });
});
