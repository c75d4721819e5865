import { api } from './cloud'
import { expect, pageErrors, patchSettings, test } from './fixtures'

test.afterEach(async ({ standin }) => {
  await patchSettings(standin, { onboarding_complete: true })
})

test('a new user goes through the flow once: discovery after consent, profile text, workspace, security', async ({ page, standin }, info) => {
  const errors = pageErrors(page)
  await patchSettings(standin, { onboarding_complete: false, filesystem_mode: 'full', extra_allowed_directories: '/srv/shared,/srv/team', terminal_require_approval: true })
  await page.goto(standin.pageUrl)
  await page.getByRole('button', { name: 'Begin' }).click()

  // Nothing is looked at before the user agrees.
  await expect(page.getByText('May I look around?')).toBeVisible()
  await expect(page.getByTestId('step-indicator').locator('> span')).toHaveCount(3)
  const discovered = page.waitForResponse((r) => r.url().includes('/discover-user'))
  await page.getByRole('button', { name: 'Look around' }).click()
  expect((await discovered).status()).toBe(200)

  // Narration (rows, then spoken summary or silence), then the review.
  await expect(page.getByRole('button', { name: 'Looks good' })).toBeVisible({ timeout: 20_000 })
  const lines = page.getByTestId('found-line')
  await expect(lines.first()).toBeVisible()
  await page.getByRole('button', { name: 'Remove Username' }).click()
  await page.getByPlaceholder('Your name').fill('Ada Tester')
  await page.getByPlaceholder('Preferences, workflows, fun facts...').fill('likes tea')
  await page.screenshot({ path: info.outputPath('review.png') })
  await page.getByRole('button', { name: 'Looks good' }).click()

  await expect(page.getByText('Choose your workspace')).toBeVisible()
  await expect(page.getByTestId('step-indicator').locator('[data-done="true"]')).toHaveCount(2)
  await page.getByRole('button', { name: 'Continue' }).click()

  // The security step starts from the current settings.
  await expect(page.getByText('File access')).toBeVisible()
  await expect(page.getByRole('button', { name: /Full computer/ })).toHaveAttribute('aria-pressed', 'true')
  await expect(page.getByRole('button', { name: /Auto-execute/ })).toHaveAttribute('aria-pressed', 'false')
  await page.getByRole('button', { name: /Workspace only/ }).click()
  await expect(page.getByTestId('extra-folder')).toHaveText(['/srv/shared', '/srv/team'])
  await page.screenshot({ path: info.outputPath('security.png') })
  await page.getByRole('button', { name: 'Continue' }).click()

  await expect(page.getByText("I'm ready.")).toBeVisible()
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 10_000 })

  const settings = await api<Record<string, unknown>>(standin, 'GET', '/settings')
  expect(settings).toMatchObject({
    onboarding_complete: true,
    camera_mode: 'on_demand',
    audio_mode: 'on_demand',
    filesystem_mode: 'restricted',
    extra_allowed_directories: '/srv/shared,/srv/team',
    terminal_require_approval: true,
  })
  const { content: text } = await api<{ content: string }>(standin, 'GET', '/memory/my_human')
  expect(text).toContain('- **First name** : Ada Tester')
  expect(text).toContain('- **Username** : (unknown)')
  expect(text).toContain('likes tea')

  await page.reload()
  await expect(page.getByTestId('app-shell')).toBeVisible()
  await expect(page.getByText('Welcome to WYK')).toHaveCount(0)
  expect(errors).toEqual([])
})

test('a failed discovery has a way forward', async ({ page, standin }) => {
  await patchSettings(standin, { onboarding_complete: false })
  await page.route('**/discover-user**', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"detail":"down"}' }))
  await page.goto(standin.pageUrl)
  await page.getByRole('button', { name: 'Begin' }).click()
  await page.getByRole('button', { name: 'Look around' }).click()
  await page.getByRole('button', { name: 'Continue without' }).click({ timeout: 30_000 })
  await expect(page.getByText('Tell me about yourself')).toBeVisible()
  await page.getByRole('button', { name: 'Skip' }).click()
  await expect(page.getByText('Choose your workspace')).toBeVisible()
})
