import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, realpathSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { api } from './cloud'
import { allowFolder, expect, patchSettings, test } from './fixtures'

// A small PNG (1×1) for the composer's file input.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')

/** A git repository with one commit and one changed file, inside an allowed folder. */
function makeRepo(): string {
  const root = mkdtempSync(path.join(tmpdir(), 'wyk-chatrepo-'))
  const git = (...args: string[]) => execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd: root })
  git('init', '-q', '-b', 'main')
  writeFileSync(path.join(root, 'README.md'), 'one\n')
  git('add', '.')
  git('commit', '-q', '-m', 'first')
  writeFileSync(path.join(root, 'README.md'), 'one\ntwo\nthree\n')
  return root
}

test('the "@" picker walks the allowed folders and inserts paths; the model and reasoning menus', async ({ page, standin }) => {
  const dir = realpathSync(mkdtempSync(path.join(tmpdir(), 'wyk-pick-')))
  const outside = realpathSync(mkdtempSync(path.join(tmpdir(), 'wyk-pick-outside-')))
  mkdirSync(path.join(dir, 'inner'))
  writeFileSync(path.join(dir, 'inner', 'notes.txt'), 'x')
  writeFileSync(path.join(outside, 'secret.txt'), 's')
  symlinkSync(outside, path.join(dir, 'out-link'))
  await allowFolder(standin, dir)
  await patchSettings(standin, { reasoning_effort: '' })
  await page.goto(standin.pageUrl)
  const input = page.getByTestId('chat-input')
  await input.fill('see @')
  const picker = page.getByTestId('path-picker')
  // several allowed folders: the picker starts from their list, with no way further up
  await expect(picker).toHaveAttribute('data-folder', '')
  await expect(picker.locator(`[data-path="${dir}"]`)).toBeVisible()
  await expect(picker.locator('[data-path=".."]')).toHaveCount(0)
  await page.screenshot({ path: test.info().outputPath('picker-allowed-folders.png') })
  await picker.locator(`[data-path="${dir}"]`).click()
  await expect(input).toHaveValue(`see ${dir} `)
  await expect(picker).toHaveAttribute('data-folder', dir)
  // the link leading out of the allowed folders is not offered
  await expect(picker.getByTestId('path-picker-row')).toHaveText(['..', 'inner'])
  await input.press('ArrowDown') // ".." → inner
  await input.press('Enter')
  await expect(picker).toHaveAttribute('data-folder', path.join(dir, 'inner'))
  await picker.locator(`[data-path="${path.join(dir, 'inner', 'notes.txt')}"]`).click()
  await expect(input).toHaveValue(`see ${path.join(dir, 'inner', 'notes.txt')} `)
  // up twice: the folder, then the list of allowed folders again
  await input.press('ArrowLeft')
  await expect(picker).toHaveAttribute('data-folder', dir)
  await input.press('ArrowLeft')
  await expect(picker).toHaveAttribute('data-folder', '')
  await input.press('ArrowLeft')
  await expect(picker).toHaveAttribute('data-folder', '')
  await expect(picker).not.toContainText('secret')
  await input.press('Escape')
  await expect(picker).toHaveCount(0)

  // the stand-in's one model has no key: listed, not choosable; a star moves it into Favorites
  await page.getByTestId('model-picker').click()
  const option = page.getByTestId('model-option').first()
  await expect(option).toContainText('API key missing — Settings › Keys')
  await expect(option).toHaveAttribute('data-disabled', 'true')
  await page.getByTestId('model-favorite').first().click()
  // nothing is left outside the favourites, so no "All" heading
  await expect(page.locator('[cmdk-group-heading]')).toHaveText(['Favorites'])
  await page.keyboard.press('Escape')

  await page.getByTestId('reasoning-picker').click()
  await page.getByRole('menuitem', { name: 'High' }).click()
  await expect(page.getByTestId('reasoning-picker')).toHaveText('High')
  await expect.poll(async () => (await api<{ reasoning_effort?: string }>(standin, 'GET', '/settings')).reasoning_effort).toBe('high')
  // a press on the trigger while the last menu is still closing opens nothing
  await expect(page.getByRole('menu')).toHaveCount(0)
  await page.getByTestId('reasoning-picker').click()
  await page.getByRole('menuitem', { name: 'Auto reasoning' }).click()
  await expect.poll(async () => (await api<{ reasoning_effort?: string }>(standin, 'GET', '/settings')).reasoning_effort ?? '').toBe('')
  await expect(page.getByTestId('reasoning-picker')).toHaveText('')
})

test('an image, a plan with its approval, a repository conversation and the outline', async ({ page, standin }) => {
  const repo = makeRepo()
  await patchSettings(standin, { extra_allowed_directories: [repo] })
  await api(standin, 'DELETE', '/api/test/chat/script')
  await api(standin, 'POST', '/api/test/chat/script', {
    scripts: [
      {
        steps: [
          { tool: 'read_file', input: { path: path.join(repo, 'README.md') }, output: { result: 'one' } },
          { tool: 'edit_file', input: { path: path.join(repo, 'README.md') }, output: { result: 'edited' } },
          { tool: 'plan', input: {}, output: { result: 'Plan: Ship it\n✓ 1. [done] Build — ok\n◉ 2. [in_progress] Deploy' } },
          // the answer waits for this approval, so the plan is seen while it runs
          { terminal_approval: { command: 'ls' }, wait_ms: 600000 },
          { text: 'Working on it.' },
        ],
      },
      { steps: [{ plan_approval: { plan: '### Next\n- [ ] **→ Tag**\n- [ ] Announce', title: 'Next' } }, { text: 'Done.' }] },
    ],
  })
  await page.goto(standin.pageUrl)
  await page.getByTestId('composer-file-input').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG })
  await expect(page.getByTestId('attachment-image')).toHaveCount(1)
  const input = page.getByTestId('chat-input')
  await input.fill('fix the readme')
  await input.press('Enter')
  await expect(page.getByTestId('attachment-image')).toHaveCount(0)
  await expect(page.getByTestId('chat-message').first().locator('img')).toHaveCount(1)

  const card = page.getByTestId('plan-card')
  await expect(card).toHaveAttribute('data-lifecycle', 'running')
  await expect(card.getByTestId('plan-progress')).toHaveText('1/2')
  await page.locator('[data-slot="tool-call-row"][data-state="approval"]').getByRole('button', { name: 'Approve' }).click()
  await expect(page.getByTestId('chat-message').nth(1)).toContainText('Working on it.')
  // a step still in progress when the answer ends: stopped, and the card stays
  await expect(card).toHaveAttribute('data-lifecycle', 'stopped')

  const header = page.getByTestId('chat-header')
  await expect(header).toHaveAttribute('data-chat-type', 'code')
  await expect(header.getByTestId('chat-git-branch')).toHaveText('main')
  await expect(header.getByTestId('chat-git-added')).toHaveText('+2')
  await page.screenshot({ path: test.info().outputPath('plan-and-header.png') })

  await input.fill('and then?')
  await input.press('Enter')
  const approval = page.locator('[data-testid="chat-approval"][data-kind="plan"]')
  await expect(approval.getByTestId('plan-step')).toHaveCount(2)
  await expect(approval.getByTestId('plan-step').first()).toHaveAttribute('data-status', 'in_progress')
  await approval.getByTestId('chat-approval-approve').click()
  await expect(approval).toHaveCount(0)
  await expect(page.getByTestId('chat-message').nth(3)).toContainText('Done.')

  await expect(page.getByTestId('outline-mark')).toHaveCount(2)
  await page.screenshot({ path: test.info().outputPath('outline.png') })
})
