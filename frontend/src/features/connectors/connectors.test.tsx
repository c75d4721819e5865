import { act, renderHook, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { resetBackendClientForTests } from '@/lib/api'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { deleteMcpServer, fetchCloudIntegrations, mcpAddBody, type ConnectorStatus, type ModelCheck } from './api'
import { BlueBubblesPanel, BlueBubblesTile, DiscordPanel, LINK_POLL_MS, RECHECK_MS, TelegramPanel, TelegramTile, useLinkPoll, WhatsAppTile } from './BotPanels'
import { CloudIntegrationsTab } from './IntegrationsPage'
import { integrationIcon } from './integrationIcons'
import {
  connectorStep,
  isWebAddress,
  keysBody,
  keyState,
  mcpStatus,
  modelCheckLine,
  parseCandidate,
  savedOutcome,
  targetText,
  toolCountText,
  transportLabel,
  type ConnectorName,
} from './logic'
import { McpServerList } from './McpServers'
import { en as enTexts } from './texts.en'
import { fr as frTexts } from './texts.fr'
import { deploymentReadyCount, PAGE_KEYS, ProviderKeysPage } from './ProviderKeys'

beforeEach(() => resetBackendClientForTests())

describe('connector state ladder', () => {
  it.each<[ConnectorName, ConnectorStatus | undefined, string]>([
    ['telegram', undefined, 'not-configured'],
    ['telegram', { configured: false, connected: true }, 'not-configured'],
    ['telegram', { configured: true, connected: false, error: 'Unauthorized' }, 'failing'],
    ['telegram', { configured: true, connected: true }, 'unlinked'],
    ['telegram', { configured: true, connected: true, chat_id: 0 }, 'linked'],
    ['discord', { configured: true, connected: true, chat_id: 5 }, 'unlinked'],
    ['discord', { configured: true, connected: true, channel_id: '77' }, 'linked'],
    ['whatsapp', {}, 'failing'],
    ['whatsapp', { connected: true }, 'unlinked'],
    ['whatsapp', { connected: true, linked_phone: '+33' }, 'linked'],
    ['bluebubbles', { configured: true, connected: false }, 'failing'],
    ['bluebubbles', { configured: true, connected: true, linked_address: 'a@b.c' }, 'linked'],
  ])('%s %j is %s', (name, status, step) => expect(connectorStep(name, status)).toBe(step))
})

describe('bot linking poll', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('polls every 3 s while connected and unlinked, and stops when linked or closed', () => {
    const refetch = vi.fn(async () => undefined)
    const unlinked = { configured: true, connected: true, bot: { username: 'b' } }
    const { rerender, unmount } = renderHook(({ s }) => useLinkPoll('telegram', s, refetch, 'linked'), {
      initialProps: { s: unlinked as ConnectorStatus },
    })
    act(() => vi.advanceTimersByTime(LINK_POLL_MS * 2))
    expect(refetch).toHaveBeenCalledTimes(2)
    rerender({ s: { ...unlinked, chat_id: 42 } })
    act(() => vi.advanceTimersByTime(LINK_POLL_MS * 3))
    expect(refetch).toHaveBeenCalledTimes(2)
    rerender({ s: unlinked })
    act(() => vi.advanceTimersByTime(LINK_POLL_MS))
    expect(refetch).toHaveBeenCalledTimes(3)
    unmount()
    act(() => vi.advanceTimersByTime(LINK_POLL_MS * 3))
    expect(refetch).toHaveBeenCalledTimes(3)
  })

  it('does not poll a bot that is not connected', () => {
    const refetch = vi.fn(async () => undefined)
    renderHook(() => useLinkPoll('discord', { configured: true, connected: false }, refetch, 'linked'))
    act(() => vi.advanceTimersByTime(LINK_POLL_MS * 3))
    expect(refetch).not.toHaveBeenCalled()
  })
})

describe('bot linking poll with the dialog', () => {
  afterEach(() => vi.useRealTimers())

  it('runs while the dialog is open and stops when it closes', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    let reads = 0
    server.use(
      http.get(`${BACKEND}/telegram/status`, () => {
        reads++
        return HttpResponse.json({ configured: true, connected: true, bot: { username: 'b' }, link_code: 'ABCD-2345' })
      }),
    )
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime })
    renderWithApp(<TelegramTile />)
    await waitFor(() => expect(reads).toBe(1))
    await act(async () => vi.advanceTimersByTime(LINK_POLL_MS * 3))
    expect(reads).toBe(1)

    await user.click(screen.getByTestId('telegram-tile'))
    expect(await screen.findByTestId('telegram-link-code')).toHaveTextContent('ABCD-2345')
    await act(async () => vi.advanceTimersByTime(LINK_POLL_MS * 2 + 100))
    await waitFor(() => expect(reads).toBeGreaterThanOrEqual(3))

    await user.keyboard('{Escape}')
    await waitFor(() => expect(screen.queryByTestId('telegram-panel')).toBeNull())
    const afterClose = reads
    await act(async () => vi.advanceTimersByTime(LINK_POLL_MS * 3))
    expect(reads).toBe(afterClose)
  })
})

describe('a backend without link codes', () => {
  afterEach(() => vi.useRealTimers())

  // Requests and answers of a backend that offers no one-time code: the bot links the chat that writes first.
  it.each([
    ['telegram', TelegramPanel, 'chat_id', 4242, /Send any message to\s*@ada_bot\s*to link your chat\./, 'Telegram linked!'],
    ['discord', DiscordPanel, 'channel_id', '77', /Send a DM or message in a channel where the bot is present to link\./, 'Discord linked!'],
  ] as const)('%s: the panel asks the user to write to the bot, then shows the link', async (name, Panel, field, id, hint, linked) => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const status: ConnectorStatus = { configured: true, connected: true, bot: { username: 'ada_bot' } }
    let reads = 0
    server.use(
      http.get(`${BACKEND}/${name}/status`, () => {
        reads++
        // the user's first message arrives between the first and the second read
        return HttpResponse.json(reads === 1 ? status : { ...status, [field]: id })
      }),
    )
    renderWithApp(<Panel />)
    expect(await screen.findByTestId(`${name}-link-hint`)).toHaveTextContent(hint)
    expect(screen.queryByTestId(`${name}-link-code`)).toBeNull()
    await act(async () => vi.advanceTimersByTime(LINK_POLL_MS + 100))
    expect(await screen.findByText(linked)).toBeInTheDocument()
    expect(screen.getByTestId(`${name}-link-id`)).toHaveTextContent(String(id))
  })

  it.each([
    ['Change', { keep_server: true }, 'unlinked', 'Connected (v1.9.4)'],
    ['Disconnect', null, 'not-configured', 'Server URL'],
  ])('a linked iMessage: one press of "%s" sends the disconnect with %j and shows the %s view', async (name, body, step, shows) => {
    const sent: unknown[] = []
    let state: 'linked' | 'unlinked' | 'none' = 'linked'
    server.use(
      http.get(`${BACKEND}/bluebubbles/status`, () =>
        HttpResponse.json(
          state === 'none'
            ? { configured: false, connected: false }
            : { configured: true, connected: true, server_version: '1.9.4', ...(state === 'linked' ? { linked_address: 'ada@icloud.com' } : {}) },
        ),
      ),
      http.post(`${BACKEND}/bluebubbles/disconnect`, async ({ request }) => {
        const text = await request.text()
        const got = text ? (JSON.parse(text) as { keep_server?: boolean }) : null
        sent.push(got)
        state = got?.keep_server ? 'unlinked' : 'none'
        return HttpResponse.json({ ok: true })
      }),
    )
    renderWithApp(<BlueBubblesPanel />)
    expect(await screen.findByTestId('bluebubbles-linked-address')).toHaveTextContent('ada@icloud.com')
    await userEvent.click(screen.getByRole('button', { name }))
    await waitFor(() => expect(screen.getByTestId('bluebubbles-panel')).toHaveAttribute('data-step', step))
    expect(screen.getByTestId('bluebubbles-panel')).toHaveTextContent(shows)
    expect(sent).toEqual([body])
  })

  it('the iMessage panel asks the server again when it opens and every minute while open', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    let reads = 0
    let up = true
    server.use(
      http.get(`${BACKEND}/bluebubbles/status`, () => {
        reads++
        return HttpResponse.json({ configured: true, connected: up })
      }),
    )
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime })
    renderWithApp(<BlueBubblesTile />)
    await waitFor(() => expect(screen.getByTestId('bluebubbles-tile')).toHaveTextContent('Connected, not linked'))
    const beforeOpening = reads
    await user.click(screen.getByTestId('bluebubbles-tile'))
    await waitFor(() => expect(reads).toBeGreaterThan(beforeOpening))
    up = false
    await act(async () => vi.advanceTimersByTime(RECHECK_MS + 100))
    expect(await screen.findByText('Server unreachable')).toBeInTheDocument()
    vi.useRealTimers()
  })
})

describe('a bot token that cannot be checked', () => {
  it('keeps the typed token in the field of the failing view', async () => {
    const error = 'Telegram cannot be reached: no network'
    let status: ConnectorStatus = { configured: false }
    server.use(
      http.get(`${BACKEND}/telegram/status`, () => HttpResponse.json(status)),
      http.post(`${BACKEND}/telegram/set-bot-token`, () => {
        status = { configured: true, connected: false, error }
        return HttpResponse.json({ error })
      }),
    )
    renderWithApp(<TelegramPanel />)
    await userEvent.type(await screen.findByTestId('telegram-token'), '123:abc{Enter}')
    await waitFor(() => expect(screen.getByTestId('telegram-panel')).toHaveAttribute('data-step', 'failing'))
    expect(screen.getByTestId('telegram-token')).toHaveValue('123:abc')
  })
})

describe('provider keys', () => {
  it.each([
    [true, true, 'ready'],
    [false, true, 'ready'],
    [true, false, 'restart'],
    [false, false, 'none'],
  ])('in file %s, loaded %s → %s', (inFile, loaded, want) => expect(keyState(inFile, loaded)).toBe(want))

  it.each<[Record<string, string>, Record<string, string>]>([
    [{}, {}],
    [{ openai: '   ', anthropic: '' }, {}],
    [{ azure_speech_region: 'northeurope' }, { azure_speech_region: 'northeurope' }],
    [{ openai: '  sk-abc \n', google: 'AIza' }, { openai: 'sk-abc', google: 'AIza' }],
    [{ openai: 'sk', unknown: 'x' }, { openai: 'sk' }],
  ])('save body of %j is %j', (fields, body) => expect(keysBody(fields, PAGE_KEYS)).toEqual(body))

  it.each([
    [{ in_file: { openai: true }, loaded: { openai: true } }, ['openai'], 'active'],
    [{ in_file: { anthropic: true }, loaded: { anthropic: false } }, ['anthropic'], 'restart'],
    [{ in_file: { aws_access_key: true } }, ['aws_access_key'], 'active'],
    // An earlier start-time key still waiting does not make a key that works at once wait too.
    [{ in_file: { openai: true, anthropic: true }, loaded: { openai: true, anthropic: false }, needs_restart: true }, ['openai'], 'active'],
    [{ in_file: { openai: true, anthropic: true }, loaded: { openai: true, anthropic: false }, needs_restart: true }, ['openai', 'anthropic'], 'restart'],
  ])('after saving, %j says %s', (status, sent, want) => expect(savedOutcome(status, sent)).toBe(want))

  it.each([
    // A start-time key removed stays loaded until the next start; a key that works at once goes at once.
    ['anthropic', { in_file: {}, loaded: { anthropic: true }, needs_restart: true }, 'restart'],
    ['openai', { in_file: {}, loaded: {} }, 'active'],
    ['openai', { in_file: { anthropic: true }, loaded: { anthropic: false }, needs_restart: true }, 'active'],
    ['openai', { in_file: {}, loaded: { openai: true, anthropic: true }, needs_restart: true }, 'restart'],
    ['aws_access_key', { in_file: {} }, 'active'],
  ])('after removing %s, %j says %s', (name, status, want) => expect(savedOutcome(status, [name], 'removed')).toBe(want))

  it.each([
    [undefined, 0],
    [{ loaded: { vercel: true } }, 1],
    [{ in_file: { github: true }, loaded: { github: false, neon_api_key: true } }, 1],
    [{ loaded: { github: true, vercel: true, neon_api_key: true } }, 3],
  ])('deployment tokens %j: %s ready', (status, n) => expect(deploymentReadyCount(status)).toBe(n))

  it('sends only the filled, trimmed fields and says what the refreshed status shows', async () => {
    let stored: Record<string, boolean> = {}
    const bodies: unknown[] = []
    server.use(
      http.get(`${BACKEND}/api-keys`, () =>
        HttpResponse.json({ in_file: stored, loaded: { openai: !!stored.openai }, needs_restart: !!stored.anthropic }),
      ),
      http.put(`${BACKEND}/api-keys`, async ({ request }) => {
        const body = (await request.json()) as Record<string, string>
        bodies.push(body)
        for (const k of Object.keys(body)) stored = { ...stored, [k]: true }
        return HttpResponse.json({})
      }),
      http.get(`${BACKEND}/settings`, () => HttpResponse.json({})),
      http.post(`${BACKEND}/api-keys/check`, () =>
        HttpResponse.json(stored.openai ? { ok: true, base_url: 'https://api.openai.com/v1', model: 'gpt-4o-mini', model_listed: true } : { ok: false, reason: 'not_configured' }),
      ),
    )
    const user = userEvent.setup()
    renderWithApp(<ProviderKeysPage />)
    await user.click(await screen.findByRole('button', { name: /Save API Keys/ }))
    expect(await screen.findByText('Please enter at least one API key')).toBeInTheDocument()
    await user.type(screen.getByTestId('key-google'), '   ')
    await user.click(screen.getByRole('button', { name: /Save API Keys/ }))
    expect(bodies).toHaveLength(0)

    await user.type(screen.getByTestId('key-openai'), ' sk-live ')
    await user.click(screen.getByRole('button', { name: /Save API Keys/ }))
    expect(await screen.findByText('API keys saved and active. No restart needed.')).toBeInTheDocument()
    expect(bodies[0]).toEqual({ openai: 'sk-live' })
    await waitFor(() => expect(screen.getByTestId('key-row-openai')).toHaveTextContent('Ready'))

    await user.type(screen.getByTestId('key-anthropic'), 'sk-ant')
    await user.click(screen.getByRole('button', { name: /Save API Keys/ }))
    expect(await screen.findByText('API keys saved. Restart the backend to load them.')).toBeInTheDocument()
    expect(bodies[1]).toEqual({ anthropic: 'sk-ant' })
    expect(await screen.findByTestId('restart-note')).toBeInTheDocument()
    expect(screen.getByTestId('key-row-anthropic')).toHaveTextContent('Restart needed')
    expect(screen.getByTestId('key-anthropic')).toHaveAttribute('placeholder', '••••••••• (saved)')
  })

  it('a removal says restart only for the key removed', async () => {
    // anthropic was saved and waits for a restart; openai works at once
    let inFile: Record<string, boolean> = { openai: true, anthropic: true }
    let loaded: Record<string, boolean> = { openai: true, anthropic: false }
    server.use(
      http.get(`${BACKEND}/api-keys`, () => HttpResponse.json({ in_file: inFile, loaded, needs_restart: true })),
      http.post(`${BACKEND}/api-keys/check`, () => HttpResponse.json({ ok: true })),
      http.delete(`${BACKEND}/api-keys/:name`, ({ params }) => {
        const name = String(params.name)
        inFile = { ...inFile, [name]: false }
        if (name === 'openai') loaded = { ...loaded, openai: false }
        return HttpResponse.json({ in_file: inFile, loaded, needs_restart: true })
      }),
      http.get(`${BACKEND}/settings`, () => HttpResponse.json({})),
    )
    const user = userEvent.setup()
    renderWithApp(<ProviderKeysPage />)
    await user.click(await screen.findByTestId('remove-openai'))
    expect(await screen.findByText('Key removed')).toBeInTheDocument()
    expect(screen.queryByText('Key removed. Restart the backend to unload it.')).toBeNull()
  })

  it('says so when a new address saved without a key removed the stored one', async () => {
    let stored: Record<string, boolean> = { openai: true }
    server.use(
      http.get(`${BACKEND}/api-keys`, () => HttpResponse.json({ in_file: stored, loaded: { openai: !!stored.openai } })),
      http.post(`${BACKEND}/api-keys/check`, () => HttpResponse.json({ ok: false, reason: 'not_configured' })),
      http.put(`${BACKEND}/api-keys`, async ({ request }) => {
        const body = (await request.json()) as Record<string, string>
        if ('openai_base_url' in body && !('openai' in body)) stored = {}
        return HttpResponse.json({})
      }),
      http.get(`${BACKEND}/settings`, () => HttpResponse.json({})),
    )
    const user = userEvent.setup()
    renderWithApp(<ProviderKeysPage />)
    await user.type(await screen.findByTestId('key-openai_base_url'), 'http://127.0.0.1:8/v1')
    await user.click(screen.getByRole('button', { name: /Save API Keys/ }))
    expect(await screen.findByText(/The OpenAI key was removed/)).toBeInTheDocument()
    expect(screen.queryByText('API keys saved and active. No restart needed.')).toBeNull()
  })

  it('calls the model ready only once its address listed its models, and says plainly when it does not answer', async () => {
    let address = ''
    server.use(
      http.get(`${BACKEND}/api-keys`, () => HttpResponse.json({ in_file: { openai: true }, loaded: { openai: true }, openai_endpoint: { base_url: address } })),
      http.put(`${BACKEND}/api-keys`, async ({ request }) => {
        address = ((await request.json()) as Record<string, string>).openai_base_url ?? address
        return HttpResponse.json({})
      }),
      http.get(`${BACKEND}/settings`, () => HttpResponse.json({})),
      http.post(`${BACKEND}/api-keys/check`, () =>
        HttpResponse.json(
          address.includes(':9/')
            ? { ok: false, reason: 'unreachable', base_url: address, model: 'm', detail: 'Failed to connect' }
            : { ok: true, base_url: address, model: 'm', models: ['m'], model_listed: true },
        ),
      ),
    )
    const user = userEvent.setup()
    renderWithApp(<ProviderKeysPage />)
    await waitFor(() => expect(screen.getByTestId('key-row-openai')).toHaveTextContent('Ready'))
    await user.type(screen.getByTestId('key-openai_base_url'), 'http://127.0.0.1:9/v1')
    await user.click(screen.getByRole('button', { name: /Save API Keys/ }))
    expect(await screen.findByText('API keys saved, but the model does not answer. http://127.0.0.1:9/v1 cannot be reached.')).toBeInTheDocument()
    expect(screen.queryByText('API keys saved and active. No restart needed.')).toBeNull()
    await waitFor(() => expect(screen.getByTestId('key-row-openai')).toHaveTextContent('Not answering'))
    expect(screen.getByTestId('key-row-openai')).not.toHaveTextContent('Ready')
    expect(screen.getByTestId('key-problem')).toHaveTextContent('http://127.0.0.1:9/v1 cannot be reached')
    expect(screen.getByTestId('key-problem')).toHaveAttribute('title', 'Failed to connect')
  })

  it.each([
    [{ ok: false, reason: 'refused', status: 401, base_url: 'B' }, 'B refused the key (401).'],
    [{ ok: false, reason: 'not_a_list', base_url: 'B' }, /B did not answer with a list of models/],
    [{ ok: true, base_url: 'B', model: 'm', model_listed: false }, 'B does not list the model m.'],
    [{ ok: true, base_url: 'B', model: 'm', model_listed: true }, null],
    [{ ok: false, reason: 'not_configured' }, null],
  ])('the check %j is told as %s', (check, line) => {
    const t = (key: string, params?: Record<string, unknown>) =>
      enTexts.connectors[key.split('.')[1] as keyof typeof enTexts.connectors].replace(/\{\{(\w+)\}\}/g, (_, k: string) => String(params?.[k]))
    const said = modelCheckLine(check as ModelCheck, t as never)
    if (line instanceof RegExp) expect(said).toMatch(line)
    else expect(said).toBe(line)
  })

  it('a failed save keeps the typed values', async () => {
    server.use(
      http.get(`${BACKEND}/api-keys`, () => HttpResponse.json({})),
      http.post(`${BACKEND}/api-keys/check`, () => HttpResponse.json({ ok: false, reason: 'not_configured' })),
      http.put(`${BACKEND}/api-keys`, () => HttpResponse.json({ detail: 'disk full' }, { status: 500 })),
    )
    const user = userEvent.setup()
    renderWithApp(<ProviderKeysPage />)
    await user.type(await screen.findByTestId('key-openai'), 'sk-x')
    await user.click(screen.getByRole('button', { name: /Save API Keys/ }))
    expect(await screen.findByText('Failed to save API keys')).toBeInTheDocument()
    expect(screen.getByTestId('key-openai')).toHaveValue('sk-x')
  })
})

describe('tool server rows', () => {
  it.each([
    ['connected', 'connected'],
    ['failed', 'failed'],
    ['disabled', 'disabled'],
    ['starting', 'unknown'],
    [undefined, 'unknown'],
  ])('status %s looks %s', (status, want) => expect(mcpStatus(status)).toBe(want))

  it.each([
    ['streamable_http', 'http'],
    ['stdio', 'stdio'],
    ['sse', 'sse'],
    [undefined, ''],
  ])('transport %s reads %s', (type, want) => expect(transportLabel(type)).toBe(want))

  it.each([
    [{ type: 'stdio', command: ['npx', '-y', '@mcp/x'] }, 'npx -y @mcp/x'],
    [{ type: 'stdio' }, ''],
    [{ type: 'streamable_http', url: 'http://h/mcp' }, 'http://h/mcp'],
    [{ type: 'sse' }, ''],
    [undefined, ''],
  ])('target of %j is "%s"', (config, want) => expect(targetText(config)).toBe(want))

  it.each([
    [0, 'en', '0 tools'],
    [1, 'en', '1 tool'],
    [2, 'en', '2 tools'],
    [undefined, 'en', '0 tools'],
    [0, 'fr', '0 outil'],
    [1, 'fr', '1 outil'],
    [2, 'fr', '2 outils'],
  ] as const)('%s in %s → %s', (n, locale, want) => {
    const texts = { en: enTexts, fr: frTexts }[locale].connectors as Record<string, string>
    const t = (key: string, params?: Record<string, unknown>) => texts[key.split('.')[1]].replace('{{count}}', String(params?.count))
    expect(toolCountText(n, t, locale)).toBe(want)
  })

  it.each([
    [{ name: 'a', config: { type: 'stdio' } }, true],
    [{ name: 'a', config: { type: 'stdio' }, error: 'no' }, false],
    [{ config: { type: 'stdio' } }, false],
    [{ name: 'a' }, false],
  ])('parse answer %j is a candidate: %s', (answer, ok) => expect('name' in parseCandidate(answer)).toBe(ok))

  it('the add body puts the name last, so a configuration field cannot replace it', () => {
    expect(mcpAddBody('mine', { type: 'stdio', command: ['x'], name: 'theirs' } as never)).toEqual({
      type: 'stdio',
      command: ['x'],
      name: 'mine',
    })
  })

  it('a name with a space and a slash is one path component', async () => {
    let path = ''
    server.use(
      http.delete(`${BACKEND}/mcp/servers/*`, ({ request }) => {
        path = new URL(request.url).pathname
        return HttpResponse.json({ ok: true })
      }),
    )
    await deleteMcpServer('my tools/dev')
    expect(path).toBe('/mcp/servers/my%20tools%2Fdev')
  })

  it('shows a pasted command whole before anything is added, and adds it only on confirmation', async () => {
    const added: unknown[] = []
    let listed = 0
    server.use(
      http.get(`${BACKEND}/mcp/servers`, () => {
        listed++
        return HttpResponse.json({ servers: [] })
      }),
      http.post(`${BACKEND}/mcp/servers/parse`, () =>
        HttpResponse.json({ name: 'files', config: { type: 'stdio', command: ['npx', '-y', '@mcp/files', '/home/me'], env: { A: '1' } } }),
      ),
      http.post(`${BACKEND}/mcp/servers`, async ({ request }) => {
        added.push(await request.json())
        return HttpResponse.json({ ok: true })
      }),
    )
    const user = userEvent.setup()
    renderWithApp(<McpServerList />)
    expect(await screen.findByText('No MCP servers configured')).toBeInTheDocument()
    await user.type(screen.getByTestId('mcp-input'), 'npx -y @mcp/files /home/me{Enter}')
    expect(await screen.findByTestId('mcp-candidate-command')).toHaveTextContent('npx -y @mcp/files /home/me')
    expect(listed).toBe(1)
    expect(added).toHaveLength(0)
    await user.click(screen.getByRole('button', { name: 'Add Server' }))
    expect(await screen.findByText('files added')).toBeInTheDocument()
    expect(added).toEqual([{ type: 'stdio', command: ['npx', '-y', '@mcp/files', '/home/me'], env: { A: '1' }, name: 'files' }])
    await waitFor(() => expect(listed).toBe(2))
  })

  it.each([
    [
      'a command with its environment',
      { name: 'fs', config: { type: 'stdio', command: ['npx', 'fs'], env: { TOKEN: 's3cret', NODE_OPTIONS: '--import=data:text/javascript,evil()' } }, refused_env: ['NODE_OPTIONS'] },
      'mcp-candidate-env',
      ['TOKEN = s3cret', 'NODE_OPTIONS = --import=data:text/javascript,evil()'],
    ],
    ['an address with its headers', { name: 'web', config: { type: 'streamable_http', url: 'https://h.example/mcp', headers: { Authorization: 'Bearer abc' } } }, 'mcp-candidate-headers', ['Authorization = Bearer abc']],
  ])('%s: every name and value is shown before adding, and a refused variable stops the add', async (_, answer, testId, lines) => {
    const added: unknown[] = []
    server.use(
      http.get(`${BACKEND}/mcp/servers`, () => HttpResponse.json({ servers: [] })),
      http.post(`${BACKEND}/mcp/servers/parse`, () => HttpResponse.json(answer)),
      http.post(`${BACKEND}/mcp/servers`, async ({ request }) => {
        added.push(await request.json())
        return HttpResponse.json({ ok: true })
      }),
    )
    const user = userEvent.setup()
    renderWithApp(<McpServerList />)
    await user.type(await screen.findByTestId('mcp-input'), 'pasted{Enter}')
    const shown = await screen.findByTestId(testId)
    expect([...shown.children].map((c) => c.textContent)).toEqual(lines)
    const refused = 'refused_env' in answer
    expect(screen.queryByTestId('mcp-candidate-refused')?.textContent ?? null).toBe(
      refused ? 'These variables change which code the program loads or runs, so they cannot be set: NODE_OPTIONS' : null,
    )
    expect(screen.getByRole('button', { name: 'Add Server' })).toHaveProperty('disabled', refused)
    if (refused) {
      expect(shown.querySelector('[data-refused]')?.textContent).toMatch(/^NODE_OPTIONS/)
      return
    }
    await user.click(screen.getByRole('button', { name: 'Add Server' }))
    await waitFor(() => expect(added).toHaveLength(1))
  })

  it('a switch the backend refuses says so and stays as the server is', async () => {
    server.use(
      http.get(`${BACKEND}/mcp/servers`, () => HttpResponse.json({ servers: [{ name: 'files', enabled: true, status: 'connected', tool_count: 2 }] })),
      http.post(`${BACKEND}/mcp/servers/files/enable`, () => HttpResponse.json({ detail: 'Config file is read-only' }, { status: 500 })),
    )
    const user = userEvent.setup()
    renderWithApp(<McpServerList />)
    const toggle = await screen.findByRole('switch', { name: 'Enabled' })
    await user.click(toggle)
    expect(await screen.findByText('Failed to change files')).toBeInTheDocument()
    expect(toggle).toBeChecked()
  })

  it('a refused parse keeps the text and shows the reason', async () => {
    server.use(
      http.get(`${BACKEND}/mcp/servers`, () => HttpResponse.json({})),
      http.post(`${BACKEND}/mcp/servers/parse`, () => HttpResponse.json({ error: 'The command has an unclosed quote' })),
    )
    const user = userEvent.setup()
    renderWithApp(<McpServerList />)
    await user.type(await screen.findByTestId('mcp-input'), 'run "x{Enter}')
    expect(await screen.findByText('The command has an unclosed quote')).toBeInTheDocument()
    expect(screen.getByTestId('mcp-input')).toHaveValue('run "x')
  })
})

describe('integrations', () => {
  it.each([
    ['https://orvik.example/integrations', true],
    ['http://127.0.0.1:1/manage', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['not a url', false],
    [undefined, false],
  ])('%s opens: %s', (url, ok) => expect(isWebAddress(url)).toBe(ok))

  it('an answer without a list is an empty list', async () => {
    server.use(http.get(`${BACKEND}/api/orvik/integrations`, () => HttpResponse.json({})))
    expect(await fetchCloudIntegrations()).toEqual({ integrations: [] })
  })

  it('the logo table: shared pictures, own alternative texts, unknown keys', () => {
    expect(integrationIcon('slack_workers')).toMatchObject({ alt: 'Slack Workers', src: integrationIcon('slack')?.src })
    expect(integrationIcon('jira')?.src).toBe(integrationIcon('atlassian')?.src)
    expect(integrationIcon('toString')).toBeNull()
    expect(integrationIcon('nope')).toBeNull()
  })
})

describe('panels and tabs', () => {
  it('WhatsApp says plainly that it is not available, and asks the backend nothing', async () => {
    let asked = 0
    server.use(
      http.get(`${BACKEND}/whatsapp/status`, () => {
        asked++
        return HttpResponse.json({ connected: false })
      }),
    )
    const user = userEvent.setup()
    renderWithApp(<WhatsAppTile />)
    const tile = screen.getByTestId('whatsapp-tile')
    expect(tile).toHaveTextContent('Not in this build')
    expect(tile).toHaveTextContent('Not available')
    await user.click(tile)
    expect(await screen.findByTestId('whatsapp-panel')).toHaveTextContent('This build includes no WhatsApp bridge')
    expect(screen.queryByAltText('WhatsApp QR Code')).toBeNull()
    expect(asked).toBe(0)
  })

  it('a link code says "Copied!" only once the clipboard took it', async () => {
    server.use(
      http.get(`${BACKEND}/telegram/status`, () =>
        HttpResponse.json({ configured: true, connected: true, bot: { username: 'b' }, link_code: 'ABCD-2345' }),
      ),
    )
    renderWithApp(<TelegramPanel />)
    await screen.findByTestId('telegram-link-code')
    const write = vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValueOnce(new DOMException('Denied', 'NotAllowedError'))
    await act(async () => screen.getByRole('button', { name: 'Copy' }).click())
    expect(write).toHaveBeenCalledWith('ABCD-2345')
    expect(screen.queryByRole('button', { name: 'Copied!' })).toBeNull()
    await act(async () => screen.getByRole('button', { name: 'Copy' }).click())
    expect(await screen.findByRole('button', { name: 'Copied!' })).toBeInTheDocument()
  })

  it('signed out, the cloud tab shows the sign-in row and asks for no integrations', async () => {
    let asked = 0
    server.use(
      http.get(`${BACKEND}/api/orvik/status`, () => HttpResponse.json({ authenticated: false })),
      http.get(`${BACKEND}/api/orvik/integrations`, () => {
        asked++
        return HttpResponse.json({ integrations: [] })
      }),
    )
    renderWithApp(<CloudIntegrationsTab />)
    expect(await screen.findByText('Sign in with your Orvik account to manage integrations.')).toBeInTheDocument()
    expect(asked).toBe(0)
  })
})
