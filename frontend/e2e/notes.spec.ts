import type { Page } from '@playwright/test'
import { api } from './cloud'
import { expect, pageErrors, test } from './fixtures'

interface Recap {
  id: string
  folder_id: string | null
}
interface Note {
  id: string
  title: string
  body: string
}
interface Task {
  id: string
}
interface Folder {
  id: string
  name: string
}

async function dragTo(page: Page, from: string, to: string) {
  const a = (await page.locator(from).first().boundingBox())!
  const b = (await page.locator(to).first().boundingBox())!
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2)
  await page.mouse.down()
  await page.mouse.move(a.x + a.width / 2 + 10, a.y + a.height / 2 + 10, { steps: 3 })
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 10 })
  await page.mouse.up()
}

test('folders are created, renamed and deleted, and a recap is dragged into one', async ({ page, standin }) => {
  const errors = pageErrors(page)
  const recap = await api<Recap>(standin, 'POST', '/api/recap/create', { title: 'Weekly sync', type: 'wyk-live' })
  await page.goto(`${standin.pageUrl}notes`)
  // the first load of the page may be slow on a busy machine
  await expect(page.getByRole('heading', { name: 'Recap' })).toBeVisible({ timeout: 20_000 })
  await expect(page.getByText('Weekly sync')).toBeVisible()

  await page.getByRole('button', { name: 'New folder' }).click()
  await page.getByPlaceholder('Folder name').fill('Clients')
  await page.getByPlaceholder('Folder name').press('Enter')
  const card = page.locator('[data-testid="folder-card"]', { hasText: 'Clients' })
  await expect(card).toContainText('0 items')

  await dragTo(page, '[data-testid="recap-row"]', '[data-testid="folder-card"]:has-text("Clients")')
  await expect(page.getByText('Moved to Clients')).toBeVisible()
  await expect(card).toContainText('1 item')
  await expect(card).not.toContainText('1 items')
  const [folder] = (await api<{ items: Folder[] }>(standin, 'GET', '/api/notes/folders')).items
  expect((await api<Recap>(standin, 'GET', `/api/recap/${recap.id}`)).folder_id).toBe(folder.id)
  // the drop did not open the recap
  await expect(page).toHaveURL(/\/notes$/)

  await card.getByRole('button', { name: 'Folder actions' }).click()
  await page.getByRole('menuitem', { name: 'Rename' }).click()
  // the name turns into a field (the card's text no longer holds the name)
  const field = page.locator('[data-testid="folder-card"] input')
  await expect(field).toHaveValue('Clients')
  await field.fill('Key clients')
  await field.press('Enter')
  await expect(page.getByText('Folder renamed')).toBeVisible()

  await page.locator('[data-testid="folder-card"]', { hasText: 'Key clients' }).click()
  await expect(page).toHaveURL(new RegExp(`folder=${folder.id}`))
  await expect(page.getByRole('heading', { name: 'Key clients' })).toBeVisible()
  await expect(page.getByText('Weekly sync')).toBeVisible()

  page.once('dialog', (d) => {
    expect(d.message()).toBe('Delete folder "Key clients"? Items will move to Unfiled.')
    void d.accept()
  })
  await page.getByRole('button', { name: 'Folder actions' }).click()
  await page.getByRole('menuitem', { name: 'Delete' }).click()
  await expect(page.getByText('Folder deleted')).toBeVisible()
  await expect(page).toHaveURL(/\/notes$/)
  expect((await api<Recap>(standin, 'GET', `/api/recap/${recap.id}`)).folder_id).toBeNull()
  await expect(page.locator('[data-testid="folder-card"]')).toHaveCount(1)
  await page.screenshot({ path: 'test-results/notes-page.png' })
  expect(errors).toEqual([])
})

test('a note is edited in the rich editor, saved after its delay and reopened unchanged', async ({ page, standin }) => {
  const note = await api<Note>(standin, 'POST', '/api/notes/create', {})
  await page.goto(`${standin.pageUrl}notes/${note.id}`)
  // outside the desktop shell nothing records: the bar offers Record and the language
  await expect(page.getByTestId('note-recording-bar').getByRole('button', { name: 'Record' })).toBeVisible({ timeout: 20_000 })
  await page.getByPlaceholder('New note').fill('Plan')

  const editor = page.getByTestId('note-editor')
  await editor.click()
  // "1. " starts a list; undo keeps it as the typed text of a paragraph
  await page.keyboard.type('1. ')
  await page.keyboard.press('Control+z')
  await page.keyboard.type('not a list')
  await page.keyboard.press('Enter')
  await page.keyboard.type('# ')
  await page.keyboard.press('Control+z')
  await page.keyboard.type('not a heading either')
  await expect(page.getByTestId('save-status')).toHaveText('Saved')
  await expect.poll(async () => (await api<Note>(standin, 'GET', `/api/notes/${note.id}`)).title).toBe('Plan')
  const saved = (await api<Note>(standin, 'GET', `/api/notes/${note.id}`)).body

  await page.reload()
  await expect(editor.locator('p')).toHaveText(['1. not a list', '# not a heading either'])
  await expect(editor.locator('ol, ul, h1')).toHaveCount(0)
  await expect(page.getByPlaceholder('New note')).toHaveValue('Plan')
  // reopening changed nothing, so nothing was saved again
  expect((await api<Note>(standin, 'GET', `/api/notes/${note.id}`)).body).toBe(saved)
  await page.screenshot({ path: 'test-results/note-page.png' })
})

test('a failed save keeps the text, says so, and saves it once the backend answers', async ({ page, standin }) => {
  const note = await api<Note>(standin, 'POST', '/api/notes/create', {})
  await page.goto(`${standin.pageUrl}notes/${note.id}`)
  const editor = page.getByTestId('note-editor')
  await expect(editor).toBeVisible({ timeout: 20_000 })
  await page.route('**/api/notes/*', (route) =>
    route.request().method() === 'PATCH' ? route.fulfill({ status: 503, body: 'down' }) : route.continue(),
  )
  await editor.click()
  await page.keyboard.type('Do not lose me')
  await expect(page.getByRole('alert')).toContainText("Couldn't save")
  await expect(editor).toHaveText('Do not lose me')
  await page.unroute('**/api/notes/*')
  await expect(page.getByTestId('save-status')).toHaveText('Saved', { timeout: 15_000 })
  await expect(page.getByRole('alert')).toHaveCount(0)
  expect((await api<Note>(standin, 'GET', `/api/notes/${note.id}`)).body).toBe('Do not lose me')
})

test('pages longer than the window scroll to their end under the wheel', async ({ page, standin }) => {
  const long = Array.from({ length: 80 }, (_, i) => `Paragraph ${i} of a long text.`).join('\n\n')
  const note = await api<Note>(standin, 'POST', '/api/notes/create', { title: 'Long note', body: long })
  const recap = await api<Recap>(standin, 'POST', '/api/recap/create', { title: 'Long meeting', type: 'wyk-live' })
  await api(standin, 'PATCH', `/api/recap/${recap.id}`, { notes: long })
  for (let i = 0; i < 15; i++) await api(standin, 'POST', '/api/recap/create', { title: `Meeting ${i}`, type: 'wyk-live' })
  const tasks: Task[] = []
  for (let i = 0; i < 20; i++) tasks.push(await api<Task>(standin, 'POST', '/api/recurring-tasks', { title: `Routine ${i}`, recurrence: 'every day at 9:00' }))

  try {
    const lastParagraph = () => page.getByText('Paragraph 79 of a long text.', { exact: true })
    for (const [path, end] of [
      [`notes/${note.id}`, lastParagraph],
      [`recap/${recap.id}`, lastParagraph],
      ['notes', () => page.getByTestId('recap-row').last()],
      ['tasks', () => page.getByTestId('task-row').last()],
    ] as const) {
      await page.goto(`${standin.pageUrl}${path}`)
      await expect(end()).toBeAttached({ timeout: 20_000 })
      await expect(end(), path).not.toBeInViewport()
      const area = (await page.getByTestId('page-area').boundingBox())!
      await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2)
      await page.mouse.wheel(0, 50_000)
      await expect(end(), path).toBeInViewport()
    }
  } finally {
    // the routines page of the other tests starts empty
    for (const task of tasks) await api(standin, 'DELETE', `/api/recurring-tasks/${task.id}`)
    await api(standin, 'DELETE', `/api/notes/${note.id}`)
  }
})
