import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { api } from './cloud'
import { expect, patchSettings, temporaryWorkspace, test } from './fixtures'

// The first paint of a page waits longer: the test machine may be busy building.
const pageLoad = 15_000

const workspace = temporaryWorkspace('wyk-docs-ws-', (ws) => {
  writeFileSync(path.join(ws, 'report.md'), '# Report\nquarterly budget figures\n')
  writeFileSync(path.join(ws, 'Notes.txt'), 'remember the milk\n')
  mkdirSync(path.join(ws, 'Archive'))
  writeFileSync(path.join(ws, 'Archive', 'old.txt'), 'old things\n')
})

test('browse, filter, preview and manage the workspace', async ({ page, standin }) => {
  await page.goto(`${standin.pageUrl}docs`)
  const entries = page.locator('[data-slot=docs-entries]')
  await expect(entries.getByText('report.md')).toBeVisible({ timeout: pageLoad })
  await expect(entries.getByText('Archive')).toBeVisible()

  // "/" focuses the search box; typing filters the folder by name.
  await page.locator('body').press('/')
  await expect(page.locator('[data-slot=docs-search]')).toBeFocused()
  await page.keyboard.type('rep')
  await expect(entries.getByText('report.md')).toBeVisible()
  await expect(entries.getByText('Notes.txt')).toHaveCount(0)
  await page.keyboard.type('zzz')
  await expect(entries.getByText('Empty folder')).toBeVisible()
  await page.keyboard.press('Escape')
  await expect(entries.getByText('Notes.txt')).toBeVisible()

  // A text file opens in the preview panel.
  await entries.getByText('Notes.txt').click()
  await expect(page.locator('[data-slot=text-preview]')).toContainText('remember the milk')

  // A folder opens in place, with breadcrumbs; Back returns to the top.
  await entries.getByText('Archive').click()
  await expect(page.locator('[data-slot=docs-breadcrumbs]')).toContainText('Archive')
  await expect(entries.getByText('old.txt')).toBeVisible()
  await page.getByText('Back').click()
  await expect(entries.getByText('report.md')).toBeVisible()

  // New folder.
  await page.getByRole('button', { name: 'New folder' }).click()
  await page.getByPlaceholder('Folder name').fill('Plans')
  await page.getByRole('button', { name: 'Create' }).click()
  await expect(entries.getByText('Plans')).toBeVisible()

  // Rename through the entry menu.
  const card = entries.locator('[data-entry-path="report.md"]')
  await card.hover()
  await card.locator('[data-slot=entry-menu-button]').click()
  await page.getByRole('menuitem', { name: 'Rename' }).click()
  await page.getByRole('dialog').getByRole('textbox').fill('budget.md')
  await page.getByRole('dialog').getByRole('button', { name: 'Rename' }).click()
  await expect(entries.getByText('budget.md')).toBeVisible()

  // Move through the dialog's folder picker.
  const renamed = entries.locator('[data-entry-path="budget.md"]')
  await renamed.hover()
  await renamed.locator('[data-slot=entry-menu-button]').click()
  await page.getByRole('menuitem', { name: 'Move' }).click()
  await page.getByRole('dialog').getByRole('button', { name: 'Plans' }).click()
  await page.getByRole('button', { name: 'Select this folder' }).click()
  await expect(entries.getByText('budget.md')).toHaveCount(0)
  // The listing refreshes before the dialog closes: until its closing overlay is gone, a raw press lands on the
  // overlay and no drag starts.
  await expect(page.getByRole('dialog')).toHaveCount(0)

  // Drag a file onto a folder card.
  const notes = entries.locator('[data-entry-path="Notes.txt"]')
  const target = entries.locator('[data-entry-path="Archive"]')
  // The cards move while the closing preview panel gives its width back: measure once they stand still.
  const still = async (l: typeof notes) => {
    let last = JSON.stringify(await l.boundingBox())
    for (;;) {
      await page.waitForTimeout(100)
      const now = JSON.stringify(await l.boundingBox())
      if (now === last) return JSON.parse(now) as { x: number; y: number; width: number; height: number }
      last = now
    }
  }
  const from = await still(notes)
  const to = await still(target)
  await page.mouse.move(from.x + 20, from.y + 20)
  await page.mouse.down()
  await page.mouse.move(from.x + 40, from.y + 40, { steps: 4 })
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 })
  await page.mouse.up()
  await expect(entries.getByText('Notes.txt')).toHaveCount(0)
  await entries.getByText('Archive').click()
  await expect(entries.getByText('Notes.txt')).toBeVisible()
  await page.getByText('Back').click()

  // Delete through the menu, confirmed.
  const plans = entries.locator('[data-entry-path="Plans"]')
  await plans.hover()
  await plans.locator('[data-slot=entry-menu-button]').click()
  await page.getByRole('menuitem', { name: 'Delete' }).click()
  await expect(page.getByRole('alertdialog')).toContainText('All contents of the folder will be deleted.')
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click()
  await expect(entries.getByText('Plans')).toHaveCount(0)

  // The view mode persists.
  await page.getByRole('tab', { name: 'List view' }).click()
  await expect(page.locator('[data-slot=entry-row]').first()).toBeVisible()
  await page.reload()
  await expect(page.locator('[data-slot=entry-row]').first()).toBeVisible({ timeout: pageLoad })
  await page.screenshot({ path: '/tmp/docs-page.png' })
})

test('full access: a word inside a file saved now is found in the content tier', async ({ page, standin }) => {
  await patchSettings(standin, { filesystem_mode: 'full' })
  await page.goto(`${standin.pageUrl}docs`)
  await expect(page.locator('[data-slot=docs-entries]').getByText('report.md')).toBeVisible({ timeout: pageLoad })
  writeFileSync(path.join(workspace(), 'fresh.txt'), 'a capybara wandered in\n')
  const search = page.locator('[data-slot=docs-search]')
  await search.fill('capybara')
  const results = page.locator('[data-slot=unified-results]')
  await expect(results.locator('[data-path$="fresh.txt"]')).toBeVisible({ timeout: 5000 })
  await expect(results.getByText('Content match')).toBeVisible()
  await expect(results).toContainText('Search results (1)')
  await page.screenshot({ path: '/tmp/docs-search.png' })
})

test('search results show each tier as it arrives', async ({ page, standin }) => {
  await patchSettings(standin, { filesystem_mode: 'full' })
  await page.goto(`${standin.pageUrl}docs`)
  await expect(page.locator('[data-slot=docs-entries]').getByText('report.md')).toBeVisible({ timeout: pageLoad })
  // Held after the name tier: "budget" names one file and is inside another.
  writeFileSync(path.join(workspace(), 'budget-2027.txt'), 'numbers only\n')
  const indexed = async (q: string) => (await (await fetch(`${standin.apiUrl}/api/documents/unified-search?q=${q}`)).text()).split('\n')
  await expect.poll(async () => (await indexed('budget')).filter((l) => l.includes('"tier":"fts"') && l.includes('report.md')).length).toBe(1)
  await expect.poll(async () => (await indexed('budget')).filter((l) => l.includes('budget-2027.txt')).length).toBe(1)
  await api(standin, 'POST', '/api/test/documents/hold-search', { hold: true })
  try {
    await page.locator('[data-slot=docs-search]').fill('budget')
    const results = page.locator('[data-slot=unified-results]')
    await expect(results.locator('[data-path$="budget-2027.txt"]')).toBeVisible()
    await expect(results).toContainText('Searching… (1/5 sources)')
    await expect(results.locator('[data-path$="report.md"]')).toHaveCount(0)
    await page.screenshot({ path: '/tmp/docs-search-first-tier.png' })
  } finally {
    await api(standin, 'POST', '/api/test/documents/hold-search', { hold: false })
  }
  const results = page.locator('[data-slot=unified-results]')
  await expect(results.locator('[data-path$="report.md"]')).toBeVisible()
  await expect(results).toContainText('Search results (2)')
})

test('no workspace folder: only the header and the empty state', async ({ page, standin }) => {
  await patchSettings(standin, { workspace_dir: null })
  await page.goto(`${standin.pageUrl}docs`)
  await expect(page.getByText('No workspace configured')).toBeVisible({ timeout: pageLoad })
  await expect(page.locator('[data-slot=docs-search]')).toHaveCount(0)
  await expect(page.getByRole('button', { name: 'New folder' })).toHaveCount(0)
})
