import { mkdtempSync, realpathSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { api } from './cloud'
import { allowFolder, expect, pageErrors, test } from './fixtures'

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

test.afterEach(async ({ standin }) => {
  await api(standin, 'POST', '/api/test/contexts/delay', { ms: 0 })
})

test('contexts: create, add documents watched from Processing to Ready, add an action, attach and retrieve', async ({ page, standin }) => {
  test.setTimeout(360_000)
  const errors = pageErrors(page)
  const folder = realpathSync(mkdtempSync(path.join(tmpdir(), 'wyk-contexts-e2e-')))
  const budget = path.join(folder, 'launch budget & #1.md')
  const plan = path.join(folder, 'plan.txt')
  writeFileSync(budget, '# Launch\n\nThe launch budget is forty two thousand euros.\n')
  writeFileSync(plan, 'Ship the beta in March.\n')
  await allowFolder(standin, folder)
  await api(standin, 'POST', '/api/actions', { title: 'Weekly digest', prompt: 'Summarise the week' })
  const id = `contexts-e2e-${Date.now()}`
  await api(standin, 'POST', '/conversations', { id, title: 'Planning', messages: [] })
  // Held until both sources are seen processing, however long the page takes to show them.
  await api(standin, 'POST', '/api/test/contexts/delay', { ms: 60_000 })

  await withFileChooser(page, standin.apiUrl, [budget, plan])
  await page.goto(`${standin.pageUrl}chat?c=${id}`)
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 })
  await page.keyboard.press('Control+k')
  await page.getByRole('option', { name: 'Contexts', exact: true }).click()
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
  await expect(sources.nth(1)).toContainText('Processing')
  // Released: the first goes at once, the second 1.5 s later, each picked up by the 1.5 s poll.
  await api(standin, 'POST', '/api/test/contexts/delay', { ms: 1500 })
  await expect(sources.nth(0)).toContainText('Ready', { timeout: 30_000 })
  await expect(sources.nth(1)).toContainText('Ready', { timeout: 30_000 })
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
  await expect(sources.nth(2)).toContainText('Ready', { timeout: 30_000 })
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

/** An OpenAI-compatible model of the test's own: it answers with the sources the question arrived with. */
async function contextEchoModel() {
  const bodies: { messages: { role: string; content: string }[] }[] = []
  const server = createServer((req, res) => {
    let raw = ''
    req.on('data', (d) => (raw += String(d)))
    req.on('end', () => {
      const body = JSON.parse(raw) as (typeof bodies)[number]
      bodies.push(body)
      const question = body.messages.filter((m) => m.role === 'user').at(-1)?.content ?? ''
      const attached = question.split('\n\n[Attached context]\n')[1]
      const names = attached ? [...attached.matchAll(/^## (.+)$/gm)].map((m) => m[1]) : []
      const answer = names.length > 0 ? `Read ${names.length} passage(s) from: ${names.join(', ')}.` : 'No context came with the question.'
      res.writeHead(200, { 'Content-Type': 'text/event-stream' })
      for (const piece of answer.match(/.{1,12}/g) ?? [])
        res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: piece } }] })}\n\n`)
      res.end('data: [DONE]\n\n')
    })
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as AddressInfo
  return { base: `http://127.0.0.1:${port}/v1`, bodies, close: () => new Promise((r) => server.close(r)) }
}

test('a chat question goes with the hits of its attached context; a failed retrieval sends it without and says so', async ({ page, standin }) => {
  test.setTimeout(360_000)
  const errors = pageErrors(page)
  const folder = realpathSync(mkdtempSync(path.join(tmpdir(), 'wyk-contexts-chat-')))
  const budget = path.join(folder, 'launch budget & #1.md')
  writeFileSync(budget, '# Launch\n\nThe launch budget is forty two thousand euros.\n')
  await allowFolder(standin, folder)
  const ctx = await api<{ id: string }>(standin, 'POST', '/api/contexts', { name: 'Launch notes' })
  await api(standin, 'POST', `/api/contexts/${ctx.id}/sources`, { source_type: 'document', source_ref: budget, display_name: 'launch budget & #1.md' })
  await expect.poll(async () => (await api<{ status: string }>(standin, 'GET', `/api/contexts/${ctx.id}`)).status, { timeout: 20_000 }).toBe('ready')
  const id = `contexts-chat-e2e-${Date.now()}`
  await api(standin, 'POST', '/conversations', { id, title: 'Budget', messages: [] })
  await api(standin, 'POST', `/conversations/${id}/contexts/${ctx.id}`)

  const model = await contextEchoModel()
  await api(standin, 'DELETE', '/api/test/chat/script')
  await api(standin, 'PUT', '/api-keys', { openai_base_url: model.base, openai_model: 'e2e-context-model' })
  try {
    await page.goto(`${standin.pageUrl}chat?c=${id}`)
    // The header lists the attached context among the conversation's sources.
    const badge = page.getByTestId('chat-sources')
    await expect(badge).toHaveText(/^\s*1 source$/, { timeout: 30_000 })
    await badge.click()
    await expect(page.getByRole('menu').getByText('Launch notes')).toBeVisible()
    // closed before typing, or Enter would go to the menu (an Escape pressed while it opens can be lost)
    await expect(async () => {
      await page.keyboard.press('Escape')
      await expect(page.getByRole('menu')).toHaveCount(0, { timeout: 1000 })
    }).toPass({ timeout: 15_000 })
    // and the composer's contexts button is named after it
    await expect(page.getByTestId('composer-contexts-label')).toHaveText('Launch notes')

    const retrieval = page.waitForRequest((r) => r.url().endsWith('/api/contexts/retrieve'))
    await page.getByTestId('chat-input').fill('  What is the launch budget?  ')
    await page.getByTestId('chat-input').press('Enter')
    expect((await retrieval).postDataJSON()).toEqual({ conversation_id: id, query: 'What is the launch budget?', top_k: 8 })
    const answers = page.getByTestId('chat-messages').locator('[data-slot="answer-text"]')
    await expect(answers.last()).toHaveText('Read 1 passage(s) from: launch budget & #1.md.', { timeout: 30_000 })
    // The model read the question with the passage, named after its source; the bubble shows the question only.
    expect(model.bodies.at(-1)?.messages.at(-1)).toEqual({
      role: 'user',
      content: 'What is the launch budget?\n\n[Attached context]\n## launch budget & #1.md\n# Launch\n\nThe launch budget is forty two thousand euros.',
    })
    const bubbles = page.getByTestId('chat-messages').locator('[data-slot="user-bubble"]')
    await expect(bubbles.last()).toHaveText('What is the launch budget?')
    await page.screenshot({ path: '/tmp/contexts-chat-e2e.png' })
    // Reopened, the conversation still shows the question without the passages it carried.
    await page.reload()
    await expect(answers.last()).toHaveText('Read 1 passage(s) from: launch budget & #1.md.', { timeout: 30_000 })
    await expect(bubbles).toHaveText(['What is the launch budget?'])

    // Retrieval down: the message still goes, without the passages, and the page says they were left out.
    await page.route('**/api/contexts/retrieve', (route) => route.abort())
    await page.getByTestId('chat-input').fill('And the date?')
    await page.getByTestId('chat-input').press('Enter')
    await expect(page.getByText('The attached contexts could not be searched — this message was sent without them.')).toBeVisible()
    await expect(answers.last()).toHaveText('No context came with the question.', { timeout: 30_000 })
    expect(model.bodies.at(-1)?.messages.at(-1)).toEqual({ role: 'user', content: 'And the date?' })
    expect(errors).toEqual([])
  } finally {
    await api(standin, 'DELETE', '/api-keys/openai')
    await model.close()
  }
})
