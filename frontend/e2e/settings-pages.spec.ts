import { mkdirSync, mkdtempSync, writeFileSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { api } from './cloud'
import { expect, patchSettings, test } from './fixtures'

test.afterEach(async ({ standin }) => {
  await patchSettings(standin, {
    language: null,
    filesystem_mode: null,
    terminal_require_approval: null,
    extra_allowed_directories: null,
    workspace_dir: null,
    default_model: null,
  })
})

test('"/settings" opens the profile; names edit inline; the language switches', async ({ page, standin }) => {
  await page.goto(standin.pageUrl + 'settings')
  await expect(page).toHaveURL(/\/settings\/profile$/)
  await expect(page.getByTestId('settings-nav-profile')).toHaveAttribute('aria-current', 'page')
  await expect(page.getByTestId('settings-nav-organisation')).toHaveText('General')

  const first = page.locator('[data-test="account-first-name-input"]')
  await first.fill('Augusta')
  await first.press('Enter')
  await expect(page.getByText('Profile updated')).toBeVisible()
  expect((await api<{ first_name: string }>(standin, 'GET', '/api/orvik/profile')).first_name).toBe('Augusta')

  await page.getByRole('combobox').click()
  await page.getByRole('option', { name: 'French' }).click()
  await expect(page.getByTestId('settings-nav-security')).toHaveText('Accès')
  await expect(page.locator('html')).toHaveAttribute('lang', 'fr')
})

test('access page: full access asks first; folders chosen in the browser move the workspace', async ({ page, standin }) => {
  const root = mkdtempSync(path.join(tmpdir(), 'wyk-e2e-ws-'))
  const current = path.join(root, 'current')
  mkdirSync(path.join(current, 'projects'), { recursive: true })
  writeFileSync(path.join(current, 'notes.md'), 'kept')
  await patchSettings(standin, { workspace_dir: current, terminal_require_approval: true })

  await page.goto(standin.pageUrl + 'settings/security')
  await page.getByTestId('toggle-full-access').click()
  await expect(page.getByTestId('full-access-confirm')).toContainText('Terminal commands will also run without asking')
  await page.getByRole('button', { name: 'Enable full access' }).click()
  await expect(page.getByText('Filesystem set to full access')).toBeVisible()
  const after = await api<Record<string, unknown>>(standin, 'GET', '/settings')
  expect(after).toMatchObject({ filesystem_mode: 'full', terminal_require_approval: false })
  await expect(page.getByTestId('allowed-folders')).toHaveCount(0)
  await page.getByTestId('toggle-full-access').click()
  await expect(page.getByText('Filesystem set to restricted mode')).toBeVisible()
  await expect(page.getByTestId('allowed-folders')).toBeVisible()

  // Without the shell's folder dialog the chooser browses the stand-in's folders.
  await page.getByTestId('directory-chooser-trigger').click()
  const chooser = page.getByTestId('directory-chooser')
  await expect(page.getByTestId('chooser-path')).toHaveText(current)
  await page.getByRole('button', { name: 'Go up' }).click()
  await expect(page.getByTestId('chooser-path')).toHaveText(root)
  await page.getByRole('button', { name: 'New folder' }).click()
  await page.getByTestId('chooser-new-folder').fill('a,b next')
  await page.getByTestId('chooser-new-folder').press('Enter')
  await expect(page.getByTestId('chooser-path')).toHaveText(path.join(root, 'a,b next'))
  await expect(chooser.getByText('No subfolders')).toBeVisible()
  await page.getByTestId('chooser-select').click()
  await expect(page.getByText('Workspace moved successfully', { exact: true })).toBeVisible()
  const moved = await api<Record<string, unknown>>(standin, 'GET', '/settings')
  expect(moved.workspace_dir).toBe(path.join(root, 'a,b next'))
  // This path moves without copying; the old folder keeps its content.
  expect(existsSync(path.join(current, 'notes.md'))).toBe(true)
  await page.screenshot({ path: '/tmp/settings-access.png', fullPage: true })
})

test('agent page: a model without a key cannot be chosen; a configured one switches the chat and is written', async ({ page, standin }) => {
  await page.goto(standin.pageUrl + 'settings/agent')
  const card = page.getByTestId('model-card-gpt-4o-mini')
  await expect(card).toBeDisabled()
  await expect(card).toContainText('No key')

  await api(standin, 'PUT', '/api-keys', { openai: 'sk-test-e2e' })
  await page.reload()
  const patches: string[] = []
  page.on('request', (r) => {
    if (r.method() === 'PATCH' && r.url().endsWith('/settings')) patches.push(r.postData() ?? '')
  })
  await page.getByTestId('model-card-gpt-4o-mini').click()
  await expect(page.getByText('Model updated')).toBeVisible()
  // the chat's switch stores it, and so does the page's own write
  await expect.poll(() => patches.length).toBe(2)
  expect(new Set(patches)).toEqual(new Set([JSON.stringify({ default_model: 'gpt-4o-mini' })]))
  await expect(page.getByTestId('model-card-gpt-4o-mini')).toHaveAttribute('aria-pressed', 'true')
  await page.screenshot({ path: '/tmp/settings-agent.png', fullPage: true })
  await api(standin, 'DELETE', '/api-keys/openai')
})

test('organisation page: colour saved with its text colour; delete asks for the exact name', async ({ page, standin }) => {
  const created = await api<{ id?: string; organisation?: { id: string } }>(standin, 'POST', '/api/orvik/organisations/create', { name: 'Acme Team' })
  const orgId = created.id ?? created.organisation?.id
  await api(standin, 'POST', '/api/orvik/organisations/switch', { org_id: orgId })
  await page.goto(standin.pageUrl + 'settings/organisation')
  await page.getByRole('button', { name: '#ebcb8b' }).click()
  await page.getByTestId('team-color-save').click()
  await expect(page.getByText('Team color updated')).toBeVisible()
  const org = await api<{ organisation: { theme: Record<string, string> } }>(standin, 'GET', '/api/orvik/organisation')
  expect(org.organisation.theme).toEqual({ primary: '#ebcb8b', primaryForeground: '#0d0902' })

  await page.getByTestId('delete-team').click()
  const submit = page.getByTestId('delete-team-submit')
  for (const wrong of ['acme team', 'Acme Team ']) {
    await page.getByTestId('delete-team-confirm').fill(wrong)
    await expect(submit).toBeDisabled()
  }
  await page.getByTestId('delete-team-confirm').fill('Acme Team')
  await expect(submit).toBeEnabled()
  await page.screenshot({ path: '/tmp/settings-organisation.png', fullPage: true })
  await submit.click()
  await expect(page.getByText('Team deleted')).toBeVisible()
})
