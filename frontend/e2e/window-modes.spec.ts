import { expect, pageErrors, patchSettings, test } from './fixtures'

test.beforeEach(async ({ standin }) => {
  await patchSettings(standin, { theme: null, language: null })
})

test('the main window routes by path and opens the chat area', async ({ page, standin }) => {
  const errors = pageErrors(page)
  await page.goto(standin.pageUrl)
  await expect(page.getByTestId('chat-page')).toBeVisible()
  await expect(page).toHaveURL(/\/chat\/$/)
  await expect(page.locator('body')).toHaveAttribute('data-window-mode', 'main')
  await expect(page.locator('html')).toHaveClass(/dark/)

  await page.getByTestId('account-menu-trigger').click()
  await page.getByRole('button', { name: 'Settings' }).click()
  await expect(page).toHaveURL(/\/settings\/profile\/?$/)
  await expect(page.getByTestId('profile-settings')).toBeVisible()

  // a reload keeps the path: the page is served at route paths too
  await page.reload()
  await expect(page.getByTestId('profile-settings')).toBeVisible()
  await page.goBack()
  await expect(page).toHaveURL(/\/chat\/$/)
  expect(errors).toEqual([])
})

for (const { fragment, mode, text, testId, bodyClass } of [
  { fragment: '#/quick', mode: 'quick-chat', testId: 'quick-chat-input', bodyClass: 'quick-chat' },
  { fragment: '#/cards', mode: 'chat-cards', text: 'No running chats', bodyClass: 'chat-cards' },
  { fragment: '#/meeting-card', mode: 'meeting-card', testId: 'meeting-card', bodyClass: 'meeting-card' },
]) {
  test(`the ${mode} window renders in its mode`, async ({ page, standin }) => {
    const errors = pageErrors(page)
    await page.goto(standin.pageUrl + fragment)
    await expect(testId ? page.getByTestId(testId) : page.getByText(text!)).toBeVisible()
    await expect(page.locator('body')).toHaveClass(new RegExp(`(^| )${bodyClass}( |$)`))
    await expect(page.locator('body')).toHaveAttribute('data-window-mode', mode)
    // the utility windows are transparent
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor)
    expect(bg).toBe('rgba(0, 0, 0, 0)')
    expect(errors).toEqual([])
  })
}

test('fonts come with the page, never from another host', async ({ page, standin }) => {
  const foreign: string[] = []
  page.on('request', (r) => {
    const url = new URL(r.url())
    if (url.hostname !== '127.0.0.1') foreign.push(r.url())
  })
  await page.goto(standin.pageUrl)
  await expect(page.getByTestId('chat-page')).toBeVisible()
  await page.evaluate(() => document.fonts.ready)
  const loaded = await page.evaluate(() => document.fonts.check('16px Geist'))
  expect(loaded).toBe(true)
  expect(foreign).toEqual([])
})
