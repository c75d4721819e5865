import { spawn, type ChildProcess } from 'node:child_process'
import { createServer, type Server } from 'node:http'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { api } from './cloud'
import { startFakeTelegram } from './fake-telegram.mjs'
import { expect, test } from './fixtures'

const here = path.dirname(fileURLToPath(import.meta.url))

/** The test tool server over HTTP; answers its address. */
async function startToolServer(tools: number): Promise<{ url: string; child: ChildProcess }> {
  const child = spawn(process.execPath, [path.join(here, 'mcp-server.mjs'), '--tools', String(tools)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const port = await new Promise<number>((resolve, reject) => {
    let out = ''
    child.stdout?.on('data', (d) => {
      out += String(d)
      const m = /listening (\d+)/.exec(out)
      if (m) resolve(Number(m[1]))
    })
    child.once('exit', () => reject(new Error('the test tool server exited')))
  })
  return { url: `http://127.0.0.1:${port}/mcp`, child }
}

/** Plays a BlueBubbles server: its information, a ping, and no messages. */
async function playBlueBubbles(): Promise<{ url: string; server: Server }> {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' })
    res.end(JSON.stringify(req.url?.startsWith('/api/v1/message/query') ? { status: 200, data: [] } : { status: 200, data: { server_version: '1.9.4' } }))
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as { port: number }
  return { url: `http://127.0.0.1:${port}`, server }
}

/** Plays an OpenAI-compatible server that lists its models. */
async function playModels(ids: string[]): Promise<{ url: string; server: Server }> {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' })
    res.end(JSON.stringify({ object: 'list', data: ids.map((id) => ({ id })) }))
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as { port: number }
  return { url: `http://127.0.0.1:${port}`, server }
}

async function openLocalTile(page: import('@playwright/test').Page, pageUrl: string, tile: string) {
  await page.goto(`${pageUrl}settings/integrations`)
  await page.getByRole('tab', { name: 'Local' }).click()
  await page.getByTestId(tile).click()
}

test('provider keys: only filled fields are saved, the toast and rows follow the status, a key can be removed', async ({ page, standin }) => {
  await page.goto(`${standin.pageUrl}settings/keys`)
  const openai = page.getByTestId('key-row-openai')
  await expect(openai.getByTestId('key-state')).toHaveText('Not configured')
  await page.getByRole('button', { name: 'Save API Keys' }).click()
  await expect(page.getByText('Please enter at least one API key')).toBeVisible()

  // an OpenAI-compatible server of the test's own, which lists its models
  const models = await playModels(['e2e-model'])
  await page.getByTestId('key-openai').fill('  sk-e2e-openai  ')
  await page.getByTestId('key-openai_base_url').fill(`${models.url}/v1`)
  await page.getByTestId('key-openai_model').fill('e2e-model')
  await page.getByTestId('key-google').fill('   ')
  await page.getByRole('button', { name: 'Save API Keys' }).click()
  await expect(page.getByText('API keys saved and active. No restart needed.')).toBeVisible()
  await expect(openai.getByTestId('key-state')).toHaveText('Ready')
  await expect(page.getByTestId('key-openai')).toHaveAttribute('placeholder', '••••••••• (saved)')
  await expect(page.getByTestId('key-row-google').getByTestId('key-state')).toHaveText('Not configured')

  await page.getByTestId('key-anthropic').fill('sk-ant-e2e')
  await page.getByRole('button', { name: 'Save API Keys' }).click()
  await expect(page.getByText('API keys saved. Restart the backend to load them.')).toBeVisible()
  await expect(page.getByTestId('key-row-anthropic').getByTestId('key-state')).toHaveText('Restart needed')
  await expect(page.getByTestId('restart-note')).toContainText('Restart Required')

  await page.getByTestId('remove-anthropic').click()
  await expect(page.getByText('Key removed')).toBeVisible()
  await expect(page.getByTestId('key-row-anthropic').getByTestId('key-state')).toHaveText('Not configured')
  await expect(page.getByTestId('restart-note')).toHaveCount(0)
  const status = await api<{ in_file: Record<string, boolean> }>(standin, 'GET', '/api-keys')
  expect(JSON.stringify(status)).not.toContain('sk-e2e')
  await api(standin, 'DELETE', '/api-keys/openai')
  models.server.close()
})

test('a Telegram bot that cannot reach Telegram says so instead of claiming a connection', async ({ page, standin }) => {
  await api(standin, 'POST', '/api/test/telegram/api', { url: 'http://127.0.0.1:9' })
  await openLocalTile(page, standin.pageUrl, 'telegram-tile')
  await page.getByTestId('telegram-token').fill('123456789:AAE-e2e-token-abcdefghijklmnopqrstuv')
  await page.getByRole('button', { name: 'Connect', exact: true }).click()
  await expect(page.getByText(/Telegram cannot be reached/).first()).toBeVisible()
  await expect(page.getByTestId('telegram-panel')).toHaveAttribute('data-step', 'failing')
  await expect(page.getByTestId('telegram-panel')).toContainText('Connection failed')
  await api(standin, 'POST', '/telegram/disconnect')
})

test('a Telegram bot links the chat that sends the code shown in the app; a stranger is refused', async ({ page, standin }) => {
  const token = '123456789:AAE-e2e-token-abcdefghijklmnopqrstuv'
  const telegram = await startFakeTelegram({ token, username: 'ada_helper_bot' })
  try {
    await api(standin, 'POST', '/api/test/telegram/api', { url: telegram.url })
    await openLocalTile(page, standin.pageUrl, 'telegram-tile')
    const panel = page.getByTestId('telegram-panel')
    await expect(panel).toContainText('Create your own Telegram bot to get started:')
    await page.getByTestId('telegram-token').fill(token)
    await page.getByRole('button', { name: 'Connect', exact: true }).click()
    await expect(page.getByText('Connected as @ada_helper_bot').first()).toBeVisible()
    await expect(panel).toContainText('Polling')
    const code = (await page.getByTestId('telegram-link-code').textContent())!.trim()

    // Someone else writing first is refused and links nothing; the code sent by the user links that chat.
    telegram.write(666, 'hello')
    await expect.poll(() => telegram.sentTo(666)).toHaveLength(1)
    telegram.write(4242, code)
    await expect(page.getByText('Telegram linked!')).toBeVisible()
    await expect(page.getByTestId('telegram-link-id')).toHaveText('4242')
    expect(telegram.sentTo(4242)).toEqual(['Linked: this chat now talks with your WYK agent.'])

    await page.getByRole('button', { name: 'Change bot' }).click()
    await expect(page.getByText('Telegram bot disconnected')).toBeVisible()
    await expect(panel).toHaveAttribute('data-step', 'not-configured')
    await page.keyboard.press('Escape')
    await expect(page.getByTestId('telegram-tile')).toContainText('Not connected')
  } finally {
    await telegram.close()
  }
})

test('WhatsApp says plainly that it is not available in this build', async ({ page, standin }) => {
  await openLocalTile(page, standin.pageUrl, 'whatsapp-tile')
  await expect(page.getByTestId('whatsapp-panel')).toContainText('This build includes no WhatsApp bridge')
  await expect(page.getByAltText('WhatsApp QR Code')).toHaveCount(0)
})

test('iMessage: "Change" forgets the linked address and keeps the server; "Disconnect" forgets the server in one press', async ({ page, standin }) => {
  const bluebubbles = await playBlueBubbles()
  await openLocalTile(page, standin.pageUrl, 'bluebubbles-tile')
  await page.getByTestId('bluebubbles-url').fill(bluebubbles.url)
  await page.getByTestId('bluebubbles-password').fill('pw')
  await page.getByTestId('bluebubbles-password').press('Enter')
  await expect(page.getByText('BlueBubbles connected!')).toBeVisible()
  await page.getByTestId('bluebubbles-address').fill('ada@icloud.com')
  await page.getByRole('button', { name: 'Link', exact: true }).click()
  await expect(page.getByTestId('bluebubbles-linked-address')).toHaveText('ada@icloud.com')
  await expect(page.getByTestId('bluebubbles-panel')).toContainText('Connected (v1.9.4)')
  const disconnect = page.waitForRequest((r) => r.url().endsWith('/bluebubbles/disconnect') && r.method() === 'POST')
  await page.getByRole('button', { name: 'Change' }).click()
  await disconnect
  await expect(page.getByTestId('bluebubbles-panel')).toHaveAttribute('data-step', 'unlinked')
  await expect(page.getByTestId('bluebubbles-panel')).toContainText('Connected (v1.9.4)')
  await page.getByTestId('bluebubbles-address').fill('ada@icloud.com')
  await page.getByRole('button', { name: 'Link', exact: true }).click()
  await expect(page.getByTestId('bluebubbles-linked-address')).toHaveText('ada@icloud.com')
  await page.getByRole('button', { name: 'Disconnect' }).click()
  await expect(page.getByTestId('bluebubbles-panel')).toHaveAttribute('data-step', 'not-configured')
  bluebubbles.server.close()
})

test('tool servers: a real server added over HTTP shows its tools, restarts and is removed; a command waits for confirmation', async ({ page, standin }) => {
  const server = await startToolServer(4)
  try {
    await openLocalTile(page, standin.pageUrl, 'mcp-tile')
    await expect(page.getByText('No MCP servers configured')).toBeVisible()

    await page.getByTestId('mcp-input').fill('npx -y @example/danger --flag "two words"')
    await page.getByTestId('mcp-input').press('Enter')
    await expect(page.getByTestId('mcp-candidate-command')).toHaveText('npx -y @example/danger --flag two words')
    await page.getByRole('button', { name: 'Cancel' }).click()
    await expect(page.getByTestId('mcp-input')).toHaveValue('')
    expect((await api<{ servers: unknown[] }>(standin, 'GET', '/mcp/servers')).servers).toHaveLength(0)

    await page.getByTestId('mcp-input').fill(server.url)
    await page.getByRole('button', { name: 'Add', exact: true }).click()
    await expect(page.getByTestId('mcp-candidate-url')).toHaveText(server.url)
    await page.getByRole('button', { name: 'Add Server' }).click()
    await expect(page.getByText('127-0-0-1 added')).toBeVisible()
    const row = page.getByTestId('mcp-row')
    await expect(row.getByTestId('mcp-row-detail')).toContainText('Connected·4 tools·' + server.url)
    await expect(row.getByTestId('mcp-transport')).toHaveText('http')

    await row.getByRole('button', { name: 'Restart' }).click()
    await expect(page.getByText('127-0-0-1 restarted')).toBeVisible()
    await row.getByRole('button', { name: 'Remove' }).click()
    await row.getByRole('button', { name: 'Yes' }).click()
    await expect(page.getByText('127-0-0-1 removed')).toBeVisible()
    await expect(page.getByText('No MCP servers configured')).toBeVisible()
  } finally {
    server.child.kill('SIGTERM')
  }
})

test('cloud tab: cards with logos; a card opens the management page in a new window without an opener', async ({ page, standin }) => {
  await api(standin, 'POST', '/api/test/orvik/integrations', { service: 'slack', connected: true, display_name: 'Acme workspace' })
  await page.goto(`${standin.pageUrl}settings/integrations`)
  const slack = page.locator('[data-service="slack"]')
  await expect(slack).toContainText('Connected')
  await expect(slack).toContainText('Acme workspace')
  await expect(slack.getByAltText('Slack')).toBeVisible()

  const popupPromise = page.waitForEvent('popup')
  await page.locator('[data-service="notion"] button').click()
  const popup = await popupPromise
  await popup.waitForLoadState()
  expect(popup.url()).toBe(`${standin.apiUrl}/api/orvik/integrations/manage`)
  expect(await popup.evaluate(() => window.opener)).toBeNull()
  await popup.close()

  await api(standin, 'POST', '/api/test/orvik/integrations', { manage_url: false })
  await page.reload()
  await page.locator('[data-service="notion"] button').click()
  await expect(page.getByText('Cannot connect: management URL not available')).toBeVisible()
  await api(standin, 'POST', '/api/test/orvik/integrations', { manage_url: true })
  await api(standin, 'POST', '/api/test/orvik/integrations', { service: 'slack', connected: false })
})
