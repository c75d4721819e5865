import { mkdtempSync, realpathSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { api } from './cloud'
import { expect, pageErrors, test } from './fixtures'
import type { Standin } from './standin'

/** The desktop shell as the page sees it, its file chooser answering with the given paths. */
async function withFileChooser(page: Page, apiUrl: string, chosen: string[]) {
  await page.addInitScript(
    ({ backend, files }: { backend: string; files: string[] }) => {
      const answers: Record<string, () => unknown> = {
        get_backend_url: () => backend,
        get_backend_token: () => 'e2e-token',
        get_app_version: () => '0.6.34',
        get_platform: () => 'linux',
        read_backend_startup_error: () => null,
        append_probe_history: () => null,
        get_dictation_shortcut: () => '',
        'plugin:dialog|open': () => files,
      }
      ;(window as unknown as { __WYK__: unknown }).__WYK__ = {
        windowLabel: 'main',
        plugins: Object.freeze([]),
        invoke: async (cmd: string) => {
          const answer = answers[cmd]
          if (!answer) throw `command ${cmd} not found`
          return answer()
        },
        listen: async () => () => {},
        emit: async () => {},
        emitTo: async () => {},
      }
    },
    { backend: apiUrl, files: chosen },
  )
}

/** Lets the stand-in read the folder, keeping the folders other tests allowed. */
async function allow(standin: Standin, folder: string) {
  const settings = await api<{ extra_allowed_directories?: string[] }>(standin, 'GET', '/settings')
  const extra = Array.isArray(settings.extra_allowed_directories) ? settings.extra_allowed_directories : []
  await api(standin, 'PATCH', '/settings', { extra_allowed_directories: [...extra, folder] })
}

test.afterEach(async ({ standin }) => {
  await api(standin, 'POST', '/api/test/contexts/delay', { ms: 0 })
})

test('contexts: create, add documents watched from Processing to Ready, add an action, attach and retrieve', async ({ page, standin }) => {
  test.setTimeout(120_000)
  const errors = pageErrors(page)
  const folder = realpathSync(mkdtempSync(path.join(tmpdir(), 'wyk-contexts-e2e-')))
  const budget = path.join(folder, 'launch budget & #1.md')
  const plan = path.join(folder, 'plan.txt')
  writeFileSync(budget, '# Launch\n\nThe launch budget is forty two thousand euros.\n')
  writeFileSync(plan, 'Ship the beta in March.\n')
  await allow(standin, folder)
  await api(standin, 'POST', '/api/actions', { title: 'Weekly digest', prompt: 'Summarise the week' })
  const id = `contexts-e2e-${Date.now()}`
  await api(standin, 'POST', '/conversations', { id, title: 'Planning', messages: [] })
  // Slow enough that the poll is seen to pick up each change.
  await api(standin, 'POST', '/api/test/contexts/delay', { ms: 1500 })

  await withFileChooser(page, standin.apiUrl, [budget, plan])
  await page.goto(`${standin.pageUrl}chat?c=${id}`)
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 })
  await page.keyboard.press('Control+k')
  await page.getByRole('option', { name: 'Contexts' }).click()
  const dialog = page.getByTestId('contexts-dialog')
  await expect(dialog.getByText('Reusable bundles of documents and saved actions')).toBeVisible()

  // The create dialog keeps what was typed when it is closed without creating.
  await dialog.getByRole('button', { name: 'New context' }).first().click()
  const create = page.getByTestId('new-context-dialog')
  await create.getByLabel('Name').fill('  Launch  ')
  await create.getByLabel('Description (optional)').fill('Budget and plan')
  await create.getByRole('button', { name: 'Cancel' }).click()
  // Closing waits for the exit animation, which a loaded machine can hold back for seconds.
  await expect(create).toHaveCount(0, { timeout: 20_000 })
  await dialog.getByRole('button', { name: 'New context' }).first().click()
  await expect(create.getByLabel('Name')).toHaveValue('  Launch  ')
  await create.getByRole('button', { name: 'Create' }).click()

  const detail = dialog.getByTestId('context-detail')
  await expect(detail.getByTestId('context-title')).toHaveText('Launch')
  await detail.getByRole('button', { name: 'Add source' }).click()
  await page.getByRole('menuitem', { name: 'Add document' }).click()
  const sources = detail.getByTestId('context-source')
  await expect(sources).toHaveCount(2)
  await expect(sources.first()).toContainText('launch budget & #1.md')
  await expect(sources.first()).toContainText('Processing')
  await expect(detail.getByText('Processing').first()).toBeVisible()
  // Processed one after the other, each picked up by the 1.5 s poll.
  await expect(sources.nth(0)).toContainText('Ready', { timeout: 10_000 })
  await expect(sources.nth(1)).toContainText('Ready', { timeout: 10_000 })
  await expect(sources.nth(0)).toContainText('1 chunk · 57 chars')
  await expect(sources.nth(1)).toContainText('1 chunk · 24 chars')

  // The poll has stopped: no further detail request once everything is ready.
  let detailAsks = 0
  page.on('request', (r) => {
    if (/\/api\/contexts\/[0-9a-f]+$/.test(new URL(r.url()).pathname)) detailAsks++
  })
  await page.waitForTimeout(3500)
  expect(detailAsks).toBe(0)

  await api(standin, 'POST', '/api/test/contexts/delay', { ms: 0 })
  await detail.getByRole('button', { name: 'Add source' }).click()
  await page.getByRole('menuitem', { name: 'Add action' }).click()
  const picker = page.getByTestId('action-picker')
  await picker.getByPlaceholder('Search actions').fill('digest')
  await picker.getByTestId('action-option').filter({ hasText: 'Weekly digest' }).click()
  await expect(picker).toHaveCount(0, { timeout: 20_000 })
  await expect(sources).toHaveCount(3)
  await expect(sources.nth(2)).toContainText('Ready', { timeout: 10_000 })
  // Already in the context: listed as added and not pickable.
  await detail.getByRole('button', { name: 'Add source' }).click()
  await page.getByRole('menuitem', { name: 'Add action' }).click()
  await expect(picker.getByTestId('action-option').filter({ hasText: 'Weekly digest' })).toBeDisabled()
  await expect(picker.getByTestId('action-option').filter({ hasText: 'Weekly digest' })).toContainText('Added')
  await picker.getByRole('button', { name: 'Close' }).first().click()

  // Back at the list: the card counts its sources and attaches to the open conversation.
  await detail.getByRole('button', { name: 'Back' }).click()
  const card = dialog.getByTestId('context-card').filter({ hasText: 'Launch' })
  // The list is refreshed by mutations, not polled: it counts the action that was still processing when added.
  await expect(card.getByTestId('context-counts')).toHaveText(/^3 sources · [23] chunks$/)
  await card.getByRole('button', { name: 'Attach to chat' }).click()
  await expect(card.getByRole('button', { name: 'Attached' })).toBeVisible()
  const attached = await api<{ attached_contexts: { name: string }[] }>(standin, 'GET', `/conversations/${id}/contexts`)
  expect(attached.attached_contexts.map((c) => c.name)).toEqual(['Launch'])

  // A question about the documents finds its passage, named after its source.
  const hits = await api<{ hits: { display_name: string; text: string }[] }>(standin, 'POST', '/api/contexts/retrieve', {
    conversation_id: id,
    query: 'What is the launch budget?',
    top_k: 8,
  })
  expect(hits.hits[0]).toEqual({ display_name: 'launch budget & #1.md', text: expect.stringContaining('forty two thousand') })

  await card.getByRole('button', { name: 'Attached' }).click()
  await expect(card.getByRole('button', { name: 'Attach to chat' })).toBeVisible()
  await page.screenshot({ path: '/tmp/contexts-e2e.png' })
  expect(errors).toEqual([])
})
