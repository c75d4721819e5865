import { test, expect } from './fixtures'

const modes = [
  { fragment: '', mode: 'main' },
  { fragment: '#/quick', mode: 'quick-chat' },
  { fragment: '#/cards', mode: 'chat-cards' },
  { fragment: '#/meeting-card', mode: 'meeting-card' },
]

for (const { fragment, mode } of modes) {
  test(`window mode ${mode} renders`, async ({ page, standin }) => {
    await page.goto(standin.pageUrl + fragment)
    await expect(page.locator(`[data-window-mode="${mode}"]`)).toBeVisible()
  })
}
