import { act, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { useEffect, useState } from 'react'
import { resetBackendClientForTests } from '@/lib/api'
import { NavigationContext } from '@/lib/navigation'
import { renderHookWithApp, renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { useChatEngine } from './chatEngine'
import { useConversationStore } from './conversationStore'
import { servedModel, useSelectedModel } from './models'
import { ModelPicker } from './pickers'

const llama = { id: 'llama3', name: 'llama3', provider: 'openai' }
const claude = { id: 'claude-sonnet-4-6', name: 'Claude Sonnet 4.6', provider: 'anthropic' }

describe('the model a request goes to', () => {
  it.each([
    ['a listed model stays', 'llama3', [llama], { openai: true }, 'llama3'],
    ['an unlisted one becomes the configured endpoint\'s', 'claude-sonnet-4-6', [llama], { openai: true }, 'llama3'],
    ['a listed model without a key stays (the user chose it)', 'claude-sonnet-4-6', [claude, llama], { openai: true }, 'claude-sonnet-4-6'],
    ['nothing configured: unchanged', 'gone', [llama], {}, 'gone'],
    ['no list yet: unchanged', 'gone', undefined, undefined, 'gone'],
  ])('%s', (_, id, models, providers, expected) => {
    expect(servedModel(id, models, providers)).toBe(expected)
  })

  it('the picker shows and checks the configured model when the selected one is served by no endpoint', async () => {
    renderWithApp(<ModelPicker models={[llama]} configuredProviders={{ openai: true }} selectedModel="claude-sonnet-4-6" onSelect={() => {}} />)
    expect(screen.getByTestId('model-picker')).toHaveTextContent('llama3')
    expect(screen.getByTestId('model-picker')).not.toHaveTextContent('claude')
  })

  it('before any model is set up names none and leads to the keys', async () => {
    // the menu's list measures itself
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver
    Element.prototype.scrollIntoView ??= () => {}
    const user = userEvent.setup()
    const navigate = vi.fn()
    renderWithApp(
      <NavigationContext.Provider value={{ pathname: '/chat/', navigate }}>
        <ModelPicker models={[{ id: 'gpt-4o-mini', name: 'gpt-4o-mini', provider: 'openai' }]} configuredProviders={{ openai: false }} selectedModel="claude-sonnet-4-6" onSelect={() => {}} />
      </NavigationContext.Provider>,
    )
    expect(screen.getByTestId('model-picker')).toHaveTextContent('No model set up')
    await user.click(screen.getByTestId('model-picker'))
    await user.click(await screen.findByTestId('model-set-up'))
    expect(navigate).toHaveBeenCalledWith('/settings/keys/')
  })
})

const sse = (chunks: object[]) => chunks.map((c) => `data: ${JSON.stringify(c)}\n\n`).join('') + 'data: [DONE]\n\n'

describe('choosing the chat model', () => {
  beforeEach(() => resetBackendClientForTests())

  it('switches the open conversation that already has a model: its composer and next request use the choice', async () => {
    const requests: { model?: string }[] = []
    const flags: unknown[] = []
    const saved: unknown[] = []
    server.use(
      http.post(`${BACKEND}/api/status/:name`, () => HttpResponse.json({})),
      http.post(`${BACKEND}/conversations`, () => HttpResponse.json({})),
      http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: [] })),
      http.get(`${BACKEND}/conversations/:id`, () => HttpResponse.json({}, { status: 404 })),
      http.patch(`${BACKEND}/conversations/:id/flags`, async ({ request }) => (flags.push(await request.json()), HttpResponse.json({}))),
      http.patch(`${BACKEND}/settings`, async ({ request }) => (saved.push(await request.json()), HttpResponse.json({}))),
      http.post(`${BACKEND}/chat/agent/completions/`, async ({ request }) => {
        requests.push((await request.json()) as { model?: string })
        const done = [{ type: 'start' }, { type: 'text-start', id: 't' }, { type: 'text-delta', id: 't', delta: 'ok' }, { type: 'text-end', id: 't' }, { type: 'finish' }]
        return new HttpResponse(sse(done), { headers: { 'Content-Type': 'text/event-stream' } })
      }),
    )
    const { result } = renderHookWithApp(() => {
      const [sending, setSending] = useState<ReadonlySet<string>>(new Set())
      const store = useConversationStore(sending)
      const { selectedModel, setSelectedModel } = useSelectedModel({ default_model: 'gpt-a' }, store)
      const engine = useChatEngine({ store, selectedModel })
      useEffect(() => setSending(engine.sending), [engine.sending])
      return { store, engine, setSelectedModel }
    })
    act(() => result.current.engine.sendMessage('first'))
    const id = result.current.store.currentConversationIdRef.current!
    await waitFor(() => expect(result.current.engine.sending.size).toBe(0))
    expect(requests[0].model).toBe('gpt-a')
    expect(result.current.store.currentConversation?.model).toBe('gpt-a')

    act(() => result.current.setSelectedModel('gpt-b'))
    // the composer shows the conversation's own model
    expect(result.current.store.currentConversation?.model).toBe('gpt-b')
    await waitFor(() => expect(flags).toContainEqual(expect.objectContaining({ model: 'gpt-b' })))
    await waitFor(() => expect(saved).toContainEqual({ default_model: 'gpt-b' }))
    act(() => result.current.engine.sendMessage('second', { conversationId: id }))
    await waitFor(() => expect(requests).toHaveLength(2))
    expect(requests[1].model).toBe('gpt-b')
  })

  it('with no conversation open only the selection changes', () => {
    server.use(http.patch(`${BACKEND}/settings`, () => HttpResponse.json({})))
    const { result } = renderHookWithApp(() => {
      const store = useConversationStore(new Set())
      return { store, ...useSelectedModel(undefined, store) }
    })
    act(() => result.current.setSelectedModel('gpt-b'))
    expect(result.current.selectedModel).toBe('gpt-b')
    expect(result.current.store.currentConversation).toBeUndefined()
  })
})
