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
