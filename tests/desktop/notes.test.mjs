// Notes in the real shell: "Rename" in a note's actions lets the user type the new title at once, "Delete
// note" asks through the shell's dialog and deletes, a recap opened with "New recap" and left untouched
// leaves nothing behind, and the French page counts its items in the singular.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { goTo, signedInPage, signInWithHooks, startApp, waitFor } from './harness.mjs';

const xdotool = async (...args) => (await promisify(execFile)('xdotool', args)).stdout.trim();

describe('notes in the shell', () => {
  let app;
  let call;
  const script = (source, ...args) => app.driver.executeScript(source, ...args);
  const button = (label) => waitFor(async () => {
    for (const b of await app.driver.findElements(By.css('button, [role=menuitem]')))
      if ((await b.getText()).trim() === label) return b;
    return null;
  }, { what: label });
  const noteAction = async (label) => {
    await (await waitFor(async () => (await app.driver.findElements(By.css('[aria-label="Note actions"]')))[0],
      { what: 'the note actions' })).click();
    await (await button(label)).click();
  };

  before(async () => {
    app = await startApp({ env: { WYK_TEST_HOOKS: '1' } });
    call = await signInWithHooks(app);
    await app.driver.navigate().refresh();
    await app.switchTo('main');
    await signedInPage(app);
  });
  after(async () => { await app?.stop(); });

  it('"Rename" puts the title in the user\'s hands: what is typed replaces it and is saved', async () => {
    const note = await call('POST', '/api/notes/create', { title: 'Shopping', body: 'milk' });
    await goTo(app, `/notes/${note.id}`);
    await waitFor(() => script('return document.querySelector("textarea[aria-label=\'New note\']")?.value === "Shopping"'), { what: 'the note' });
    await noteAction('Rename');
    await waitFor(() => script('return document.activeElement?.getAttribute("aria-label") === "New note"'), { what: 'the title focused' });
    await app.driver.actions().sendKeys('Groceries').perform();
    await waitFor(async () => (await call('GET', `/api/notes/${note.id}`)).title === 'Groceries', { what: 'the new title saved' });
  });

  it('"Delete note" asks in the shell\'s dialog, then deletes the note', async () => {
    const note = await call('POST', '/api/notes/create', { title: 'Old', body: 'x' });
    await goTo(app, `/notes/${note.id}`);
    await waitFor(() => script('return document.querySelector("textarea[aria-label=\'New note\']")?.value === "Old"'), { what: 'the note' });
    await noteAction('Delete note');
    // The question is the shell's own small dialog (titled with the product's name): OK is its right button.
    const dialog = await waitFor(async () => {
      const ids = (await xdotool('search', '--onlyvisible', '--name', '^WYK$').catch(() => '')).split('\n').filter(Boolean);
      for (const id of ids) {
        const geo = await xdotool('getwindowgeometry', '--shell', id);
        const at = (k) => Number(new RegExp(`^${k}=(\\d+)$`, 'm').exec(geo)[1]);
        if (at('WIDTH') < 600) return { x: at('X'), y: at('Y'), w: at('WIDTH'), h: at('HEIGHT') };
      }
      return null;
    }, { what: 'the confirmation dialog' });
    await xdotool('mousemove', String(dialog.x + Math.round(dialog.w * 0.75)), String(dialog.y + dialog.h - 14));
    await xdotool('click', '1');
    await waitFor(() => script('return location.pathname.replace(/\\/$/, "") === "/notes"'), { what: 'the notes page' });
    await assert.rejects(call('GET', `/api/notes/${note.id}`), /answered 404/);
  });

  it('a recap opened with "New recap" and left untouched leaves nothing behind', async () => {
    await goTo(app, '/notes');
    await (await button('New recap')).click();
    await waitFor(() => script('return location.pathname.startsWith("/recap/")'), { what: 'the new recap' });
    assert.equal((await call('GET', '/api/recap/list')).items.length, 1);
    // the page shows, empty, and the user goes back
    await waitFor(() => script('return !!document.querySelector("textarea[aria-label=\'New recap\']")'), { what: 'the recap page' });
    await app.driver.navigate().back();
    await waitFor(async () => (await call('GET', '/api/recap/list')).items.length === 0, { what: 'the untouched recap gone' });
    await waitFor(() => script('return !!document.querySelector("[data-testid=folder-card]")'), { what: 'the notes page' });
    assert.equal(await script('return document.body.textContent.includes("Untitled meeting")'), false);
  });

  it('counts a single item in the singular in French', async () => {
    await call('PATCH', '/settings', { language: 'fr' });
    await app.driver.navigate().refresh();
    await signedInPage(app);
    await goTo(app, '/notes');
    const unfiled = await waitFor(() => script(
      'return [...document.querySelectorAll("[data-testid=folder-card]")].map((c) => c.textContent).find((t) => t.includes("Non classé")) ?? null'),
    { what: 'the unfiled card' });
    assert.match(unfiled, /1 élément(?!s)/);
  });
});
