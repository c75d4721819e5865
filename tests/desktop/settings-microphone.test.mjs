// The microphone choice in the real shell: the settings list the test sound server's microphone by its
// label, a choice is saved, and a microphone plugged in while the page is open shows up.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { goTo, startApp, waitFor } from './harness.mjs';
import { TEST_MIC_LABEL, signedIn, startPulse } from './voice-helpers.mjs';

const run = promisify(execFile);

const labels = async (app) => {
  const buttons = await app.driver.findElements(By.css('[data-testid="mic-device"]'));
  return Promise.all(buttons.map((b) => b.getAttribute('title')));
};

describe('microphone settings in the shell', () => {
  let app, pulse;

  before(async () => {
    pulse = await startPulse();
    app = await startApp({ env: { ...pulse.env, WYK_TEST_HOOKS: '1' } });
    await signedIn(app);
  });

  after(async () => {
    await app?.stop();
    await pulse?.stop();
  });

  it('lists the sound server\'s microphone by label, saves the choice and hears a plugged-in one', async () => {
    await goTo(app, '/settings/security/');
    // Names are shown once the page may use the microphone; the user grants that from the page.
    const ask = await waitFor(async () => (await app.driver.findElements(
      By.xpath('//button[normalize-space()="Request microphone access"]')))[0], { timeout: 30000, what: 'the request button' });
    await ask.click();
    await waitFor(async () => (await labels(app)).includes(TEST_MIC_LABEL), { timeout: 30000, what: 'the test microphone' });
    assert.deepEqual(await labels(app), [TEST_MIC_LABEL]);

    const [mic] = await app.driver.findElements(By.css('[data-testid="mic-device"]'));
    await mic.click();
    const saved = await waitFor(async () => {
      const s = await app.api('GET', '/settings');
      return s.mic_device_label === TEST_MIC_LABEL ? s : null;
    }, { what: 'the saved microphone' });
    assert.ok(saved.mic_device_id, JSON.stringify(saved));
    await waitFor(async () => (await mic.getAttribute('aria-pressed')) === 'true', { what: 'the choice shown' });

    await run('pactl', ['load-module', 'module-remap-source', 'master=wyk_mic.monitor', 'source_name=wyk_plugged',
      'source_properties=device.description=WYK-Plugged-Mic'], { env: { ...process.env, ...pulse.env } });
    await waitFor(async () => (await labels(app)).includes('WYK-Plugged-Mic'), { timeout: 30000, what: 'the plugged-in microphone' });
    assert.deepEqual((await labels(app)).sort(), [TEST_MIC_LABEL, 'WYK-Plugged-Mic'].sort());
  });
});
