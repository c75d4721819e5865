import { api, seedConversations, signedOut } from './cloud'
import { expect, pageErrors, test } from './fixtures'

test('signing in through the consent popup opens the app; signing out gates it again', async ({ page, standin }) => {
  const errors = pageErrors(page)
  await signedOut(standin)
  await page.goto(standin.pageUrl)
  await expect(page.getByText('Connect your Orvik account')).toBeVisible()

  const popupOpened = page.waitForEvent('popup')
  await page.getByRole('button', { name: 'Sign in with Orvik' }).click()
  const popup = await popupOpened
  await popup.getByLabel('E-mail address').fill('grace@example.com')
  // the popup can close before the click returns
  const closed = popup.waitForEvent('close')
  await popup.getByRole('button', { name: 'Allow' }).click()
  await closed

  await expect(page.getByTestId('app-shell')).toBeVisible()
  await page.getByTestId('account-menu-trigger').click()
  await expect(page.getByText('grace@example.com')).toBeVisible()
  await page.getByRole('button', { name: 'Sign Out' }).click()
  await expect(page.getByText('Connect your Orvik account')).toBeVisible()
  expect(errors).toEqual([])
})

test('a popup closed without consent leaves the sign-in screen', async ({ page, standin }) => {
  await signedOut(standin)
  await page.goto(standin.pageUrl)
  const popupOpened = page.waitForEvent('popup')
  await page.getByRole('button', { name: 'Sign in with Orvik' }).click()
  const popup = await popupOpened
  const closed = popup.waitForEvent('close')
  await popup.getByRole('button', { name: 'Cancel' }).click()
  await closed
  await expect(page.getByText('Connect your Orvik account')).toBeVisible()
  await expect(page.getByTestId('app-shell')).toHaveCount(0)
})

test('a required second factor is asked and verified', async ({ page, standin }) => {
  await signedOut(standin)
  await api(standin, 'POST', '/api/test/orvik/mfa', { code: '246810' })
  await page.goto(standin.pageUrl)
  const popupOpened = page.waitForEvent('popup')
  await page.getByRole('button', { name: 'Sign in with Orvik' }).click()
  const popup = await popupOpened
  await popup.getByLabel('E-mail address').fill('grace@example.com')
  await popup.getByRole('button', { name: 'Allow' }).click()

  await expect(page.getByText('Two-factor authentication')).toBeVisible()
  const code = page.getByLabel('Authentication code')
  await code.fill('111111')
  await page.getByRole('button', { name: 'Verify' }).click()
  await expect(page.getByText('Invalid code. Please try again.')).toBeVisible()
  await expect(code).toHaveValue('')
  await code.pressSequentially('24a6 8107')
  await expect(code).toHaveValue('246810')
  await page.getByRole('button', { name: 'Verify' }).click()
  await expect(page.getByTestId('app-shell')).toBeVisible()
})

test('an expired session is refreshed once, and reported when it cannot be', async ({ page, standin }) => {
  await api(standin, 'POST', '/api/test/orvik/expire', { access: true, data: true })
  await page.goto(standin.pageUrl)
  await expect(page.getByTestId('app-shell')).toBeVisible()

  await api(standin, 'POST', '/api/test/orvik/expire', { access: true, data: true, refresh: true })
  await page.reload()
  await expect(page.getByText('Your session has expired. Please reconnect to continue.')).toBeVisible()
})

test('switching workspace reads the conversations of the new one', async ({ page, standin }) => {
  await seedConversations(standin, ['Personal plans'])
  const created = await api<{ organisation: { id: string } }>(standin, 'POST', '/api/orvik/organisations/create', {
    name: 'Acme',
  })
  await page.goto(standin.pageUrl)
  // The history in the sidebar (the welcome screen may list the same conversation to resume).
  const history = page.getByTestId('history-list')
  await expect(history.getByText('Personal plans')).toBeVisible()

  await page.getByTestId('account-menu-trigger').click()
  await page.getByRole('button', { name: 'Workspace' }).click()
  await page.getByRole('option', { name: 'Acme' }).click()
  await expect(page.getByText('Organisation switched')).toBeVisible()
  await expect(page.getByText('Personal plans')).toHaveCount(0)
  await expect(page.getByTestId('account-menu-trigger')).toContainText('Acme')
  // The switcher closes first; Escape then closes the menu.
  await expect(async () => {
    await page.keyboard.press('Escape')
    await expect(page.getByTestId('workspace-name')).toHaveCount(0, { timeout: 1000 })
  }).toPass()
  const list = await api<{ active_org_id: string }>(standin, 'GET', '/api/orvik/organisations')
  expect(list.active_org_id).toBe(created.organisation.id)

  await page.getByTestId('account-menu-trigger').click()
  await page.getByRole('button', { name: 'Workspace' }).click()
  await page.getByRole('option', { name: 'Personal' }).click()
  await expect(history.getByText('Personal plans')).toBeVisible()
})

test('a conversation is renamed and pinned from the history', async ({ page, standin }) => {
  const [first] = await seedConversations(standin, ['Draft notes', 'Older talk'])
  await page.goto(standin.pageUrl)
  const row = page.getByTestId('history-list').locator(`[data-conversation-id="${first}"]`)
  await row.dblclick()
  const input = page.getByRole('textbox', { name: 'Rename' })
  await input.fill('Release plan')
  await input.press('Enter')
  await expect(row).toContainText('Release plan')

  await row.hover()
  await row.getByRole('button', { name: 'Pin', exact: true }).click()
  await expect(page.getByText('Pinned')).toBeVisible()

  await expect
    .poll(async () => {
      const { conversations } = await api<{ conversations: { id: string; title: string; pinned: boolean }[] }>(
        standin,
        'GET',
        '/conversations',
      )
      return conversations.find((c) => c.id === first)
    })
    .toMatchObject({ title: 'Release plan', pinned: true })
})

test('the command palette navigates and modifier+digit opens a conversation', async ({ page, standin }) => {
  const ids = await seedConversations(standin, ['Alpha', 'Beta', 'Gamma'])
  await page.goto(standin.pageUrl)
  // the sidebar's rows (the welcome screen may list the same conversations among its open chats)
  const history = page.getByTestId('history-list')
  await expect(history.locator(`[data-conversation-id="${ids[2]}"]`)).toBeVisible()

  await page.keyboard.press('Control+KeyK')
  const search = page.getByPlaceholder('Search conversations and actions…')
  await expect(search).toBeVisible()
  await search.fill('Docs')
  await page.keyboard.press('Enter')
  await expect(page).toHaveURL(/\/docs\/$/)
  await expect(search).toHaveCount(0)

  await page.keyboard.press('Control+Digit2')
  await expect(page).toHaveURL(new RegExp(`/chat/\\?c=${ids[1]}$`))
  await expect(history.locator(`[data-conversation-id="${ids[1]}"]`)).toHaveAttribute('data-active', 'true')

  await page.getByTestId('sidebar-search').click()
  await search.fill(ids[2])
  await expect(page.getByRole('option', { name: 'Gamma' })).toBeVisible()
  await page.keyboard.press('Escape')
  await expect(search).toHaveCount(0)
})
