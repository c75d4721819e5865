// A meeting recorded through the real shell: the recap page starts the capture, the cards window shows the live
// recording card, a spoken sentence is played into the headless sound server's microphone, the live captions
// show it, Stop uploads, and the processed recap's stored transcript holds the words (checked loosely: the
// recogniser may miss a few); the recording is the user's only and the raw stream copies go. The same from a
// note page's recording bar, stopped there. Last, the app killed in the middle of a recording: at the next
// start the recording is processed by itself, with no meeting "starting" that was never planned.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { goTo, processName, sessionProcesses, startApp, waitFor } from './harness.mjs';
import { SENTENCE, spokenFixture, startPulse, wordsHeard as heard, wordsOf } from './voice-helpers.mjs';

const run = promisify(execFile);
// At least half the sentence's words.
const HALF = Math.ceil(wordsOf(SENTENCE).size / 2);
// A recap whose processing ended: failed at a step, or done with its last step. Its synthesis is written a moment before
// it is said to be done (the raw streams go in between), so the synthesis alone does not mean the end.
const processed = (r) => (r.status?.status === 'failed' || (r.status?.status === 'completed' && r.status?.step === 'synthesis') ? r : null);

// The cards window shows the recording's live card: the elapsed time moving and Stop.
async function liveCard(app) {
  await app.switchTo('chat-cards');
  const d = app.driver;
  try {
    await waitFor(() => d.executeScript('return document.visibilityState === "visible"'), { timeout: 15000, what: 'the cards window shown' });
    const elapsed = await waitFor(async () => (await d.findElements(By.css('[data-testid="recap-card"][data-phase="recording"] [data-testid="recap-card-elapsed"]')))[0],
      { timeout: 15000, what: 'the live recording card' });
    await waitFor(async () => /^0:0[2-9]|^0:[1-5]\d/.test(await elapsed.getText()), { timeout: 15000, what: 'the card\'s elapsed time moving' });
    assert.ok((await d.findElements(By.css('[data-testid="recap-card"] button[title="Stop recording"]'))).length > 0, 'Stop on the card');
  } finally {
    await app.switchTo('main');
  }
}

// The files of a folder and their modes, as `ls -l` would list them.
const modes = (dir) => fs.readdirSync(dir).map((f) => [f, (fs.statSync(path.join(dir, f)).mode & 0o777).toString(8)]);

describe('a meeting recorded through the shell', () => {
  let app, pulse, api;
  const startTheApp = async (env = {}) => {
    app = await startApp({ env: { ...pulse.env, WYK_TEST_HOOKS: '1', ...env } });
    const url = (await app.invoke('get_backend_url')).ok;
    const token = (await app.invoke('get_backend_token')).ok;
    api = async (method, p, body) => {
      const res = await fetch(url + p, {
        method,
        headers: { 'X-WYK-Token': token, ...(body ? { 'Content-Type': 'application/json' } : {}) },
        body: body ? JSON.stringify(body) : undefined,
      });
      const text = await res.text();
      assert.ok(res.ok, `${method} ${p}: ${res.status} ${text}`);
      return text ? JSON.parse(text) : null;
    };
    await waitFor(async () => (await fetch(`${url}/health`, { headers: { 'X-WYK-Token': token } })).ok, { timeout: 30000, what: 'backend' });
  };
  before(async () => {
    pulse = await startPulse();
    await startTheApp();
    await api('POST', '/api/test/orvik/session', { email: 'ada@example.com' });
    await api('PATCH', '/settings', { onboarding_complete: true, language: 'en' });
    await app.driver.executeScript('window.location.reload()');
    await app.switchTo('main');
  });
  after(async () => {
    await app?.stop();
    await pulse?.stop();
  });

  let storedText = '';
  it('captions the spoken sentence live, and the processed recap keeps a transcript of it', async () => {
    const d = app.driver;
    const recap = await api('POST', '/api/recap/create', { type: 'wyk-live', title: 'Desktop recording' });
    await waitFor(() => d.executeScript('return !!document.querySelector(\'[data-testid="chat-input"], main\')'), { timeout: 30000, what: 'main page' });
    await goTo(app, '/recap/' + encodeURIComponent(recap.id));
    const start = await waitFor(async () => (await d.findElements(By.css('[aria-label="Start recording"]')))[0], { timeout: 30000, what: 'record button' });
    await start.click();
    await waitFor(async () => (await d.findElements(By.css('[data-testid="recording-chip"]'))).length > 0, { timeout: 20000, what: 'recording chip' });
    const status = await app.invoke('capture_status');
    assert.equal(status.ok?.meeting_id, recap.id, JSON.stringify(status));
    await liveCard(app);
    // a recording is no meeting about to start
    assert.deepEqual((await api('GET', '/api/recap/starting-soon')).items, []);

    const wav = await spokenFixture(pulse.dir);
    await (await d.findElement(By.css('[aria-label="Toggle live transcript"]'))).click();
    // Played until the live captions show most of its words (the first play may land before the stream settles).
    let live = '';
    for (let i = 0; i < 4 && heard(live) < HALF; i++) {
      await run('paplay', ['--device=wyk_mic', wav], { env: { ...process.env, ...pulse.env } });
      try {
        await waitFor(async () => {
          live = await d.executeScript('return document.querySelector(\'[data-testid="transcript-panel"]\')?.textContent ?? ""');
          return heard(live) >= HALF;
        }, { timeout: 8000, what: 'live captions' });
      } catch { /* played again */ }
    }
    assert.ok(heard(live) >= HALF, `live captions: ${live}`);

    await (await d.findElement(By.css('[aria-label="Stop recording"]'))).click();
    // Processing ends with a synthesis; the page then shows it and the stored transcript.
    const done = await waitFor(async () => {
      const r = await api('GET', `/api/recap/${recap.id}`);
      return processed(r);
    }, { timeout: 120000, interval: 500, what: 'processed recap' });
    assert.equal(done.status?.status, 'completed', JSON.stringify(done.status));
    const segments = await api('GET', `/api/recap/${recap.id}/transcript`);
    storedText = segments.map((s) => s.content).join(' ');
    assert.ok(segments.some((s) => s.speaker.toLowerCase() === 'me' && s.content.trim()), JSON.stringify(segments.slice(0, 3)));

    // the recording and its folder are the user's only; the raw stream copies went with the recap stored
    const recordings = path.join(app.appDataDir, 'recordings');
    assert.equal((fs.statSync(recordings).mode & 0o777).toString(8), '700');
    assert.deepEqual(modes(recordings), [[`${recap.id}.wav`, '600']]);
    const streams = (await run('find', [app.appDataDir, '-path', `*recap-streams/${recap.id}*`])).stdout.trim();
    assert.equal(streams, '', 'raw stream copies left');
  });

  it('the stored transcript holds the spoken words', () => {
    assert.ok(heard(storedText) >= HALF, `stored transcript: ${storedText}`);
  });

  it('records from a note page and stops there: the recap keeps the meeting notes and the spoken words', async () => {
    const d = app.driver;
    const note = await api('POST', '/api/notes/create', { title: 'Standup notes', body: '' });
    await goTo(app, '/notes/' + encodeURIComponent(note.id));
    const barButton = (text) => d.findElements(By.xpath(`//*[@data-testid="note-recording-bar"]//button[normalize-space(.)="${text}"]`));
    const record = await waitFor(async () => (await barButton('Record'))[0], { timeout: 30000, what: 'Record on the note page' });
    await record.click();
    const time = await waitFor(async () => (await d.findElements(By.css('[data-testid="note-recording-time"]')))[0], { timeout: 20000, what: 'elapsed time' });
    const status = await app.invoke('capture_status');
    const recapId = status.ok?.meeting_id;
    assert.ok(status.ok?.recording && recapId, JSON.stringify(status));
    // the elapsed time runs
    await waitFor(async () => /^00:0[2-9]|^00:[1-5]/.test(await time.getText()), { timeout: 15000, what: 'elapsed time moving' });
    await liveCard(app);

    // the sentence, twice, into the microphone; then a meeting note
    const wav = await spokenFixture(pulse.dir);
    for (let i = 0; i < 2; i++) await run('paplay', ['--device=wyk_mic', wav], { env: { ...process.env, ...pulse.env } });
    await (await waitFor(async () => (await barButton('Notes'))[0], { what: 'Notes toggle' })).click();
    const first = await waitFor(async () => (await d.findElements(By.css('[data-testid="meeting-notes"] textarea')))[0], { what: 'meeting notes' });
    await first.sendKeys('ship on friday');

    await (await barButton('Stop'))[0].click();
    // the page moves to the recap, which is processed with the notes typed and a transcript of the words
    await waitFor(async () => (await d.getCurrentUrl()).endsWith(`/recap/${recapId}`), { timeout: 20000, what: 'recap page' });
    const done = await waitFor(async () => {
      const r = await api('GET', `/api/recap/${recapId}`);
      return processed(r);
    }, { timeout: 120000, interval: 500, what: 'processed recap' });
    assert.equal(done.status?.status, 'completed', JSON.stringify(done.status));
    assert.match(done.notes ?? done.synthesis, /### NOTE 1\nship on friday/);
    assert.equal((await app.invoke('capture_status')).ok?.recording, false);
    const segments = await api('GET', `/api/recap/${recapId}/transcript`);
    const text = segments.map((s) => s.content).join(' ');
    assert.ok(heard(text) >= HALF, `stored transcript: ${text}`);
  });

  it('a recording cut off by a crash is processed by itself at the next start, and no meeting is said to be starting', async () => {
    const d = app.driver;
    const recap = await api('POST', '/api/recap/create', { type: 'wyk-live', title: 'Cut off' });
    await goTo(app, '/recap/' + encodeURIComponent(recap.id));
    await (await waitFor(async () => (await d.findElements(By.css('[aria-label="Start recording"]')))[0], { timeout: 30000, what: 'record button' })).click();
    await waitFor(async () => (await d.findElements(By.css('[data-testid="recording-chip"]'))).length > 0, { timeout: 20000, what: 'recording chip' });
    // the sentence twice, the second time well after the page's last autosave of its captions
    const wav = await spokenFixture(pulse.dir);
    for (let i = 0; i < 2; i++) await run('paplay', ['--device=wyk_mic', wav], { env: { ...process.env, ...pulse.env } });
    await waitFor(async () => (await api('GET', `/api/recap/${recap.id}`)).start, { what: 'the start stamped' });

    // the shell dies at once (its backend goes with it); the same profile starts again
    const shell = sessionProcesses(app.configHome).filter((pid) => processName(pid) === 'wyk');
    assert.ok(shell.length > 0, 'the shell process');
    for (const pid of shell) process.kill(pid, 'SIGKILL');
    await app.stop();
    await startTheApp({ XDG_CONFIG_HOME: app.configHome });

    const done = await waitFor(async () => {
      const r = await api('GET', `/api/recap/${recap.id}`);
      return processed(r);
    }, { timeout: 120000, interval: 500, what: 'the cut-off recording processed' });
    assert.equal(done.status?.status, 'completed', JSON.stringify(done.status));
    // the whole recording: both times the sentence was said
    const segments = await api('GET', `/api/recap/${recap.id}/transcript`);
    const said = segments.filter((s) => s.speaker === 'Me').flatMap((s) => s.content.toLowerCase().match(/[a-z']+/g) ?? []);
    assert.ok(said.filter((w) => wordsOf(SENTENCE).has(w)).length >= 2 * HALF, JSON.stringify(segments));
    assert.deepEqual((await api('GET', '/api/recap/starting-soon')).items, []);
    await goTo(app, '/recap');
    await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="date-chip"]'))).length > 0, { timeout: 30000, what: 'the recap list' });
    assert.ok(!(await app.driver.findElement(By.css('body')).getText()).includes('Upcoming today'));
  });
});
