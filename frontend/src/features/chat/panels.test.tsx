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
    { case: 'a tool output in JSON', messages: [agent(tool({ note: '🌐PREVIEW:https://x.example/a.html🌐' }))], url: 'https://x.example/a.html', canvas: undefined },
    { case: 'a tool output as text, last marker wins', messages: [agent(tool('🌐PREVIEW:https://a.example/1🌐 then 🌐PREVIEW:https://a.example/2🌐'))], url: 'https://a.example/2', canvas: undefined },
    { case: 'a running tool gives nothing', messages: [agent({ type: 'dynamic-tool', toolCallId: 'c', state: 'input-available' })], url: undefined, canvas: undefined },
    { case: 'the newest message wins', messages: [agent(text('🌐PREVIEW:https://old.example/🌐')), agent(text('see 🌐PREVIEW:https://new.example/🌐'))], url: 'https://new.example/', canvas: undefined },
    { case: 'a canvas marker', messages: [agent(text(`x 🎨CANVAS:${JSON.stringify(open)}🎨`))], url: undefined, canvas: open },
    { case: 'a closed canvas marker', messages: [agent(text('🎨CANVAS:closed🎨'))], url: undefined, canvas: undefined },
    { case: 'a marker that does not parse', messages: [agent(text('🎨CANVAS:{oops🎨'))], url: undefined, canvas: undefined },
    { case: 'a canvas data part', messages: [agent({ type: 'data-canvas', data: open })], url: undefined, canvas: open },
    {
      case: 'only the last ten messages',
      messages: [agent(text('🌐PREVIEW:https://far.example/🌐')), ...Array.from({ length: 10 }, () => makeTextMessage('user', 'hi'))],
      url: undefined,
      canvas: undefined,
    },
  ])('$case', ({ messages, url, canvas }) => {
    expect(derivePanels(messages)).toEqual({ ...(url !== undefined ? { artifactUrl: url } : {}), ...(canvas ? { canvas } : {}) })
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

  it('reopens an open canvas once per visit of the conversation', () => {
    const messages = [agent({ type: 'data-canvas', data: open })]
    const { state, hook } = mount('a', messages)
    expect(state.canvas).toMatchObject({ isOpen: true, type: 'slides', title: 'Deck', slides: [{ title: 'One', content: 'a', layout: 'title' }] })
    state.canvas = { ...state.canvas, isOpen: false }
    hook.rerender({ id: 'a', messages: [...messages], loading: false })
    expect(state.canvas.isOpen).toBe(false)
    hook.rerender({ id: 'b', messages: [], loading: false })
    expect(state.canvas).toEqual(CLOSED_CANVAS)
    hook.rerender({ id: 'a', messages, loading: false })
    expect(state.canvas.isOpen).toBe(true)
  })
})
