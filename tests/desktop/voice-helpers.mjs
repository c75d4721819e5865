// Shared by the voice, microphone and onboarding runs: the headless sound server, signing in on the stand-in
// the shell started, and a spoken sentence played into the test microphone.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { ROOT, backend, processName, sessionProcesses, signedInPage } from './harness.mjs';

const run = promisify(execFile);
const PULSE_SCRIPT = path.join(ROOT, 'scripts', 'pulse-test-server.sh');

// The label the sound server gives the microphone web views can use.
export const TEST_MIC_LABEL = 'WYK-Desk-Mic';
// The stand-in listens on the shell's fixed port; it also plays the cloud service dictation talks to.
export const STANDIN_CHAT_URL = 'http://127.0.0.1:18741/chat/agent/completions';

export async function startPulse() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-pulse-voice-'));
  const { stdout } = await run(PULSE_SCRIPT, ['start', dir]);
  const env = {};
  for (const m of stdout.matchAll(/export (\w+)=(?:'([^']*)'|"([^"]*)"|(\S+))/g)) env[m[1]] = m[2] ?? m[3] ?? m[4];
  assert.ok(env.PULSE_SERVER, stdout);
  return {
    dir,
    env,
    async stop() {
      await run(PULSE_SCRIPT, ['stop', dir]).catch(() => {});
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Signs in on the app's stand-in and shows the main window's page as a signed-in user sees it.
export async function signedIn(app, settings = { onboarding_complete: true, language: 'en' }) {
  app.api = await backend(app);
  await app.api('POST', '/api/test/orvik/session', { email: 'ada@example.com' });
  if (settings) await app.api('PATCH', '/settings', settings);
  await app.driver.executeScript('window.location.reload()');
  await app.switchTo('main');
  if (settings?.onboarding_complete) await signedInPage(app);
}

// Eight common words in espeak-ng's Klatt voice, which the recogniser's US model hears firmly: offline, with
// the small changes the page's capture makes (a start shifted within a block, 135-140 repeated samples
// inserted anywhere in it, a louder or quieter level), every trial gave at least half the words.
export const SENTENCE = 'we need to finish the report by friday';
export const VOICE = ['-v', 'en-us+klatt', '-s', '160'];

export const wordsOf = (text) => new Set(text.toLowerCase().match(/[a-z']+/g) ?? []);
// How many of the sentence's words the text holds.
export function wordsHeard(text, sentence = SENTENCE) {
  const heard = wordsOf(text);
  return [...wordsOf(sentence)].filter((w) => heard.has(w)).length;
}

// The sentence as espeak-ng says it, in a WAV file of its own.
export async function spokenFixture(dir, sentence = SENTENCE) {
  const wav = path.join(dir, 'spoken.wav');
  await run('espeak-ng', [...VOICE, '-w', wav, sentence]);
  return wav;
}

// Plays a file into the test microphone; resolves when the last sample has been played.
export async function playIntoMic(pulse, wav) {
  const startedAt = Date.now();
  await run('paplay', ['--device=wyk_mic', wav], { env: { ...process.env, ...pulse.env } });
  return { startedAt, endedAt: Date.now() };
}

// The web process of this app session (it carries the session's config folder).
export const webProcessPids = (app) => sessionProcesses(app.configHome).filter((pid) => processName(pid) === 'WebKitWebProces');

// CPU seconds (user + system) a process has used so far.
export function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime, stime in clock ticks (100 a second)
}
