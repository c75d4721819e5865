import { api } from './cloud'
import { expect, test } from './fixtures'
import type { Page } from '@playwright/test'
import type { Standin } from './standin'

// The chat against the stand-in's scripted agent: each script answers one message.
const script = (standin: Standin, steps: object[]) => api(standin, 'POST', '/api/test/chat/script', { steps })
const push = (standin: Standin, message: object) => api(standin, 'POST', '/api/test/chat/push', message)

async function send(page: Page, text: string) {
  await page.getByTestId('chat-input').fill(text)
  await page.getByTestId('chat-input').press('Enter')
}

const messages = (page: Page) => page.getByTestId('chat-message')
// the user's bubbles and the agent's answers, in page order
const texts = (page: Page) => page.getByTestId('chat-messages').locator('[data-slot="user-bubble"], [data-slot="answer-text"]')

test.beforeEach(async ({ page, standin }) => {
  await api(standin, 'DELETE', '/api/test/chat/script')
  await page.goto(standin.pageUrl)
  await expect(page.getByTestId('chat-page')).toBeVisible()
})

test('an answer streams, stops, and a message typed meanwhile goes after it', async ({ page, standin }) => {
  const long = Array.from({ length: 200 }, (_, i) => `word${i}`).join(' ')
  await script(standin, [{ text: long, chunk: 6, interval_ms: 60 }])
  await script(standin, [{ text: 'Second answer.' }])
  await send(page, 'first question')
  await expect(texts(page).nth(1)).toContainText('word3')
  await expect(page.getByTestId('chat-stop')).toBeVisible()

  // the running list shows the conversation while it answers
  const id = new URL(page.url()).searchParams.get('c')
  expect(id).toBeTruthy()
  const running = await api<{ running: { id: string; kind: string }[] }>(standin, 'GET', '/api/status/running')
  expect(running.running).toContainEqual(expect.objectContaining({ id, kind: 'chat' }))

  await send(page, 'second question')
  await expect(messages(page)).toHaveCount(2) // queued, not shown yet
  await page.getByTestId('chat-stop').click()
  await expect(texts(page).nth(3)).toHaveText('Second answer.')
  await expect(texts(page).nth(2)).toHaveText('second question')
  expect((await texts(page).nth(1).textContent())?.includes('word199')).toBe(false)
  await expect(page.getByTestId('chat-stop')).toHaveCount(0)
  await expect
    .poll(async () => (await api<{ running: unknown[] }>(standin, 'GET', '/api/status/running')).running.length)
    .toBe(0)
})

test('regenerate and edit replace the answer, and the conversation reopens as shown', async ({ page, standin }) => {
  await script(standin, [{ text: 'Answer A' }])
  await send(page, 'hello')
  await expect(texts(page).nth(1)).toHaveText('Answer A')

  await script(standin, [{ reasoning: 'Thinking again' }, { text: 'Answer B' }])
  // restarting from the question regenerates the answer
  await messages(page).nth(0).getByRole('button', { name: 'Restart from this message' }).click()
  await expect(texts(page).nth(1)).toContainText('Answer B')
  await expect(messages(page)).toHaveCount(2)

  await script(standin, [{ text: 'Answer C' }])
  await messages(page).nth(0).getByRole('button', { name: 'Edit message' }).click()
  const edit = messages(page).nth(0).locator('[data-slot="edit-box"]')
  await edit.locator('textarea').fill('hello edited')
  await edit.getByRole('button', { name: 'Send' }).click()
  await expect(texts(page).nth(1)).toHaveText('Answer C')
  await expect(texts(page).nth(0)).toHaveText('hello edited')
  await expect(messages(page)).toHaveCount(2)

  // the backend kept the same two messages: a reload shows them again, and the address keeps naming it
  const address = page.url()
  await page.reload()
  await expect(page).toHaveURL(address)
  await expect(texts(page).nth(0)).toHaveText('hello edited')
  await expect(texts(page).nth(1)).toHaveText('Answer C')
  await expect(messages(page)).toHaveCount(2)

  // and the history opens it from another chat (its automatic title is its first message)
  await page.goto(`${standin.pageUrl}chat/`)
  await expect(messages(page)).toHaveCount(0)
  await page.getByTestId('conversation-row').filter({ hasText: /^hello/ }).first().click()
  await expect(texts(page).nth(1)).toHaveText('Answer C')
})

test('a terminal approval is answered from its tool row and the run goes on', async ({ page, standin }) => {
  await script(standin, [{ terminal_approval: { command: 'ls -la /tmp' } }, { text: 'Listed the folder.' }])
  await send(page, 'list my tmp folder')
  const row = page.locator('[data-slot="tool-call-row"][data-state="approval"]')
  await expect(row).toHaveCount(1)
  // the row offers it, so the bar above the composer does not offer it twice
  await expect(page.getByTestId('chat-approval')).toHaveCount(0)
  await row.getByRole('button', { name: 'Approve' }).click()
  await expect(texts(page).nth(1)).toContainText('Listed the folder.')
  await expect(page.getByRole('button', { name: 'Approve', exact: true })).toHaveCount(0)
})

test('the socket comes back after a stand-in restart; approvals wait for it and sequences fill the chat', async ({ page, standin }) => {
  test.setTimeout(360_000)
  await expect(page.getByTestId('ws-disconnected')).toHaveCount(0)
  await push(standin, { type: 'plan_approval_request', approval_id: 'plan-1', plan: 'Plan: Ship it', title: 'Ship it' })
  const approval = page.getByTestId('chat-approval')
  await expect(approval).toContainText('Ship it')

  // the page's files come from the stand-in: the toasts' library (loaded after the first paint) must be in first
  await expect(page.locator('html')).toHaveAttribute('data-toasts', 'loaded')
  await standin.stop()
  try {
    await expect(page.getByTestId('ws-disconnected')).toBeVisible({ timeout: 20_000 })
    await approval.getByTestId('chat-approval-approve').click()
    await expect(page.getByText('Not connected — try again.')).toBeVisible()
    await expect(approval).toHaveCount(1)
  } finally {
    await standin.start()
  }
  await expect(page.getByTestId('ws-disconnected')).toHaveCount(0, { timeout: 45_000 })

  // the restarted stand-in no longer waits for this plan: the answer is told as lost
  await approval.getByTestId('chat-approval-approve').click()
  await expect(page.getByText("Your decision didn't reach the agent — it may have expired.")).toBeVisible()
  await expect(approval).toHaveCount(0)

  // a sequence started elsewhere fills a conversation
  await push(standin, { type: 'new_sequence', sequence_id: 'seq-1', message: 'From the phone', source: 'external' })
  await push(standin, { type: 'sequence_chunk', sequence_id: 'seq-1', chunk: 'Answer ' })
  await push(standin, { type: 'sequence_done', sequence_id: 'seq-1', full_response: 'Answer from afar' })
  await expect(texts(page).nth(0)).toHaveText('From the phone')
  await expect(texts(page).nth(1)).toHaveText('Answer from afar')
})

test('a short question stays on one line, and the markdown of an answer keeps its look', async ({ page, standin }) => {
  await script(standin, [{ text: 'Steps:\n\n- one\n- two\n\n```\ncode here\n```\n' }])
  await send(page, 'Show me a small function')
  const bubble = texts(page).nth(0)
  await expect(bubble).toHaveText('Show me a small function')
  // the lines the text is laid out on
  const lines = await bubble.evaluate((el) => {
    const tops = new Set<number>()
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const range = document.createRange()
      range.selectNodeContents(n)
      for (const r of Array.from(range.getClientRects())) tops.add(Math.round(r.top))
    }
    return tops.size
  })
  expect(lines).toBe(1)

  const answer = texts(page).nth(1)
  await expect(answer.locator('li')).toHaveCount(2)
  expect(await answer.locator('ul').evaluate((el) => getComputedStyle(el).listStyleType)).toBe('disc')
  expect(await answer.locator('pre').evaluate((el) => getComputedStyle(el).backgroundColor)).not.toBe('rgba(0, 0, 0, 0)')
})
