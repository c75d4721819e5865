import { api } from './cloud'
import { expect, test } from './fixtures'

// A 1×1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
)

interface Profile {
  first_name: string | null
  picture_url: string | null
}

test('the profile name and picture round-trip to the cloud', async ({ page, standin }) => {
  // the stand-in is shared by the whole run: start from a name no other test uses
  await api(standin, 'PATCH', '/api/orvik/profile', { first_name: 'Before' })
  await page.goto(`${standin.pageUrl}settings/profile/`)
  const first = page.locator('[data-test="account-first-name-input"]')
  await expect(first).toHaveValue('Before')
  await first.fill('Grace')
  await first.press('Enter')
  await expect(page.getByText('Profile updated')).toBeVisible()
  await page.getByTestId('account-menu-trigger').click()
  await expect(page.getByTestId('account-name')).toHaveText(/^Grace\b/)
  await page.keyboard.press('Escape')

  const input = page.getByTestId('profile-picture-input')
  await input.setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: PNG })
  await expect(page.getByText('Profile picture updated')).toBeVisible()
  const firstUrl = (await api<Profile>(standin, 'GET', '/api/orvik/profile')).picture_url
  expect(firstUrl).toMatch(/\/cloud\/storage\/v1\/object\/public\/account_image\/acc_[0-9a-f]+-[A-Za-z0-9_-]{16}\.png$/)
  expect((await fetch(firstUrl!)).status).toBe(200)

  await input.setInputFiles({ name: 'again.png', mimeType: 'image/png', buffer: PNG })
  await expect.poll(async () => (await api<Profile>(standin, 'GET', '/api/orvik/profile')).picture_url).not.toBe(firstUrl)
  // the old object goes only after the row points at the new one: wait for its removal, not for the row
  await expect.poll(async () => (await fetch(firstUrl!)).status).toBe(404)

  await page.getByRole('button', { name: 'Clear' }).click()
  await expect(page.getByText('Profile picture removed')).toBeVisible()
  expect((await api<Profile>(standin, 'GET', '/api/orvik/profile')).picture_url).toBeNull()
})
