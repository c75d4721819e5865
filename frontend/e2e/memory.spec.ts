import type { Page } from '@playwright/test'
import { api } from './cloud'
import { expect, pageErrors, test } from './fixtures'
import type { Standin } from './standin'

interface Item {
  id: number
  key: string
  value: string
  category: string
  document_id: string | null
  document_name: string | null
}
interface AccountMemory {
  profile: Record<string, string | null>
  company: Record<string, string | null>
  preferences: unknown
}

async function openMemoryCentre(page: Page, standin: Standin) {
  await page.goto(`${standin.pageUrl}settings/profile/`)
  await page.getByRole('button', { name: 'Memory' }).click()
  const dialog = page.getByRole('dialog', { name: 'Memory Center' })
  await expect(dialog.getByTestId('memory-center')).toBeVisible()
  return dialog
}

async function cleanMemory(standin: Standin) {
  for (const item of (await api<{ entries: Item[] }>(standin, 'GET', '/api/orvik/worker-memory/')).entries)
    await api(standin, 'DELETE', `/api/orvik/worker-memory/${encodeURIComponent(item.category)}/${item.id}`)
  await api(standin, 'PUT', '/memory/my_human', { content: '' })
  await api(standin, 'PUT', '/soul', { content: '' })
}

test('profile, about card and soul: saved, refreshed by the agent, edits kept', async ({ page, standin }) => {
  await cleanMemory(standin)
  await api(standin, 'PUT', '/soul', { content: 'Calm and curious' })
  const errors = pageErrors(page)
  const dialog = await openMemoryCentre(page, standin)
  const nav = dialog.getByRole('navigation', { name: 'Memory sections' })
  for (const label of ['Shared Projects', 'News']) {
    await expect(nav.getByRole('button', { name: new RegExp(label) })).toContainText('Soon')
    await expect(nav.getByRole('button', { name: new RegExp(label) })).toBeDisabled()
  }

  // profile form: saved whole, the stored record keeps what the form does not show
  await dialog.getByPlaceholder('First name').fill('Ada')
  await dialog.getByPlaceholder('Job title').fill('Countess')
  await dialog.getByRole('button', { name: 'Save', exact: true }).click()
  await expect(page.getByText('Saved', { exact: true })).toBeVisible()
  const stored = await api<AccountMemory>(standin, 'GET', '/api/orvik/account-memory')
  expect(stored.profile).toMatchObject({ first_name: 'Ada', title: 'Countess', email: 'ada@example.com' })
  await expect(dialog.getByTestId('profile-initials')).toHaveText('A')

  // the About card: edited and saved; the agent's change then refreshes it
  const card = dialog.getByTestId('my-human-card')
  await expect(card.getByText('No data yet')).toBeVisible()
  await card.getByRole('button', { name: 'Edit about' }).click()
  await card.getByRole('textbox', { name: 'About' }).fill('Likes **tea** <script>window.bad=1</script>')
  await card.getByRole('button', { name: 'Save' }).click()
  await expect(card.locator('strong', { hasText: 'tea' })).toBeVisible()
  expect((await api<{ content: string }>(standin, 'GET', '/memory/my_human')).content).toContain('Likes **tea**')
  await api(standin, 'POST', '/api/test/agent/memory', { category: 'my_human', content: 'Prefers [French](https://example.com)' })
  await expect(card.getByRole('link', { name: 'French' })).toHaveAttribute('target', '_blank')

  // the soul: an agent change does not touch the text being edited; leaving the section drops it
  await nav.getByRole('button', { name: 'Soul' }).click()
  const soul = dialog.getByRole('textbox', { name: 'Soul' })
  await expect(soul).toHaveValue('Calm and curious')
  await soul.fill('Calm, curious and brief')
  await api(standin, 'POST', '/api/test/agent/memory', { category: 'my_human', content: 'Another fact' })
  await page.waitForTimeout(300)
  await expect(soul).toHaveValue('Calm, curious and brief')
  await nav.getByRole('button', { name: 'Profile' }).click()
  await nav.getByRole('button', { name: 'Soul' }).click()
  await expect(dialog.getByRole('textbox', { name: 'Soul' })).toHaveValue('Calm and curious')
  await dialog.getByRole('textbox', { name: 'Soul' }).fill('Bold')
  await dialog.getByRole('button', { name: 'Save' }).click()
  await expect.poll(async () => (await api<{ content: string }>(standin, 'GET', '/soul')).content).toBe('Bold')

  // the contacts page is the centre's contacts section
  await nav.getByRole('button', { name: 'Contacts' }).click()
  await expect(dialog.getByTestId('memory-section-body')).toHaveAttribute('data-section', 'contacts')

  // company form
  await nav.getByRole('button', { name: 'Company' }).click()
  await dialog.getByPlaceholder('Name').fill('Analytical Engines')
  await dialog.getByRole('button', { name: 'Save' }).click()
  await expect(page.getByText('Saved', { exact: true }).first()).toBeVisible()
  await expect
    .poll(async () => (await api<AccountMemory>(standin, 'GET', '/api/orvik/account-memory')).company.name)
    .toBe('Analytical Engines')
  expect((await api<AccountMemory>(standin, 'GET', '/api/orvik/account-memory')).profile.title).toBe('Countess')

  await page.screenshot({ path: test.info().outputPath('memory-centre.png') })
  await page.keyboard.press('Escape')
  await expect(dialog).toBeHidden()
  expect(errors).toEqual([])
  expect(await page.evaluate(() => (window as unknown as { bad?: number }).bad)).toBeUndefined()
})

test('deep memory: add with a cloud document, edit without renaming, delete', async ({ page, standin }) => {
  await cleanMemory(standin)
  const form = new FormData()
  form.append('file', new Blob(['Quarterly figures'], { type: 'text/plain' }), 'figures-q3.txt')
  const uploaded = await fetch(`${standin.apiUrl}/api/orvik/docs/upload`, { method: 'POST', body: form })
  expect(uploaded.ok).toBe(true)
  await api(standin, 'POST', '/api/test/agent/memory', { category: 'knowledge', key: 'API_Token', value: 'stored elsewhere' })

  const dialog = await openMemoryCentre(page, standin)
  await dialog.getByRole('navigation', { name: 'Memory sections' }).getByRole('button', { name: 'Deep Memory' }).click()
  await expect(dialog.getByTestId('memory-item-card')).toHaveCount(1)

  await dialog.getByRole('button', { name: 'Add' }).click()
  const add = page.getByRole('dialog', { name: 'Add Memory Item' })
  await add.getByLabel('Title').fill('  Client   Preferences ')
  await add.getByLabel('Value').fill('  Tea, no sugar  ')
  await add.getByRole('button', { name: 'Attach Document' }).click()
  await add.getByPlaceholder('Search documents...').fill('figures')
  await add.getByRole('button', { name: /figures-q3\.txt/ }).click()
  // attached under the document's title
  await expect(add.getByTestId('attached-document')).toHaveText('figures-q3')
  await add.getByRole('button', { name: 'Add' }).click()
  await expect(page.getByText('Memory item added')).toBeVisible()
  await expect(dialog.getByTestId('memory-item-card')).toHaveCount(2)
  const general = (await api<{ entries: Item[] }>(standin, 'GET', '/api/orvik/worker-memory/general')).entries
  expect(general).toMatchObject([{ key: 'client_preferences', value: 'Tea, no sugar', document_name: 'figures-q3' }])

  // an item of another category is written where it lives, and an unchanged title keeps its key
  await dialog.getByText('API Token').click()
  const edit = page.getByRole('dialog', { name: 'Edit Memory Item' })
  await edit.getByLabel('Value').fill('rotated')
  await edit.getByRole('button', { name: 'Save' }).click()
  await expect(page.getByText('Memory item updated')).toBeVisible()
  await expect(dialog.getByText('rotated')).toBeVisible()
  const knowledge = (await api<{ entries: Item[] }>(standin, 'GET', '/api/orvik/worker-memory/knowledge')).entries
  expect(knowledge).toMatchObject([{ key: 'API_Token', value: 'rotated' }])

  const card = dialog.getByTestId('memory-item-card').filter({ hasText: 'Client preferences' })
  await card.hover()
  await card.getByRole('button', { name: 'Delete' }).click()
  await page.getByRole('dialog', { name: 'Delete memory item?' }).getByRole('button', { name: 'Delete' }).click()
  await expect(page.getByText('Memory item deleted')).toBeVisible()
  await expect(dialog.getByTestId('memory-item-card')).toHaveCount(1)
  expect((await api<{ entries: Item[] }>(standin, 'GET', '/api/orvik/worker-memory/general')).entries).toEqual([])

  // the single-entry sections show the first item of their category
  await api(standin, 'POST', '/api/test/agent/memory', { category: 'computer', key: 'machine', value: '# Debian\n\n- 16 GB' })
  await dialog.getByRole('navigation', { name: 'Memory sections' }).getByRole('button', { name: 'Computer' }).click()
  await expect(dialog.getByRole('heading', { name: 'Debian' })).toBeVisible()
  await dialog.getByRole('button', { name: 'Edit Computer' }).click()
  await dialog.getByRole('textbox', { name: 'Computer' }).fill('# Debian 12')
  await dialog.getByRole('button', { name: 'Save' }).click()
  await expect(dialog.getByRole('heading', { name: 'Debian 12' })).toBeVisible()
  await page.screenshot({ path: test.info().outputPath('memory-deep.png') })
})
