import { api } from './cloud'
import { expect, pageErrors, test } from './fixtures'
import type { Page } from '@playwright/test'
import type { Standin } from './standin'

// The message view on the chat page, fed by the stand-in's scripted agent: every tool state a call
// goes through, the approvals answered from their rows and the questions form answered over /ws.
const script = (standin: Standin, steps: object[]) => api(standin, 'POST', '/api/test/chat/script', { steps })

async function send(page: Page, text: string) {
  await page.getByTestId('chat-input').fill(text)
  await page.getByTestId('chat-input').press('Enter')
}

const row = (page: Page, tool: string) => page.getByTestId('chat-messages').locator(`[data-slot="tool-call-row"][data-tool="${tool}"]`)

const SKILLS = `🔎SKILLS:${JSON.stringify([{ skill_id: 'sk1', title: 'Fix flaky port binding', category: 'debugging', tags: ['network'], problem: 'Ports collide.', solution: 'bind(0)' }])}🔎`

test.beforeEach(async ({ page, standin }) => {
  await api(standin, 'DELETE', '/api/test/chat/script')
  await page.goto(standin.pageUrl)
  // the lazily loaded page can take a while on a busy machine
  await expect(page.getByTestId('chat-page')).toBeVisible({ timeout: 30_000 })
})

test('a scripted run walks every tool state, approvals and questions included, and reloads settled', async ({ page, standin }) => {
  const errors = pageErrors(page)
  await script(standin, [
    { tool: 'read_file', input: { path: '/tmp/a.ts' }, output: { result: 'export const a = 1' } },
    { tool: 'grep', input: { pattern: 'TODO' }, output: { result: 'a.ts:1: TODO' }, delay_ms: 1500 },
    { terminal_approval: { command: 'echo approved' } },
    { tool: 'web_fetch', input: { url: 'https://example.invalid' }, error: 'boom' },
    { terminal_approval: { command: 'rm -rf /tmp/wyk-nothing' } },
    { question: { questions: [{ question: 'Which colour?', options: ['Red', 'Blue'] }, { question: 'Anything else?', type: 'text_input' }] } },
    { tool: 'batch', input: { calls: [{}, {}] }, output: { result: '[1] read_file: first body\n[2] grep: Error: not found' } },
    { tool: 'search_skills', input: { query: 'port' }, output: { result: SKILLS } },
    { tool: 'create_document', input: { title: 'Report', format: 'html' }, output: { result: 'Created **report.html**\nPath: `/tmp/report.html`', previewUrl: '/api/documents/preview/report.html' } },
    { text: 'All done.' },
  ])
  await send(page, 'walk every tool state')

  // finished at once; running, then finished with its measured duration
  await expect(row(page, 'read_file')).toHaveAttribute('data-state', 'done')
  await expect(row(page, 'grep')).toHaveAttribute('data-state', 'running')
  await expect(row(page, 'grep')).toHaveAttribute('data-state', 'done')
  await expect(row(page, 'grep').locator('[data-slot="tool-duration"]')).toHaveText(/^\d+(\.\d)?s$/)

  // awaiting approval, then approved and run: the row leaves the approval state
  const approved = row(page, 'execute_terminal').filter({ hasText: 'echo approved' })
  await expect(approved).toHaveAttribute('data-state', 'approval')
  await expect(approved.locator('[data-slot="approval-badge"]')).toBeVisible()
  await approved.getByRole('button', { name: 'Approve', exact: true }).click()
  await expect(approved).toHaveAttribute('data-state', 'done')
  await expect(approved.getByRole('button', { name: /^(Approve|Approving\.\.\.|Reject)$/ })).toHaveCount(0)

  // failed
  await expect(row(page, 'web_fetch')).toHaveAttribute('data-state', 'error')

  // rejected: the call ends in an error
  const rejected = row(page, 'execute_terminal').filter({ hasText: 'rm -rf /tmp/wyk-nothing' })
  await expect(rejected).toHaveAttribute('data-state', 'approval')
  await rejected.getByRole('button', { name: 'Reject', exact: true }).click()
  await expect(rejected).toHaveAttribute('data-state', 'error')
  await rejected.getByRole('button').first().click()
  await expect(rejected.getByText('Error: Rejected by the user')).toBeVisible()

  // the questions form: the answer goes to the agent over /ws and comes back as the call's output
  const form = page.locator('[data-slot="user-input-form"]')
  await expect(form).toContainText('1 / 3')
  await form.getByRole('button', { name: 'Red' }).click()
  await form.getByPlaceholder('Type your answer...').fill('nothing')
  await form.getByRole('button', { name: 'Review' }).click()
  await form.getByRole('button', { name: 'Submit' }).click()
  const answered = page.getByTestId('chat-messages').locator('[data-slot="answered-questions"]')
  await expect(answered).toContainText('Red')
  await expect(answered).toContainText('nothing')

  // result cards, then the closing text
  await expect(page.locator('[data-slot="batch-card"]')).toContainText('1 failed')
  await expect(page.getByText('1 skill found')).toBeVisible()
  await expect(page.locator('[data-slot="document-card"]')).toContainText('report.html')
  await expect(page.locator('[data-slot="answer-text"]').filter({ hasText: 'All done.' })).toBeVisible()
  await page.screenshot({ path: process.env.WYK_SHOT ?? test.info().outputPath('chat-view.png'), fullPage: true })

  // reloaded from the stand-in: every call settled, no approval offered, no duration (none was seen)
  await page.reload()
  await expect(page.locator('[data-slot="answer-text"]').filter({ hasText: 'All done.' })).toBeVisible()
  await expect(page.getByTestId('chat-messages').locator('[data-slot="tool-call-row"][data-state="approval"], [data-slot="tool-call-row"][data-state="running"]')).toHaveCount(0)
  await expect(row(page, 'web_fetch')).toHaveAttribute('data-state', 'error')
  await expect(page.getByTestId('chat-messages').locator('[data-slot="tool-duration"]')).toHaveCount(0)
  await expect(answered).toContainText('nothing')
  expect(errors).toEqual([])
})

/** A one-second 8 kHz mono 16-bit WAV of silence. */
function wav(): Buffer {
  const samples = 8000
  const b = Buffer.alloc(44 + samples * 2)
  b.write('RIFF', 0)
  b.writeUInt32LE(36 + samples * 2, 4)
  b.write('WAVEfmt ', 8)
  b.writeUInt32LE(16, 16)
  b.writeUInt16LE(1, 20)
  b.writeUInt16LE(1, 22)
  b.writeUInt32LE(8000, 24)
  b.writeUInt32LE(16000, 28)
  b.writeUInt16LE(2, 32)
  b.writeUInt16LE(16, 34)
  b.write('data', 36)
  b.writeUInt32LE(samples * 2, 40)
  return b
}

test('a voice message keeps its recording, and the bubble plays it from the backend', async ({ page, standin }) => {
  const post = (type: string, body: BodyInit) => fetch(`${standin.apiUrl}/api/voice-messages`, { method: 'POST', headers: { 'Content-Type': type }, body })
  const up = await post('audio/wav', new Uint8Array(wav()))
  expect(up.status).toBe(201)
  const { audio_url } = (await up.json()) as { audio_url: string }
  expect(audio_url).toMatch(/^\/api\/voice-messages\/[0-9a-f]{32}\.wav$/)

  // refused: other types, empty recordings, names it did not make
  expect((await post('text/html', '<script>1</script>')).status).toBe(415)
  expect((await post('audio/wav', '')).status).toBe(422)
  for (const bad of ['..%2Fsettings.json', 'abc.wav', `${audio_url.slice(-36, -4)}.html`]) {
    expect((await fetch(`${standin.apiUrl}/api/voice-messages/${bad}`)).status, bad).toBe(404)
  }
  const served = await fetch(`${standin.apiUrl}${audio_url}`)
  expect(served.headers.get('content-type')).toBe('audio/wav')
  expect(Buffer.from(await served.arrayBuffer()).equals(wav())).toBe(true)

  const complete = (key: string, audio: string) =>
    fetch(`${standin.apiUrl}/chat/agent/completions`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Idempotency-Key': key },
      body: JSON.stringify({ conversation_id: 'conv_voice', messages: [{ role: 'user', content: 'Listen to this' }], audio_url: audio }),
    })
  expect((await complete('voice_bad', '/api/documents/preview/x.html')).status).toBe(422)
  await script(standin, [{ text: 'Heard you.' }])
  const res = await complete('voice_1', audio_url)
  expect(res.status).toBe(200)
  await res.text()

  await page.goto(`${standin.pageUrl}chat/?c=conv_voice`)
  await expect(page.locator('[data-slot="answer-text"]').filter({ hasText: 'Heard you.' })).toBeVisible({ timeout: 30_000 })
  const audio = page.locator('[data-slot="message"][data-role="user"] audio')
  await expect(audio).toHaveAttribute('src', `${standin.apiUrl}${audio_url}`)
  await expect(audio).toHaveAttribute('preload', 'none')
  // the player reaches the recording: its length is known once loaded
  await audio.evaluate((a: HTMLAudioElement) => {
    a.preload = 'metadata'
    a.load()
  })
  await expect.poll(() => audio.evaluate((a: HTMLAudioElement) => (a.readyState >= 1 ? Math.round(a.duration) : 0)), { timeout: 15_000 }).toBe(1)
})

test('a long conversation opens at its newest messages, brings older ones in above as the reader scrolls up, and the outline jumps to its first turn', async ({ page, standin }) => {
  const errors = pageErrors(page)
  const id = `conv_long_${Date.now()}`
  const messages = Array.from({ length: 300 }, (_, i) =>
    i % 2 === 0
      ? { id: `u${i}`, role: 'user', parts: [{ type: 'text', text: `Question ${i}` }] }
      : { id: `a${i}`, role: 'assistant', parts: [{ type: 'text', text: `## Answer ${i}\n\nSome **text** for answer ${i}.\n\n- one\n- two` }] },
  )
  const now = new Date().toISOString()
  await api(standin, 'POST', '/conversations', { id, title: 'Long', messages, created_at: now, updated_at: now, wyk_activated: true })
  await page.goto(`${standin.pageUrl}chat/?c=${id}`)
  const list = page.getByTestId('chat-messages')
  const rowOf = (msg: string) => list.locator(`[data-msg-id="${msg}"]`)
  await expect(rowOf('a299')).toBeInViewport({ timeout: 30_000 })
  // only the newest rows are in the page, and the view sits at the bottom
  expect(await list.getByTestId('chat-message').count()).toBeLessThan(100)
  expect(await list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThan(50)
  await expect(rowOf('u0')).toHaveCount(0)

  // at the top, older rows come in above while the row the reader looks at stays put
  const before = await list.evaluate((el) => {
    el.scrollTop = 0
    const first = el.querySelector<HTMLElement>('[data-msg-index]')!
    return { id: first.dataset.msgId!, top: first.getBoundingClientRect().top, rows: el.querySelectorAll('[data-msg-index]').length }
  })
  await expect.poll(() => list.getByTestId('chat-message').count()).toBeGreaterThan(before.rows)
  const top = await rowOf(before.id).evaluate((el) => el.getBoundingClientRect().top)
  expect(Math.abs(top - before.top)).toBeLessThan(2)
  // The reader stays at the top, frame after frame, until the first turn is in (a batch of older rows
  // comes each frame): held in the page, so that a busy machine's round trips do not count.
  await list.evaluate(async (el) => {
    const until = performance.now() + 60_000
    while (!el.querySelector('[data-msg-id="u0"]') && performance.now() < until) {
      el.scrollTop = 0
      await new Promise((r) => requestAnimationFrame(r))
    }
  })
  await expect(rowOf('u0')).toHaveCount(1)

  // reopened: the outline's first mark renders down to the first turn and shows it
  await page.reload()
  await expect(rowOf('a299')).toBeInViewport({ timeout: 30_000 })
  await expect(rowOf('u0')).toHaveCount(0)
  const track = page.getByRole('button', { name: 'Jump to message' })
  const box = (await track.boundingBox())!
  await page.mouse.move(box.x + box.width / 2, box.y + 1)
  await page.mouse.down()
  await page.mouse.up()
  await expect(rowOf('u0')).toBeInViewport()
  expect(errors).toEqual([])
})
