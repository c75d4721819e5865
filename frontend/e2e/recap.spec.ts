import { api } from './cloud'
import { expect, pageErrors, test } from './fixtures'

interface Recap {
  id: string
  title: string | null
  notes: string | null
  synthesis: string | null
  status: { status: string; step: string } | null
}

test('the list filters by type and text, shows upcoming meetings, and creates a live recap', async ({ page, standin }) => {
  const errors = pageErrors(page)
  await api<Recap>(standin, 'POST', '/api/recap/create', { title: 'Budget review', type: 'teams' })
  await api<Recap>(standin, 'POST', '/api/recap/create', { title: 'Hallway chat', type: 'microphone' })
  await api<Recap>(standin, 'POST', '/api/test/recap/upcoming', { in_seconds: 600, title: 'Design review' })
  await page.goto(`${standin.pageUrl}recap`)
  await expect(page.getByRole('button', { name: 'New meeting' })).toBeVisible({ timeout: 20_000 })
  // The scheduled meeting is today's too, so it is listed as well. Other tests' recaps may be listed
  // beside them (one stand-in serves the whole run): count this test's own.
  const rows = page.getByTestId('recap-row').filter({ hasText: /Budget review|Hallway chat|Design review/ })
  await expect(rows).toHaveCount(3)
  await expect(page.getByText('Upcoming today')).toBeVisible()
  await expect(page.getByTestId('upcoming-card')).toContainText('Design review')
  await expect(page.getByTestId('upcoming-card')).toContainText('meet')

  await page.getByTestId('type-chip').click()
  // The list stays open while filters are toggled.
  await page.getByRole('menuitem', { name: 'Teams' }).click()
  await expect(rows).toHaveCount(2)
  await expect(rows.filter({ hasText: 'Hallway chat' })).toHaveCount(0)
  await expect(page.getByTestId('type-chip')).toHaveText('Teams')
  await page.getByRole('menuitem', { name: 'Clear' }).click()
  await expect(rows).toHaveCount(3)

  await page.getByRole('button', { name: 'Search recaps' }).click()
  await page.getByPlaceholder('Search recaps').fill('hallway')
  await expect(rows).toHaveCount(1)
  await expect(rows).toContainText('Hallway chat')
  await page.getByPlaceholder('Search recaps').fill('')
  await expect(rows).toHaveCount(3)

  await page.getByRole('button', { name: 'New meeting' }).click()
  await expect(page).toHaveURL(/\/recap\/[0-9a-f]+$/)
  await expect(page.getByRole('button', { name: 'Start recording' })).toBeVisible()
  await page.screenshot({ path: test.info().outputPath('recap-detail-new.png') })
  expect(errors).toEqual([])
})

test('title and notes are saved after the delay; a finished recap shows its synthesis and transcript', async ({ page, standin }) => {
  const recap = await api<Recap>(standin, 'POST', '/api/recap/create', { title: 'Weekly sync', type: 'wyk-live' })
  await page.goto(`${standin.pageUrl}recap/${recap.id}`)
  const title = page.getByRole('textbox', { name: 'New recap' })
  await expect(title).toHaveValue('Weekly sync', { timeout: 20_000 })
  await title.fill('')
  await expect.poll(async () => (await api<Recap>(standin, 'GET', `/api/recap/${recap.id}`)).title).toBe('Untitled')
  await page.locator('.ProseMirror').first().click()
  await page.keyboard.type('Ship on friday')
  await expect.poll(async () => (await api<Recap>(standin, 'GET', `/api/recap/${recap.id}`)).notes).toContain('Ship on friday')

  // The page's flushed transcript becomes the recap when there are no streams.
  await api(standin, 'PATCH', `/api/recap/${recap.id}/transcript`, {
    segments: [{ speaker: 'Me', start: 0, end: 0, content: 'we will ship the budget on friday' }],
  })
  await api(standin, 'POST', `/api/recap/upload/${recap.id}`, { file_path: '/ignored.wav' })
  await expect(page.getByText('Made without a model', { exact: false })).toBeVisible({ timeout: 20_000 })
  // The synthesis reads as text until the user goes into it: by the keyboard, the caret starts at its start
  const synthesis = page.getByTestId('synthesis-text')
  const saved = async () => (await api<Recap>(standin, 'GET', `/api/recap/${recap.id}`)).synthesis
  await expect(page.locator('.ProseMirror')).toHaveCount(0)
  await synthesis.focus()
  await expect(page.locator('.ProseMirror')).toBeFocused()
  await page.keyboard.type('Reviewed. ')
  await expect.poll(saved).toMatch(/^\W*Reviewed\. /)
  // by a click, the caret is where the user clicked (here just before the word "quotes")
  await page.reload()
  const text = page.getByTestId('synthesis-text')
  await expect(text).toContainText('quotes the transcript')
  const at = await text.evaluate((el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const i = n.nodeValue?.indexOf('quotes') ?? -1
      if (i < 0) continue
      const range = document.createRange()
      range.setStart(n, i)
      range.setEnd(n, i + 1)
      const r = range.getBoundingClientRect()
      return { x: r.left + 1, y: r.top + r.height / 2 }
    }
    return null
  })
  expect(at).not.toBeNull()
  await page.mouse.click(at!.x, at!.y)
  await expect(page.locator('.ProseMirror')).toBeFocused()
  await page.keyboard.type('Checked ')
  await expect.poll(saved).toContain('this recap Checked quotes the transcript')
  await page.getByRole('button', { name: 'Toggle live transcript' }).click()
  await expect(page.getByTestId('transcript-panel')).toContainText('we will ship the budget on friday')
  await expect(page.getByTestId('transcript-panel')).toContainText('Transcript')
  await page.screenshot({ path: test.info().outputPath('recap-detail-finished.png') })
})

test('a long transcript and a long list are rendered as a window that follows the scroll', async ({ page, standin }) => {
  const errors = pageErrors(page)
  const recap = await api<Recap>(standin, 'POST', '/api/recap/create', { title: 'Long meeting', type: 'wyk-live' })
  // the last lines wrap to more lines than their length suggests
  const wide = (i: number) => (i >= 2950 ? ` ${'WM '.repeat(40)}` : '')
  const segments = Array.from({ length: 3000 }, (_, i) => ({ speaker: i % 2 ? 'Other' : 'Me', start: i, end: i + 1, content: `line ${i} of the long meeting${wide(i)}` }))
  await api(standin, 'PATCH', `/api/recap/${recap.id}`, { synthesis: 'Long meeting recap' })
  await api(standin, 'PATCH', `/api/recap/${recap.id}/transcript`, { segments })
  await page.goto(`${standin.pageUrl}recap/${recap.id}`)
  await page.getByRole('button', { name: 'Toggle live transcript' }).click({ timeout: 20_000 })
  const lines = page.getByTestId('transcript-line')
  // it opens at its start
  await expect(lines.first()).toHaveText(/line 0 of/)
  await expect(lines.first()).toBeInViewport()
  expect(await lines.count()).toBeLessThan(200)
  const body = page.getByTestId('transcript-body')
  await body.evaluate((el) => (el.scrollTop = el.scrollHeight))
  await expect(lines.last()).toHaveText(/line 2999 of/)
  // held at the end while the lines near it are measured
  await expect(lines.last()).toBeInViewport({ ratio: 1 })
  await expect.poll(() => body.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThanOrEqual(1)
  expect(await lines.count()).toBeLessThan(200)
  await body.evaluate((el) => (el.scrollTop = 0))
  // scrolled by wheel from the top, the lines in view are the ones at that height
  await body.hover()
  await page.mouse.wheel(0, 3000)
  await expect.poll(() => body.evaluate((el) => el.scrollTop)).toBeGreaterThan(2000)
  const shown = await lines.evaluateAll((ls) => ls.map((l) => Number(l.getAttribute('data-index'))))
  expect(shown[0]).toBeGreaterThan(0)
  expect(shown.at(-1)).toBeLessThan(2999)
  await page.keyboard.press('Escape')

  for (let i = 0; i < 150; i++) await api(standin, 'POST', '/api/recap/create', { title: `Bulk meeting ${i}`, type: 'microphone' })
  const all = (await api<{ items: (Recap & { start?: string; created_at: string })[] }>(standin, 'GET', '/api/recap/list')).items
  const oldest = all.reduce((a, b) => (Date.parse(b.start || b.created_at) < Date.parse(a.start || a.created_at) ? b : a))
  await page.goto(`${standin.pageUrl}recap`)
  const rows = page.getByTestId('recap-row')
  await expect(rows.first()).toBeVisible({ timeout: 20_000 })
  expect(await rows.count()).toBeLessThan(all.length)
  await page.getByTestId('recap-list-scroll').evaluate((el) => (el.scrollTop = el.scrollHeight))
  await expect(rows.last()).toContainText(oldest.title ?? '')
  await expect(rows.last()).toBeInViewport()
  await page.screenshot({ path: test.info().outputPath('recap-list-end.png') })
  expect(errors).toEqual([])
})

test('a question on a finished recap and its answer show in the recap panel, in a conversation of its own', async ({ page, standin }) => {
  await api(standin, 'DELETE', '/api/test/chat/script')
  await api(standin, 'POST', '/api/test/chat/script', { steps: [{ text: 'Ship on friday.' }] })
  const recap = await api<Recap>(standin, 'POST', '/api/recap/create', { title: 'Planning', type: 'wyk-live' })
  await api(standin, 'PATCH', `/api/recap/${recap.id}`, { synthesis: 'We planned the release.' })
  await page.goto(`${standin.pageUrl}recap/${recap.id}`)
  const input = page.getByRole('textbox', { name: 'Ask anything…' })
  await input.click({ timeout: 20_000 })
  await input.fill('When do we ship?')
  await input.press('Enter')
  const panel = page.getByTestId('recap-chat-panel')
  await expect(panel).toContainText('When do we ship?')
  await expect(panel).toContainText('Ship on friday.')
  await expect(panel).not.toContainText('Recap context')
  await expect(page).toHaveURL(new RegExp(`/recap/${recap.id}$`))
  const list = await api<{ conversations: { title: string }[] }>(standin, 'GET', '/conversations')
  expect(list.conversations.map((c) => c.title)).toContain('Recap — Planning')
  expect(list.conversations.filter((c) => c.title.includes('Recap context'))).toEqual([])
})

test('two contexts chosen before the first question on a recap are attached to its conversation', async ({ page, standin }) => {
  await api(standin, 'DELETE', '/api/test/chat/script')
  await api(standin, 'POST', '/api/test/chat/script', { steps: [{ text: 'Noted.' }] })
  const alpha = await api<{ id: string }>(standin, 'POST', '/api/contexts', { name: 'Alpha brief' })
  await api(standin, 'POST', '/api/contexts', { name: 'Beta brief' })
  const recap = await api<Recap>(standin, 'POST', '/api/recap/create', { title: 'Contexts', type: 'wyk-live' })
  await api(standin, 'PATCH', `/api/recap/${recap.id}`, { synthesis: 'We met.' })
  await page.goto(`${standin.pageUrl}recap/${recap.id}`)
  const input = page.getByRole('textbox', { name: 'Ask anything…' })
  await input.click({ timeout: 20_000 })
  const button = page.getByTestId('recap-chat-context')
  for (const name of ['Alpha brief', 'Beta brief']) {
    await button.click()
    await page.getByTestId('attach-context-dialog').getByRole('button', { name: new RegExp(name) }).click()
    await expect(page.getByTestId('attach-context-dialog')).toHaveCount(0)
  }
  await expect(button).toHaveText('Alpha brief +1')
  await input.fill('What did we agree?')
  await input.press('Enter')
  await expect(page.getByTestId('recap-chat-panel')).toContainText('Noted.')
  const list = await api<{ conversations: { id: string; title: string }[] }>(standin, 'GET', '/conversations')
  const conversation = list.conversations.find((c) => c.title === 'Recap — Contexts')
  expect(conversation).toBeTruthy()
  const attached = await api<{ attached_contexts: { id: string; name: string }[] }>(standin, 'GET', `/conversations/${conversation!.id}/contexts`)
  expect(attached.attached_contexts.map((c) => c.name).sort()).toEqual(['Alpha brief', 'Beta brief'])
  expect(attached.attached_contexts.map((c) => c.id)).toContain(alpha.id)
})
