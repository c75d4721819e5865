// The agent's senses and voice through the real shell: the camera (WebKit's mock camera) and the
// microphone reach the stand-in's sense sockets once the settings turn them on; with the test sound
// server's own microphone, a spoken sentence is dictated into the chat composer; a spoken answer streamed
// on /ws plays to its end in the web view, which tells the stand-in.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { goTo, startApp, waitFor } from './harness.mjs';
import {
  SENTENCE, STANDIN_CHAT_URL, TEST_MIC_LABEL, playIntoMic, signedIn, spokenFixture, startPulse, wordsHeard, wordsOf,
} from './voice-helpers.mjs';

describe('voice and media in the shell (WebKit\'s mock camera and microphone)', () => {
  let app, pulse;

  before(async () => {
    pulse = await startPulse();
    app = await startApp({ env: { ...pulse.env, WYK_MOCK_CAPTURE: '1', WYK_TEST_HOOKS: '1' } });
    await signedIn(app);
  });

  after(async () => {
    await app?.stop();
    await pulse?.stop();
  });

  it('lists the capture devices with their labels', async () => {
    const devices = await waitFor(() => app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      navigator.mediaDevices.getUserMedia({ audio: true, video: true })
        .then((s) => { s.getTracks().forEach((t) => t.stop()); return navigator.mediaDevices.enumerateDevices(); })
        .then((list) => done(list.map((d) => ({ kind: d.kind, label: d.label }))), (e) => done({ error: String(e) }));`), { what: 'devices' });
    assert.ok(Array.isArray(devices), JSON.stringify(devices));
    for (const kind of ['audioinput', 'videoinput']) {
      const found = devices.filter((d) => d.kind === kind);
      assert.ok(found.length > 0 && found.every((d) => d.label !== ''), `${kind}: ${JSON.stringify(devices)}`);
    }
  });

  it('camera and microphone always on: JPEG frames and 16 kHz PCM reach the stand-in', async () => {
    await app.api('PATCH', '/settings', { camera_mode: 'always_on', audio_mode: 'always_on' });
    const senses = await waitFor(async () => {
      const s = await app.api('GET', '/api/test/voice/senses');
      const audio = s.audio.find((a) => a.open && a.bytes >= 64000);
      const camera = s.camera.find((c) => c.open && c.frames >= 2);
      return audio && camera ? { audio, camera, all: s } : null;
    }, { timeout: 30000, what: 'audio and camera at the stand-in' });
    // 128-sample blocks of 16-bit samples, nothing odd; the mock microphone is not silent.
    assert.equal(senses.audio.bytes, senses.audio.messages * 256);
    assert.equal(senses.audio.odd_messages, 0);
    assert.ok(senses.audio.peak > 0, JSON.stringify(senses.audio));
    assert.deepEqual([senses.camera.width, senses.camera.height, senses.camera.refused], [640, 480, 0]);

    // About 32000 bytes a second, between two readings timed where they are taken (the count read while
    // waiting above is older than any clock read after it), over long enough that a late batch of blocks
    // under load weighs little.
    const bytesNow = async () => {
      const at = Date.now();
      const s = (await app.api('GET', '/api/test/voice/senses')).audio.find((a) => a.id === senses.audio.id);
      return { bytes: s.bytes, at: (at + Date.now()) / 2 };
    };
    const first = await bytesNow();
    await new Promise((r) => setTimeout(r, 5000));
    const later = await bytesNow();
    const rate = (later.bytes - first.bytes) / ((later.at - first.at) / 1000);
    assert.ok(rate > 24000 && rate < 40000, `bytes per second: ${rate}`);

    await app.api('PATCH', '/settings', { camera_mode: 'off', audio_mode: 'off' });
    await waitFor(async () => {
      const s = await app.api('GET', '/api/test/voice/senses');
      return s.audio.every((a) => !a.open) && s.camera.every((c) => !c.open);
    }, { what: 'senses closed' });
  });
});

describe('voice in the shell with the test sound server\'s microphone', () => {
  let app, pulse;

  before(async () => {
    pulse = await startPulse();
    app = await startApp({ env: { ...pulse.env, WYK_TEST_HOOKS: '1', TOLMAR_CHAT_URL: STANDIN_CHAT_URL } });
    await signedIn(app);
  });

  after(async () => {
    await app?.stop();
    await pulse?.stop();
  });

  it('a spoken sentence played into the microphone is dictated into the composer', async () => {
    const wav = await spokenFixture(pulse.dir);
    const input = await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="chat-input"]')))[0],
      { timeout: 30000, what: 'chat composer' });
    await input.sendKeys('Question:');
    // Counts the audio blocks the page sends, so the sentence starts once the microphone really streams.
    await app.driver.executeScript(`
      window.__blocks = 0;
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (d) { if (typeof d !== 'string') window.__blocks++; return send.call(this, d); };`);
    const button = await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="dictation-button"]')))[0],
      { timeout: 30000, what: 'dictation button' });
    await button.click();
    await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="dictation-overlay"]'))).length > 0,
      { what: 'dictation overlay' });
    // The microphone the dictation took is the sound server's, by its label.
    const label = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      navigator.mediaDevices.enumerateDevices().then((l) => done(l.filter((d) => d.kind === 'audioinput').map((d) => d.label)));`);
    assert.deepEqual(label, [TEST_MIC_LABEL]);

    // About two seconds of audio (blocks of 4096 samples at 48 kHz): the capture has settled by then.
    await waitFor(() => app.driver.executeScript('return window.__blocks >= 24'), { timeout: 30000, what: 'the microphone streaming' });
    await playIntoMic(pulse, wav);
    let last = '';
    const text = await waitFor(async () => {
      last = await input.getAttribute('value');
      return wordsHeard(last) * 2 >= wordsOf(SENTENCE).size ? last : null;
    }, { timeout: 60000, what: 'the dictated words in the composer' }).catch((e) => assert.fail(`${e.message}; heard: ${last}`));
    assert.match(text, /^Question: /);
    await app.driver.findElement(By.css('[data-testid="dictation-validate"]')).click();
    await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="dictation-overlay"]'))).length === 0,
      { what: 'overlay gone' });
    // What was dictated stays after the press (an interim guess read above may since have been revised by
    // the final text, so the words are checked again rather than the exact text).
    const kept = await input.getAttribute('value');
    assert.ok(kept.startsWith('Question: ') && wordsHeard(kept) * 2 >= wordsOf(SENTENCE).size, `validating kept: ${kept}`);
  });

  it('the dictation shortcut dictates into the focused field of a page without a message box (Settings)', async () => {
    const d = app.driver;
    const wav = await spokenFixture(pulse.dir);
    await goTo(app, '/settings/profile');
    const field = await waitFor(async () => (await d.findElements(By.css('form input:not([disabled])')))[0], { timeout: 30000, what: 'a profile field' });
    await field.click();
    await d.executeScript('arguments[0].select()', field);
    await field.sendKeys(Key.BACK_SPACE);
    await d.executeScript('window.__blocks = 0');
    // the global shortcut reaches every window as this event
    await d.executeScript("return window.__WYK__.emit('wyk:toggle-dictation', null)");
    await waitFor(() => d.executeScript('return window.__blocks >= 24'), { timeout: 30000, what: 'the microphone streaming' });
    await playIntoMic(pulse, wav);
    let last = '';
    await waitFor(async () => {
      last = await field.getAttribute('value');
      return wordsHeard(last) * 2 >= wordsOf(SENTENCE).size;
    }, { timeout: 60000, what: 'the dictated words in the field' }).catch((e) => assert.fail(`${e.message}; heard: ${last}`));
    await d.executeScript("return window.__WYK__.emit('wyk:toggle-dictation', null)");
    assert.ok(wordsHeard(await field.getAttribute('value')) * 2 >= wordsOf(SENTENCE).size);
    await goTo(app, '/chat/');
  });

  // The main window and the quick-chat bar both receive a streamed answer on their own sockets; only the
  // window the user last pressed or typed in plays it (the main window when none is on record), and only it
  // reports the end.
  it('a spoken answer plays to its end in one window and the stand-in hears about it', async () => {
    await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="chat-input"]'))).length > 0,
      { timeout: 30000, what: 'chat page' });
    await app.switchTo('quick-chat');
    await waitFor(async () => {
      await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
      return (await app.driver.findElements(By.css('[data-testid="quick-chat-input"]'))).length > 0;
    }, { timeout: 30000, interval: 500, what: 'the quick-chat bar signed in' });
    // In each window: the streams it played, the streams whose end it received, and the fallback timer's
    // reports (the whole clip must end through the element).
    const instrument = `
      window.__audio = { streams: 0, ended: [], fallbacks: 0 }; // streams: elements started
      const data = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data');
      Object.defineProperty(MessageEvent.prototype, 'data', { configurable: true, get() {
        const v = data.get.call(this);
        if (typeof v === 'string' && v.includes('audio_stream_end')) {
          try { const m = JSON.parse(v); if (m.type === 'audio_stream_end') { window.__audio.ended.push(m.stream_id); window.__audio.endAt = window.__audio.endAt ?? performance.now(); } } catch {}
        }
        return v;
      } });
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        window.__audio.streams++;
        this.addEventListener('playing', () => { window.__audio.playingAt = window.__audio.playingAt ?? performance.now(); }, { once: true });
        return play.call(this);
      };
      const warn = console.warn.bind(console);
      console.warn = (...a) => { if (String(a[0]).includes('Fallback timeout')) window.__audio.fallbacks++; warn(...a); };`;
    for (const label of ['quick-chat', 'main']) {
      await app.switchTo(label);
      await app.driver.executeScript(instrument);
    }
    const audio = async (label) => {
      await app.switchTo(label);
      return app.driver.executeScript('return window.__audio');
    };
    const ended = async () => (await app.api('GET', '/api/test/voice/senses')).playback_ended;

    // Nobody has pressed anything yet: the main window speaks.
    const before = await ended();
    // its chunks come as an answer being spoken would (the call returns once the last has gone): it starts
    // sounding before its end has arrived
    const t0 = Date.now();
    const first = await app.api('POST', '/api/test/voice/speak', { text: 'Your meeting with the design team starts in five minutes.', chunk_bytes: 2048, chunk_interval_ms: 300 });
    assert.ok(first.duration_ms > 1500 && first.chunks > 3, JSON.stringify(first));
    await waitFor(async () => (await ended()) > before, { timeout: 60000, what: 'audio_playback_ended' });
    const took = Date.now() - t0;
    assert.ok(took >= first.duration_ms - 500, `ended after ${took} ms of ${first.duration_ms}`);
    await waitFor(async () => (await audio('quick-chat')).ended.includes(first.stream_id), { what: 'the bar got the end' });
    assert.deepEqual([(await audio('main')).streams, (await audio('quick-chat')).streams], [1, 0]);
    const heard = await audio('main');
    assert.ok(heard.playingAt < heard.endAt, `playing at ${heard.playingAt} ms, the stream's end at ${heard.endAt} ms`);

    // A key in the bar: the next answer is the bar's.
    await app.switchTo('quick-chat');
    await app.driver.executeScript('window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }))');
    const second = await app.api('POST', '/api/test/voice/speak', { text: 'Here is the summary you asked for.' });
    await waitFor(async () => (await ended()) > before + 1, { timeout: 60000, what: 'the second audio_playback_ended' });
    await waitFor(async () => (await audio('main')).ended.includes(second.stream_id), { what: 'the main window got the end' });
    const [main, bar] = [await audio('main'), await audio('quick-chat')];
    assert.deepEqual([main.streams, bar.streams], [1, 1]);
    assert.deepEqual([main.fallbacks, bar.fallbacks], [0, 0]);
    assert.equal(await ended(), before + 2);
  });
});
