import { screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { translate, type TextParams } from '@/i18n/i18n'
import { resetBackendClientForTests } from '@/lib/api'
import { SettingsContext } from '@/lib/chatSettings'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import AgentSettings, { lowMemoryStatus } from './AgentSettings'
import { en } from './texts.en'
import { fr } from './texts.fr'

beforeEach(() => resetBackendClientForTests())

const settings = {
  available_models: [
    { id: 'llama3', name: 'llama3', provider: 'openai' },
    { id: 'claude-x', name: 'Claude X', provider: 'anthropic' },
  ],
  configured_providers: { openai: true, anthropic: false },
  default_model: 'claude-x',
  total_ram_gb: 7.8,
  low_memory_mode: 'auto',
  low_memory_active: true,
}

function setup(locale: 'en' | 'fr', failPatch = false, extra: Record<string, unknown> = {}) {
  const order: string[] = []
  server.use(
    http.get(`${BACKEND}/settings`, () => HttpResponse.json({ ...settings, ...extra })),
    http.patch(`${BACKEND}/settings`, async ({ request }) => {
      order.push(`patch ${JSON.stringify(await request.json())}`)
      return failPatch ? HttpResponse.json({ detail: 'no' }, { status: 500 }) : HttpResponse.json(settings)
    }),
  )
  const setSelectedModel = vi.fn((id: string) => order.push(`chat ${id}`))
  renderWithApp(
    <SettingsContext.Provider value={{ settings, isConnected: true, selectedModel: 'llama3', setSelectedModel }}>
      <AgentSettings />
    </SettingsContext.Provider>,
    { route: '/', locale },
  )
  return { order }
}

describe('AgentSettings', () => {
  it("marks the chat's model, and a choice switches the chat before the page's write says how it went", async () => {
    const { order } = setup('en')
    expect(await screen.findByTestId('model-card-llama3')).toHaveAttribute('aria-pressed', 'true')
    expect(screen.getByTestId('model-card-claude-x')).toHaveAttribute('aria-pressed', 'false')
    expect(screen.getByTestId('model-card-claude-x')).toBeDisabled()
    await userEvent.click(screen.getByTestId('model-card-llama3'))
    expect(await screen.findByText('Model updated')).toBeInTheDocument()
    expect(order).toEqual(['chat llama3', 'patch {"default_model":"llama3"}'])
  })

  it('a failed write says so; the chat keeps the chosen model', async () => {
    const { order } = setup('en', true)
    await userEvent.click(await screen.findByTestId('model-card-llama3'))
    expect(await screen.findByText('Failed to save model')).toBeInTheDocument()
    expect(order[0]).toBe('chat llama3')
  })

  it('offers no Safari off macOS, where a stored Safari shows as the system browser it opens', async () => {
    setup('en', false, { default_browser: 'safari', resolved_browser: 'chromium' })
    const picker = await screen.findByTestId('default-browser')
    expect(await within(picker).findByText('(Chromium)')).toBeInTheDocument()
    expect(within(picker).getAllByRole('tab').map((t) => t.textContent)).toEqual(['System(Chromium)', 'Chrome', 'Playwright'])
  })

  it('speaks French in the French interface', async () => {
    setup('fr')
    for (const text of ['Navigateur par défaut', 'Chat rapide', 'Performances', 'Commandes du chat rapide', 'Système', 'Désactivé'])
      expect(await screen.findByText(text)).toBeInTheDocument()
    expect(screen.getByTestId('low-memory-status')).toHaveTextContent('7,8 Go de RAM détectés — actuellement actif (auto).')
    for (const english of ['Default browser', 'Quick chat', 'Performance']) expect(screen.queryByText(english)).toBeNull()
  })

  it.each([
    [7.8, true, 'auto', 'Detected 7.8 GB RAM — currently active (auto).', 'en'],
    [0, false, 'off', 'currently inactive.', 'en'],
    [undefined, true, 'on', 'currently active.', 'en'],
    [23.54, false, 'auto', '23,5 Go de RAM détectés — actuellement inactif (auto).', 'fr'],
  ] as const)('low-memory status %s %s %s', (ram, active, mode, text, locale) => {
    const t = (key: string, params?: TextParams) => translate(locale === 'en' ? en : fr, locale, key, params)
    expect(lowMemoryStatus(ram, active, mode, t)).toBe(text)
  })
})
