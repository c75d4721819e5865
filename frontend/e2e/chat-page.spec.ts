import { api } from './cloud'
import { expect, test } from './fixtures'

// The chat page renders the conversation through the message view: markdown answers and tool rows.
test('an answer with a tool call shows as a tool row and formatted text', async ({ page, standin }) => {
  await api(standin, 'DELETE', '/api/test/chat/script')
  await api(standin, 'POST', '/api/test/chat/script', {
    steps: [
      { tool: 'read_file', input: { path: '/tmp/notes.md' }, output: { result: 'three lines' } },
      { text: 'The file has **three** lines:\n\n- one\n- two\n- three' },
    ],
  })
  await page.goto(standin.pageUrl)
  await page.getByTestId('chat-input').fill('how long is my notes file?')
  await page.getByTestId('chat-input').press('Enter')
  const answer = page.getByTestId('chat-message').nth(1)
  await expect(answer.locator('[data-slot="tool-call-row"]')).toHaveAttribute('data-state', 'done')
  await expect(answer.locator('[data-slot="answer-text"] strong')).toHaveText('three')
  await expect(answer.locator('[data-slot="answer-text"] li')).toHaveCount(3)
  await page.screenshot({ path: test.info().outputPath('chat-page.png') })
})

test('the thinking indicator shows until text arrives, hides while a tool runs, and shows again after it', async ({ page, standin }) => {
  await api(standin, 'DELETE', '/api/test/chat/script')
  await api(standin, 'POST', '/api/test/chat/script', {
    steps: [{ wait_ms: 1500 }, { tool: 'read_file', input: { path: '/tmp/a.md' }, delay_ms: 1500, output: { result: 'ok' } }, { wait_ms: 1500 }, { text: 'Done reading.' }],
  })
  await page.goto(standin.pageUrl)
  await page.getByTestId('chat-input').fill('read it')
  await page.getByTestId('chat-input').press('Enter')
  const indicator = page.getByTestId('thinking-indicator')
  await expect(indicator).toBeVisible()
  await expect(indicator).toContainText(/Thinking…\s*\d+\.\ds/)
  await expect(indicator).toHaveCount(0) // the tool runs
  await expect(page.getByTestId('chat-message').nth(1).getByTestId('thinking-indicator')).toBeVisible() // it finished, no text yet
  await expect(page.getByTestId('chat-message').nth(1).locator('[data-slot="answer-text"]')).toHaveText('Done reading.')
  await expect(indicator).toHaveCount(0)
})

test('a new chat greets by first name, a suggestion pre-fills the composer, and open chats can be resumed', async ({ page, standin }) => {
  await api(standin, 'PATCH', '/api/orvik/profile', { first_name: '  Ada ' })
  await api(standin, 'DELETE', '/api/test/chat/script')
  await api(standin, 'POST', '/api/test/chat/script', { steps: [{ text: 'Hi.' }] })
  await page.goto(standin.pageUrl)
  await expect(page.getByTestId('chat-welcome-greeting')).toHaveText(/^Good (morning|afternoon|evening|night), Ada$/)

  await page.getByTestId('chat-suggestion').filter({ hasText: 'Search my docs' }).click()
  const input = page.getByTestId('chat-input')
  await expect(input).toHaveValue('Search my docs for: ')
  await expect(input).toBeFocused()
  await page.screenshot({ path: test.info().outputPath('welcome.png') })

  await input.fill('remember this chat')
  await input.press('Enter')
  await expect(page.getByTestId('chat-message')).toHaveCount(2)
  const id = new URL(page.url()).searchParams.get('c')
  await page.goto(`${standin.pageUrl}chat/`)
  await page.locator(`[data-testid="chat-resume"][data-conversation-id="${id}"]`).click()
  await expect(page).toHaveURL(new RegExp(`c=${id}`))
  await expect(page.getByTestId('chat-message')).toHaveCount(2)
})
