import { expect, patchSettings, test } from './fixtures'

test.afterEach(async ({ standin }) => {
  await patchSettings(standin, { theme: null, language: null })
})

test('theme and language follow /settings', async ({ page, standin }) => {
  await patchSettings(standin, { theme: 'light', language: 'fr' })
  await page.goto(standin.pageUrl)
  await expect(page.getByTestId('sidebar-search')).toContainText('Rechercher')
  await expect(page.locator('html')).not.toHaveClass(/dark/)
  await expect(page.locator('html')).toHaveAttribute('lang', 'fr')

  await patchSettings(standin, { theme: 'dark', language: 'en' })
  await page.reload()
  await expect(page.getByTestId('sidebar-search')).toContainText('Search')
  await expect(page.locator('html')).toHaveClass(/dark/)
  await expect(page.locator('html')).toHaveAttribute('lang', 'en')
})

test('"system" follows the colour scheme of the system', async ({ page, standin }) => {
  await patchSettings(standin, { theme: 'system' })
  await page.emulateMedia({ colorScheme: 'light' })
  await page.goto(standin.pageUrl)
  await expect(page.getByTestId('chat-page')).toBeVisible()
  await expect(page.locator('html')).not.toHaveClass(/dark/)
  await page.emulateMedia({ colorScheme: 'dark' })
  await expect(page.locator('html')).toHaveClass(/dark/)
})

test('the chat-cards window stays dark when the theme is light', async ({ page, standin }) => {
  await patchSettings(standin, { theme: 'light', language: 'fr' })
  await page.goto(standin.pageUrl + '#/cards')
  await expect(page.getByText('Aucune discussion en cours')).toBeVisible()
  await expect(page.locator('html')).toHaveAttribute('lang', 'fr')
  await expect(page.locator('html')).toHaveClass(/dark/)
})
