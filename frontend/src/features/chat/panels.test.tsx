import { renderHook, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { makeTextMessage, type ChatMessage, type MessagePart } from '@/features/messages'
import { resetBackendClientForTests } from '@/lib/api'
import { BACKEND, server } from '@/test/server'
import { CLOSED_CANVAS, type CanvasState } from './chatContexts'
import { derivePanels, usePanelDerivation } from './panels'

const agent = (...parts: MessagePart[]): ChatMessage => ({ id: `m${Math.random()}`, role: 'assistant', parts })
const text = (t: string): MessagePart => ({ type: 'text', text: t })
const tool = (output: unknown): MessagePart => ({ type: 'dynamic-tool', toolCallId: 'c', toolName: 'preview', state: 'output-available', output })
const open = { is_open: true, type: 'slides', title: 'Deck', slides: [{ title: 'One', content: 'a', layout: 'title' }], current_slide: 0 }

describe('panels taken from the messages', () => {
  it.each([
    { case: 'a tool output in JSON', messages: [agent(tool({ note: '🌐PREVIEW:https://x.example/a.html🌐' }))], url: 'https://x.example/a.html' },
    { case: 'a tool output as text, last marker wins', messages: [agent(tool('🌐PREVIEW:https://a.example/1🌐 then 🌐PREVIEW:https://a.example/2🌐'))], url: 'https://a.example/2' },
    { case: 'a running tool gives nothing', messages: [agent({ type: 'dynamic-tool', toolCallId: 'c', state: 'input-available' })], url: undefined },
    { case: 'the newest message wins', messages: [agent(text('🌐PREVIEW:https://old.example/🌐')), agent(text('see 🌐PREVIEW:https://new.example/🌐'))], url: 'https://new.example/' },
    { case: 'a canvas gives no address', messages: [agent(text(`x 🎨CANVAS:${JSON.stringify(open)}🎨`), { type: 'data-canvas', data: open })], url: undefined },
    {
      case: 'only the last ten messages',
      messages: [agent(text('🌐PREVIEW:https://far.example/🌐')), ...Array.from({ length: 10 }, () => makeTextMessage('user', 'hi'))],
      url: undefined,
    },
  ])('$case', ({ messages, url }) => {
    expect(derivePanels(messages)).toEqual(url !== undefined ? { artifactUrl: url } : {})
  })
})

describe('the panel state of the viewed conversation', () => {
  beforeEach(() => resetBackendClientForTests())

  function mount(conversationId: string, messages: ChatMessage[], isLoading = false) {
    const state = { url: null as string | null, open: false, canvas: CLOSED_CANVAS as CanvasState, ensured: [] as string[] }
    server.use(
      http.post(`${BACKEND}/api/artifacts/ensure`, async ({ request }) => {
        const { url } = (await request.json()) as { url: string }
        state.ensured.push(url)
        return HttpResponse.json({ url: `${url}?ensured` })
      }),
    )
    const setters = {
      setArtifactUrl: (u: string | null) => (state.url = u),
      setIsArtifactOpen: (o: boolean) => (state.open = o),
      setCanvasState: (c: CanvasState) => (state.canvas = c),
    }
    const hook = renderHook((p: { id: string; messages: ChatMessage[]; loading: boolean }) => usePanelDerivation(p.id, p.messages, p.loading, setters), {
      initialProps: { id: conversationId, messages, loading: isLoading },
    })
    return { state, hook }
  }

  it('takes the address the backend answers, once per address', async () => {
    const messages = [agent(tool('🌐PREVIEW:https://x.example/p🌐'))]
    const { state, hook } = mount('a', messages)
    await waitFor(() => expect(state.url).toBe('https://x.example/p?ensured'))
    hook.rerender({ id: 'a', messages: [...messages, makeTextMessage('user', 'more')], loading: false })
    expect(state.ensured).toEqual(['https://x.example/p'])
    // while an answer streams the last address stays
    hook.rerender({ id: 'a', messages: [makeTextMessage('user', 'none')], loading: true })
    expect(state.url).toBe('https://x.example/p?ensured')
    hook.rerender({ id: 'a', messages: [makeTextMessage('user', 'none')], loading: false })
    expect(state.url).toBeNull()
  })

  // What a model wrote opens nothing by itself: a canvas in its answer waits for the user's click.
  it.each([
    ['a canvas marker', agent(text(`🎨CANVAS:${JSON.stringify(open)}🎨`))],
    ['a canvas data part', agent({ type: 'data-canvas', data: open })],
  ])('%s marked open stays closed, on a first visit and on a return', (_, message) => {
    const { state, hook } = mount('a', [message])
    expect(state.canvas).toEqual(CLOSED_CANVAS)
    hook.rerender({ id: 'b', messages: [], loading: false })
    hook.rerender({ id: 'a', messages: [message], loading: false })
    expect(state.canvas).toEqual(CLOSED_CANVAS)
  })
})
