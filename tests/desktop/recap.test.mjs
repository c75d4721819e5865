// A meeting recorded through the real shell: the recap page starts the capture, a spoken sentence is played
// into the headless sound server's microphone, the live captions show it, Stop uploads, and the processed
// recap's stored transcript holds the words (checked loosely: the recogniser may miss a few).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { startApp, waitFor } from './harness.mjs';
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
    await d.executeScript(`history.pushState(null, '', '/recap/' + encodeURIComponent(arguments[0])); dispatchEvent(new PopStateEvent('popstate'));`, recap.id);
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
});
