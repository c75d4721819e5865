// Previews in the real shell: a workspace of media, pictures and office files made by Debian tools, each
// opened in the documents page's preview panel and seen rendered by the web view; a project of the
// workspace pushed to a local bare repository with git, and its deploy refused; and the words inside a PDF,
// a text and an ODT file found from the documents page once full access is given on the Access page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { goTo, ROOT, signedInPage, signInWithHooks, startApp, waitFor } from './harness.mjs';

const gst = (...pipeline) => execFileSync('gst-launch-1.0', ['-q', ...pipeline]);

// An office file (a zip) holding one member with that XML.
function office(file, member, xml) {
  const stage = fs.mkdtempSync(`${file}.parts-`);
  fs.mkdirSync(path.join(stage, path.dirname(member)), { recursive: true });
  fs.writeFileSync(path.join(stage, member), xml);
  execFileSync('zip', ['-q', '-X', '-r', file, '.'], { cwd: stage });
  fs.rmSync(stage, { recursive: true });
}

function makeFixtures(ws) {
  const at = (name) => path.join(ws, name);
  // Three seconds of VP9 video in an MP4 file (this GStreamer's MPEG-4 encoder leaves its frames without
  // times); the muxer wants the chroma format the encoder does not state.
  gst('videotestsrc', 'num-buffers=90', '!', 'video/x-raw,format=I420,width=160,height=120,framerate=30/1', '!',
    'vp9enc', 'deadline=1', '!', 'capssetter', 'caps=video/x-vp9,profile=(string)0,chroma-format=(string)4:2:0', '!',
    'mp4mux', '!', 'filesink', `location=${at('clip.mp4')}`);
  for (const kind of ['bmp', 'tiff'])
    gst('videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=64,height=48', '!', 'videoconvert', '!',
      `avenc_${kind}`, '!', 'filesink', `location=${at(`pic.${kind}`)}`);
  const png = path.join(path.dirname(ws), 'pic.png');
  gst('videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=64,height=48', '!', 'pngenc', '!', 'filesink', `location=${png}`);
  execFileSync('heif-enc', ['-q', '50', '-o', at('photo.heic'), png]);
  const wav = path.join(path.dirname(ws), 'tone.wav');
  execFileSync('sox', ['-n', '-r', '44100', '-c', '1', wav, 'synth', '1', 'sine', '440']);
  execFileSync('lame', ['--silent', wav, at('tone.mp3')]);
  office(at('letter.odt'), 'content.xml',
    '<office:document-content><text:p>Dear team,</text:p><text:p>Budget for 2027</text:p></office:document-content>');
  office(at('memo.docx'), 'word/document.xml', '<w:document><w:p><w:r><w:t>Memo body</w:t></w:r></w:p></w:document>');
  fs.copyFileSync(path.join(ROOT, 'backend', 'tests', 'fixtures', 'memo.doc'), at('old-memo.doc'));
  // Words that only the inside of a file holds, for the search.
  fs.writeFileSync(at('asn1-manual.pdf'), textPdf('7.2 Auxilliary functions'));
  fs.writeFileSync(at('plan.txt'), 'We envisage a second phase next year.\n');
  office(at('sortie.odt'), 'content.xml',
    '<office:document-content><text:p>Visite de la médiathèque jeudi</text:p></office:document-content>');
}

// A one-page PDF whose text is `text` (ASCII), drawn in a standard font.
function textPdf(text) {
  const content = `BT /F1 12 Tf 20 50 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  return `${out}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
}

const git = (cwd, ...args) => execFileSync('git', args, { cwd, encoding: 'utf8' }).trim();

// A project with one commit whose origin is a bare repository of the test's, a change not yet committed
// and a Vercel link.
function makeProject(folder, remote) {
  execFileSync('git', ['init', '-q', '--bare', '-b', 'main', remote]);
  fs.mkdirSync(folder, { recursive: true });
  git(folder, 'init', '-q', '-b', 'main');
  git(folder, 'config', 'user.email', 'ada@example.com');
  git(folder, 'config', 'user.name', 'Ada');
  fs.writeFileSync(path.join(folder, 'index.html'), '<h1>Site</h1>\n');
  git(folder, 'add', 'index.html');
  git(folder, 'commit', '-q', '-m', 'First page');
  git(folder, 'remote', 'add', 'origin', remote);
  git(folder, 'push', '-q', 'origin', 'main');
  fs.writeFileSync(path.join(folder, 'about.html'), '<h1>About</h1>\n');
  fs.writeFileSync(path.join(folder, 'vercel.json'), '{}\n');
}

describe('document previews and project publishing in the shell', () => {
  let app;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-previews-desktop-'));
  const ws = path.join(dir, 'ws');

  before(async () => {
    fs.mkdirSync(ws);
    makeFixtures(ws);
    makeProject(path.join(ws, 'projects', 'site'), path.join(dir, 'site.git'));
    app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
    await signInWithHooks(app, { workspace_dir: ws });
    await app.driver.navigate().refresh();
    await app.switchTo('main');
    await signedInPage(app);
    await goTo(app, '/docs');
  });
  after(async () => {
    await app?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const inPanel = (script, ...args) => app.driver.executeScript(
    `const panel = document.querySelector('[data-slot=preview-panel]'); if (!panel) return null; ${script}`, ...args);

  async function open(name) {
    const card = await waitFor(async () => (await app.driver.findElements(By.css(`[data-entry-path="${name}"]`)))[0] ?? null,
      { what: `the ${name} card` });
    await card.click();
  }

  it('plays the MP4 and goes on from its middle after a seek', async () => {
    await open('clip.mp4');
    await waitFor(() => inPanel('const v = panel.querySelector("video"); return !!v && v.readyState >= 2;'),
      { what: 'the video loaded' });
    const duration = await inPanel('return panel.querySelector("video").duration;');
    const middle = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const v = document.querySelector('[data-slot=preview-panel] video');
      v.muted = true;
      v.addEventListener('seeked', () => done(v.currentTime), { once: true });
      v.addEventListener('error', () => done(-1), { once: true });
      v.currentTime = v.duration / 2;`);
    assert.ok(middle > 1, `sought to ${middle} of ${duration}`);
    await inPanel('panel.querySelector("video").play(); return true;');
    await waitFor(() => inPanel('return panel.querySelector("video").currentTime > arguments[0] + 0.3;', middle),
      { what: 'the video playing on from its middle' });
  });

  it('loads the MP3', async () => {
    await open('tone.mp3');
    await waitFor(() => inPanel('const a = panel.querySelector("audio"); return !!a && a.readyState >= 2;'),
      { what: 'the sound loaded' });
  });

  it('shows the HEIC, TIFF and BMP pictures', async () => {
    for (const name of ['photo.heic', 'pic.tiff', 'pic.bmp']) {
      await open(name);
      const width = await waitFor(() => inPanel(
        'const i = [...panel.querySelectorAll("img")].find((x) => x.alt === arguments[0]); return i && i.complete ? i.naturalWidth : null;',
        name), { what: `${name} shown` });
      assert.equal(width, 64, name);
    }
  });

  it('shows the text of the ODT, DOCX and old DOC files', async () => {
    for (const [name, text] of [['letter.odt', 'Budget for 2027'], ['memo.docx', 'Memo body'], ['old-memo.doc', 'Budget for 2027 is approved']]) {
      await open(name);
      const frame = await waitFor(async () => (await app.driver.findElements(By.css('[data-slot=preview-panel] iframe')))[0] ?? null,
        { what: `the ${name} frame` });
      try {
        await waitFor(async () => {
          await app.driver.switchTo().defaultContent();
          await app.driver.switchTo().frame(frame);
          const shown = await app.driver.executeScript('return document.title + "\\n" + document.body.innerText');
          return shown.startsWith(`${name}\n`) && shown.includes(text);
        }, { what: `the text of ${name}` });
      } finally {
        await app.driver.switchTo().defaultContent();
      }
    }
  });

  // The project card's publishing bar: its buttons show on hover, so they are pressed from the page.
  const outcome = () => app.driver.executeScript(
    'const s = document.querySelector("[data-testid=publish-bar] [role=status]"); return s ? s.textContent : null;');
  async function publish(action) {
    const before = await outcome();
    await app.driver.executeScript(`
      const bar = document.querySelector('[data-testid=publish-bar]');
      [...bar.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]).click();`, action);
    return waitFor(async () => {
      const now = await outcome();
      return now !== before ? now : null;
    }, { timeout: 30000, what: `the outcome of ${action}` });
  }

  it('pushes a project to its bare repository with git and a deploy says why it cannot be made', async () => {
    await goTo(app, '/explore');
    await waitFor(() => app.driver.executeScript('return !!document.querySelector("[data-testid=publish-bar] button")'),
      { what: 'the project card' });
    assert.equal(await publish('push'), 'Pushed');
    const remote = path.join(dir, 'site.git');
    assert.equal(git(remote, 'log', '-1', '--format=%s', 'main'), 'Update from Explorer');
    assert.deepEqual(git(remote, 'ls-tree', '--name-only', 'main').split('\n'), ['about.html', 'index.html', 'vercel.json']);
    assert.match(await publish('deploy'), /^Deploy failed\s*Deploying needs the Vercel service/);
  });

  async function search(word) {
    const box = await waitFor(async () => (await app.driver.findElements(By.css('[data-slot=docs-search]')))[0] ?? null,
      { what: 'the search box' });
    // Replaced by keys, as a person would: WebDriver's clear() sets the value behind React's back, and the
    // page's next render (the last search's slower tiers arriving) puts the old word back.
    await box.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await box.sendKeys(word);
  }
  const entriesText = () => app.driver.executeScript('return document.querySelector("[data-slot=docs-entries]")?.innerText ?? ""');

  it('finds the words inside a PDF, a text and an ODT file once full access is given', async () => {
    // Restricted (the default): the box only filters the folder by name.
    await goTo(app, '/docs');
    await search('envisage');
    await waitFor(async () => (await entriesText()).includes('Empty folder'), { what: 'the name filter finding nothing' });
    assert.equal(await app.driver.executeScript('return document.querySelector("[data-slot=docs-picture]")?.getAttribute("src")'),
      '/icons-dark-docs.svg');

    // The Access page says what full access adds, and gives it.
    await goTo(app, '/settings/security');
    const said = await waitFor(() => app.driver.executeScript('return document.querySelector("[data-testid=full-access-search]")?.textContent'),
      { what: 'the Access page' });
    assert.match(said, /Searching inside your documents/);
    await app.driver.findElement(By.css('[data-testid=toggle-full-access]')).click();
    const confirm = await waitFor(async () => {
      for (const b of await app.driver.findElements(By.css('[data-testid=full-access-confirm] button')))
        if ((await b.getText()).trim() === 'Enable full access') return b;
      return null;
    }, { what: 'the confirmation' });
    await confirm.click();
    await waitFor(() => app.driver.executeScript('return document.querySelector("[data-testid=toggle-full-access]").getAttribute("aria-checked") === "true"'),
      { what: 'full access on' });

    await goTo(app, '/docs');
    for (const [word, file] of [['Auxilliary', 'asn1-manual.pdf'], ['envisage', 'plan.txt'], ['médiathèque', 'sortie.odt']]) {
      await search(word);
      // The hit of the content tier, with the word marked in its snippet.
      const hit = await waitFor(() => app.driver.executeScript(`
        const card = [...document.querySelectorAll('[data-slot=unified-results] [data-path]')]
          .find((c) => c.getAttribute('data-path').endsWith('/' + arguments[1]));
        const marked = card && [...card.querySelectorAll('span, b, strong')].some((s) => s.textContent === arguments[0] && getComputedStyle(s).fontWeight >= 500);
        return marked ? card.innerText : null;`, word, file), { timeout: 30000, what: `the hit of ${word}` });
      assert.match(hit, /Content match/, word);
    }
  });
});
