import { execFileSync } from 'node:child_process'
import { mkdtempSync, realpathSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { api } from './cloud'
import { allowFolder, expect, pageErrors, test } from './fixtures'
import type { Standin } from './standin'

const git = (repo: string, ...args: string[]) =>
  execFileSync('git', ['-C', repo, '-c', 'core.hooksPath=/dev/null', ...args], { encoding: 'utf8' }).trim()

/** A repository on branch "feature": one commit past main, a long file changed in the middle, one new file. */
function fixtureRepository(): string {
  const root = realpathSync(mkdtempSync(path.join(tmpdir(), 'wyk-git-e2e-')))
  const repo = path.join(root, 'my repo & #1')
  execFileSync('mkdir', ['-p', repo])
  git(repo, 'init', '-q', '-b', 'main')
  git(repo, 'config', 'user.name', 'Tester')
  git(repo, 'config', 'user.email', 'tester@example.com')
  const lines = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`)
  writeFileSync(path.join(repo, 'long.txt'), lines.join('\n') + '\n')
  git(repo, 'add', '--all')
  git(repo, 'commit', '-q', '-m', 'First commit')
  git(repo, 'checkout', '-q', '-b', 'feature')
  writeFileSync(path.join(repo, 'b.txt'), 'bee\n')
  git(repo, 'add', 'b.txt')
  git(repo, 'commit', '-q', '-m', 'Add b')
  lines[19] = 'line twenty, changed'
  writeFileSync(path.join(repo, 'long.txt'), lines.join('\n') + '\n')
  writeFileSync(path.join(repo, 'new & #file.txt'), 'fresh\n')
  return repo
}

/** Lets the stand-in work in the folder, keeping the folders other tests allowed. */
const allow = (standin: Standin, folder: string) => allowFolder(standin, path.dirname(folder))

test('the git panel: changes and branch comparison, diffs, history, resizing and a commit', async ({ page, standin }) => {
  const errors = pageErrors(page)
  const repo = fixtureRepository()
  await allow(standin, repo)
  const id = `git-e2e-${Date.now()}`
  await api(standin, 'POST', '/conversations', { id, title: 'Coding session', messages: [] })
  await api(standin, 'PATCH', `/conversations/${id}/flags`, { chat_type: 'code', repo_path: repo })

  await page.setViewportSize({ width: 1280, height: 800 })
  await page.goto(`${standin.pageUrl}chat?c=${id}`)
  await page.getByRole('button', { name: 'View changes' }).click({ timeout: 30_000 })
  const panel = page.getByTestId('diff-panel')
  await expect(panel).toBeVisible()
  await expect.poll(async () => (await panel.boundingBox())?.width).toBe(520)

  // Uncommitted files first, then the branch against main; the header totals count the uncommitted ones.
  await expect(panel.getByText('Uncommitted')).toBeVisible()
  await expect(panel.getByText('vs main · 1 commit')).toBeVisible()
  await expect(panel.getByTestId('diff-panel-branch')).toHaveText('feature')
  await expect(panel.getByTestId('diff-panel-totals')).toHaveText('+2 \u22121')

  // Resizing: to the left it stops at 70 % of the window, to the right at 320 px.
  const handle = panel.getByTestId('diff-panel-handle')
  // the panel slides in: take the handle's place once it has stopped moving
  await expect
    .poll(async () => {
      const a = await handle.boundingBox()
      await page.waitForTimeout(100)
      const b = await handle.boundingBox()
      return !!a && !!b && a.x === b.x
    })
    .toBe(true)
  const box = (await handle.boundingBox())!
  await page.mouse.move(box.x + 2, box.y + 100)
  await page.mouse.down()
  await page.mouse.move(50, 300, { steps: 4 })
  expect(await page.evaluate(() => [document.body.style.cursor, document.body.style.userSelect])).toEqual(['col-resize', 'none'])
  await page.mouse.up()
  await expect.poll(async () => (await panel.boundingBox())?.width).toBe(896)
  expect(await page.evaluate(() => document.body.style.cursor)).toBe('')
  const box2 = (await handle.boundingBox())!
  await page.mouse.move(box2.x + 2, box2.y + 100)
  await page.mouse.down()
  await page.mouse.move(1270, 300, { steps: 4 })
  await page.mouse.up()
  await expect.poll(async () => (await panel.boundingBox())?.width).toBe(320)

  // A changed file's diff keeps three lines around the change and folds the rest.
  await panel.getByRole('button', { name: /long\.txt/ }).first().click()
  await expect(panel.getByTestId('diff-panel-title')).toHaveText('long.txt')
  await expect(panel.locator('[data-kind="added"]')).toHaveText(/line twenty, changed/)
  await expect(panel.getByText('16 unchanged lines')).toBeVisible()
  await expect(panel.getByText('18 unchanged lines')).toBeVisible()
  await panel.getByRole('button', { name: 'Back' }).click()

  // The branch's file against the base branch.
  await panel.locator('[data-testid="git-file-row"][data-path="b.txt"]').click()
  await expect(panel.locator('[data-kind="added"]').first()).toHaveText(/bee/)
  await panel.getByRole('button', { name: 'Back' }).click()

  // History, a commit's details and one of its files, and back twice to the history.
  await panel.getByRole('tab', { name: 'History' }).click()
  await panel.getByTestId('git-commit-row').filter({ hasText: 'Add b' }).click()
  const head = git(repo, 'rev-parse', 'HEAD')
  await expect(panel.getByTestId('diff-panel-title')).toHaveText(head.slice(0, 7))
  await expect(panel.getByTestId('git-commit-details')).toContainText('Tester')
  await panel.getByTestId('git-file-row').filter({ hasText: 'b.txt' }).click()
  await expect(panel.getByTestId('diff-panel-title')).toHaveText('b.txt')
  await panel.getByRole('button', { name: 'Back' }).click()
  await expect(panel.getByTestId('git-commit-details')).toBeVisible()
  await panel.getByRole('button', { name: 'Back' }).click()
  await expect(panel.getByTestId('git-history')).toBeVisible()

  // Commit: without a configured model no message is generated (it says so and the typed one stays); the files
  // are listed, the untracked one marked, before anything is committed.
  await panel.getByRole('tab', { name: 'Changes' }).click()
  const message = panel.getByPlaceholder('Commit message…')
  await message.fill('Change line twenty')
  await panel.getByRole('button', { name: 'Generate message with AI' }).click()
  await expect(page.getByText(/No model is configured, so no message can be written/)).toBeVisible()
  await expect(message).toHaveValue('Change line twenty')
  await panel.getByRole('button', { name: 'Commit', exact: true }).click()
  const review = panel.getByTestId('commit-review')
  await expect(review).toContainText('long.txt')
  await expect(review).toContainText(/new & #file\.txt\s*\(new, untracked\)/)
  expect(git(repo, 'rev-parse', 'HEAD')).toBe(head)
  await review.getByRole('button', { name: 'Commit 2 files' }).click()
  await expect.poll(() => git(repo, 'log', '-1', '--format=%s')).toBe('Change line twenty')
  await expect(page.getByText(`Committed ${git(repo, 'rev-parse', '--short', 'HEAD')}`)).toBeVisible()
  await expect(panel.getByText('vs main · 2 commits')).toBeVisible()
  await expect(panel.getByPlaceholder('Commit message…')).toHaveValue('')

  await panel.getByRole('button', { name: 'Close' }).click()
  await expect(panel).toHaveCount(0)
  expect(errors).toEqual([])
})
