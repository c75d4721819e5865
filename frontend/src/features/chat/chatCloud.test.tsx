import { act, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useQuery } from '@tanstack/react-query'
import { http, HttpResponse } from 'msw'
import { integrationIcon } from '@/features/connectors'
import { resetBackendClientForTests } from '@/lib/api'
import { useSettings } from '@/lib/settings'
import { renderHookWithApp, renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { conversationListOptions } from './api'
import { ChatIntegrationsProvider, useChatIntegrations } from './chatContexts'
import { useChatCloud } from './chatCloud'
import { IntegrationEntryIcon, IntegrationsDialog } from './pickers'

beforeEach(() => resetBackendClientForTests())

/** The backend as the chat's cloud context reads it; the health and the sign-in can be switched. */
function backend() {
  const state = { healthy: false, authenticated: false, organisation: null as { id: string } | null }
  const reads = { conversations: 0, settings: 0 }
  server.use(
    http.get(`${BACKEND}/health`, () => HttpResponse.json({ status: state.healthy ? 'healthy' : 'starting' })),
    http.get(`${BACKEND}/api/orvik/status`, () =>
      HttpResponse.json({ authenticated: state.authenticated, user_id: state.authenticated ? 'user-7' : null, tolmar_chat_url: 'https://ai.test/chat/agent/completions' }),
    ),
    http.get(`${BACKEND}/api/orvik/organisation`, () => HttpResponse.json({ organisation: state.organisation })),
    http.get(`${BACKEND}/api/orvik/supabase-config`, () => HttpResponse.json({ access_token: 'tok', supabase_url: '', anon_key: '', account_id: '' })),
    http.get(`${BACKEND}/conversations`, () => {
      reads.conversations++
      return HttpResponse.json({ conversations: [] })
    }),
    http.get(`${BACKEND}/settings`, () => {
      reads.settings++
      return HttpResponse.json({})
    }),
  )
  return { state, reads }
}

describe('the chat cloud context', () => {
  it('speaks for the organisation, else the signed-in user, with the cloud chat address', async () => {
    const { state } = backend()
    state.authenticated = true
    const { result } = renderHookWithApp(() => useChatCloud())
    await waitFor(() => expect(result.current.orgId).toBe('user-7'))
    expect(result.current.tolmarChatUrl).toBe('https://ai.test/chat/agent/completions')
    await waitFor(() => expect(result.current.accessToken).toBe('tok'))
  })

  it('reads the conversations again when the backend turns healthy, and the settings when the sign-in turns authenticated', async () => {
    const { state, reads } = backend()
    const { result, client } = renderHookWithApp(() => {
      useSettings()
      useQuery(conversationListOptions('default'))
      return useChatCloud()
    })
    await waitFor(() => expect(reads.settings).toBe(1))
    await waitFor(() => expect(reads.conversations).toBe(1))
    state.healthy = true
    state.authenticated = true
    await act(() => client.invalidateQueries({ queryKey: ['health'] }))
    await waitFor(() => expect(result.current.isConnected).toBe(true))
    await waitFor(() => expect(reads.conversations).toBe(2))
    await act(() => client.invalidateQueries({ queryKey: ['auth', 'status'] }))
    await waitFor(() => expect(reads.settings).toBe(2))
  })
})

describe('integration switches', () => {
  function Switches({ id }: { id: string | null }) {
    const { isEnabled, toggle } = useChatIntegrations()
    return (
      <button type="button" onClick={() => toggle(id, 'telegram', !isEnabled(id, 'telegram'))}>
        {isEnabled(id, 'telegram') ? 'on' : 'off'}
      </button>
    )
  }

  it('are per conversation, the new chat standing for one, and need their provider', async () => {
    renderWithApp(
      <ChatIntegrationsProvider>
        <Switches id={null} />
        <Switches id="c1" />
      </ChatIntegrationsProvider>,
    )
    const [fresh, c1] = screen.getAllByRole('button')
    await userEvent.click(fresh)
    expect(fresh).toHaveTextContent('off')
    expect(c1).toHaveTextContent('on')
    await userEvent.click(fresh)
    expect(fresh).toHaveTextContent('on')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(() => render(<Switches id={null} />)).toThrow('useChatIntegrations must be used within ChatIntegrationsProvider')
  })

  it.each([
    [{ service: 'telegram', label: 'Telegram', iconColor: '#26A5E4' }, 'telegram', null],
    [{ service: 'twilio', label: 'Twilio', iconColor: '#F22F46' }, 'twilio', null],
    [{ service: 'orvik:notion', label: 'Notion', imageUrl: 'https://x.test/n.png' }, null, integrationIcon('notion')!.src],
    [{ service: 'orvik:acme', label: 'Acme', imageUrl: 'https://x.test/acme.png', iconColor: '#112233' }, null, /acme\.png/],
    [{ service: 'mcp:files', label: 'files' }, 'plug', null],
  ])('%j shows its logo', (entry, icon, src) => {
    renderWithApp(<IntegrationEntryIcon entry={entry} />)
    const logo = screen.getByTestId('integration-logo')
    if (icon) expect(logo).toHaveAttribute('data-icon', icon)
    if (src) expect(logo.getAttribute('src')).toMatch(src)
    if (typeof src === 'string') expect(src).not.toBe('')
  })

  it('lists the connected, enabled tool servers with their tool count', async () => {
    server.use(
      http.get(`${BACKEND}/mcp/servers`, () =>
        HttpResponse.json({
          servers: [
            { name: 'everything', status: 'connected', enabled: true, tool_count: 13 },
            { name: 'paused', status: 'connected', enabled: false, tool_count: 2 },
            { name: 'broken', status: 'error', enabled: true, tool_count: 0 },
          ],
        }),
      ),
      http.get(`${BACKEND}/*`, () => HttpResponse.json({})),
    )
    renderWithApp(
      <ChatIntegrationsProvider>
        <IntegrationsDialog conversationId="c1" />
      </ChatIntegrationsProvider>,
    )
    await userEvent.click(screen.getByTestId('integrations-button'))
    await waitFor(() => expect(screen.getAllByTestId('integration-row')).toHaveLength(1))
    expect(screen.getByTestId('integration-row')).toHaveTextContent('everythingMCP · 13 tools')
  })
})
