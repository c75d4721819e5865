// A meeting recorded through the real shell: the recap page starts the capture, a spoken sentence is played
// into the headless sound server's microphone, the live captions show it, Stop uploads, and the processed
// recap's stored transcript holds the words (checked loosely: the recogniser may miss a few). The same from a
// note page's recording bar, stopped there.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { goTo, startApp, waitFor } from './harness.mjs';
import { SENTENCE, spokenFixture, startPulse, wordsHeard as heard, wordsOf } from './voice-helpers.mjs';

const run = promisify(execFile);
// At least half the sentence's words.
const HALF = Math.ceil(wordsOf(SENTENCE).size / 2);

describe('a meeting recorded through the shell', () => {
  let app, pulse, api;
  before(async () => {
    pulse = await startPulse();
    app = await startApp({ env: { ...pulse.env, WYK_TEST_HOOKS: '1' } });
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
      return r.synthesis ? r : null;
    }, { timeout: 120000, interval: 500, what: 'processed recap' });
    assert.equal(done.status?.status, 'completed', JSON.stringify(done.status));
    const segments = await api('GET', `/api/recap/${recap.id}/transcript`);
    storedText = segments.map((s) => s.content).join(' ');
    assert.ok(segments.some((s) => s.speaker.toLowerCase() === 'me' && s.content.trim()), JSON.stringify(segments.slice(0, 3)));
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
      return r.synthesis ? r : null;
    }, { timeout: 120000, interval: 500, what: 'processed recap' });
    assert.equal(done.status?.status, 'completed', JSON.stringify(done.status));
    assert.match(done.notes ?? done.synthesis, /### NOTE 1\nship on friday/);
    assert.equal((await app.invoke('capture_status')).ok?.recording, false);
    const segments = await api('GET', `/api/recap/${recapId}/transcript`);
    const text = segments.map((s) => s.content).join(' ');
    assert.ok(heard(text) >= HALF, `stored transcript: ${text}`);
  });
});
