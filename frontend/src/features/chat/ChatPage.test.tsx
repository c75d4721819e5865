import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { KnowledgeDialogsProvider } from '@/features/knowledge'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import ChatPage from './ChatPage'
import { PENDING_MESSAGE_KEY } from './ChatPageParts'

// renders of the header's New chat tooltip
const newChatTooltips = vi.hoisted(() => ({ count: 0 }))
vi.mock('@/components/ui/tooltip', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/components/ui/tooltip')>()
  const WithTooltip = (props: Parameters<typeof real.WithTooltip>[0]) => {
    const label = props.label as { props?: Record<string, unknown> } | undefined
    if (label?.props?.['data-testid'] === 'chat-new-tooltip') newChatTooltips.count++
    return <real.WithTooltip {...props} />
  }
  return { ...real, WithTooltip }
})

const sse = (chunks: object[]) => chunks.map((c) => `data: ${JSON.stringify(c)}\n\n`).join('') + 'data: [DONE]\n\n'
const answer = (text: string) => sse([{ type: 'start' }, { type: 'text-start', id: 't' }, { type: 'text-delta', id: 't', delta: text }, { type: 'text-end', id: 't' }, { type: 'finish' }])

/** The signed-in window's backend, with a completion route that records what it is asked. */
function backend() {
  const sent: { conversation_id?: string; messages: { content: string }[] }[] = []
  const created: { id: string }[] = []
  server.use(
    ...cloudHandlers(),
    http.get(`${BACKEND}/api/orvik/worker-memory/:category`, () => HttpResponse.json({ entries: [{ key: 'os' }] })),
    http.post(`${BACKEND}/api/status/:name`, () => HttpResponse.json({})),
    // what the composer's menus read
    ...['/telegram/status', '/discord/status', '/whatsapp/status', '/bluebubbles/status', '/api-keys', '/mcp/servers', '/conversations/:id/contexts'].map((path) =>
      http.get(`${BACKEND}${path}`, () => HttpResponse.json({})),
    ),
    http.post(`${BACKEND}/conversations`, async ({ request }) => (created.push((await request.json()) as { id: string }), HttpResponse.json({}))),
    http.patch(`${BACKEND}/conversations/:id/flags`, () => HttpResponse.json({})),
    http.post(/\/chat\/agent\/completions\//, async ({ request }) => {
      const body = (await request.json()) as (typeof sent)[number]
      sent.push(body)
      return new HttpResponse(answer(`re: ${body.messages[0].content}`), { headers: { 'Content-Type': 'text/event-stream' } })
    }),
  )
  return { sent, created }
}

const mount = () =>
  renderWithApp(
    <KnowledgeDialogsProvider>
      <ChatPage />
    </KnowledgeDialogsProvider>,
    { route: '/chat/', frame: ShellFrame },
  )

beforeEach(() => {
  resetBackendClientForTests()
  sessionStorage.clear()
})

describe('a message left for the chat page', () => {
  it('is taken once and sent as a new chat’s first message', async () => {
    const { sent, created } = backend()
    sessionStorage.setItem(PENDING_MESSAGE_KEY, 'Summarise my week')
    const first = mount()
    await waitFor(() => expect(sent).toHaveLength(1))
    expect(sessionStorage.getItem(PENDING_MESSAGE_KEY)).toBeNull()
    expect(sent[0].messages[0].content).toBe('Summarise my week')
    expect(new Set(created.map((c) => c.id))).toEqual(new Set([sent[0].conversation_id]))
    expect(await screen.findByText('re: Summarise my week')).toBeInTheDocument()
    first.unmount()

    mount()
    await screen.findByTestId('chat-page')
    await act(() => new Promise((r) => setTimeout(r, 50)))
    expect(sent).toHaveLength(1)
  })

  it.each([['absent', null], ['blank', '   ']])('%s: nothing is sent and the welcome screen stays', async (_, left) => {
    const { sent } = backend()
    if (left !== null) sessionStorage.setItem(PENDING_MESSAGE_KEY, left)
    mount()
    await screen.findByTestId('chat-page')
    await act(() => new Promise((r) => setTimeout(r, 50)))
    expect(sent).toHaveLength(0)
    expect(sessionStorage.getItem(PENDING_MESSAGE_KEY)).toBeNull()
    expect(screen.queryByTestId('chat-header')).toBeNull()
  })
})

describe('the first message of a new chat', () => {
  it('turns the welcome screen into the conversation with the same composer, not a rebuilt one', async () => {
    const { sent } = backend()
    mount()
    const field = (await screen.findByTestId('chat-input')) as HTMLTextAreaElement
    expect(screen.getByTestId('chat-welcome')).toBeInTheDocument()
    fireEvent.change(field, { target: { value: 'Hello there' } })
    fireEvent.click(screen.getByTestId('chat-send'))
    expect(await screen.findByText('re: Hello there')).toBeInTheDocument()
    expect(sent).toHaveLength(1)
    expect(screen.queryByTestId('chat-welcome')).toBeNull()
    expect(screen.getByTestId('chat-input')).toBe(field)
  })
})

describe('a long conversation opened from the welcome screen', () => {
  // A list of rows 200 px high in a view of 600 px: the newest rows fill it and the margin above; the welcome
  // screen, holding no rows, is never full.
  const sizes: Record<string, PropertyDescriptor> = {
    clientHeight: { get: () => 600 },
    scrollHeight: {
      get(this: HTMLElement) {
        return 200 * this.querySelectorAll('[data-msg-index]').length
      },
    },
    scrollTop: {
      get(this: HTMLElement & { top?: number }) {
        return this.top ?? 0
      },
      set(this: HTMLElement & { top?: number }, v: number) {
        this.top = v
      },
    },
  }
  beforeEach(() => {
    for (const [k, d] of Object.entries(sizes)) Object.defineProperty(HTMLElement.prototype, k, { configurable: true, ...d })
  })
  // the element's own sizes again (they are Element's)
  afterEach(() => {
    for (const k of Object.keys(sizes)) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[k]
  })

  it('shows its newest messages when opened again while its answer streams, as the first time', async () => {
    backend()
    const messages = Array.from({ length: 300 }, (_, i) => ({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', parts: [{ type: 'text', text: `message ${i}` }] }))
    // the answer to the new question streams until the test ends
    let close = () => {}
    server.use(
      http.get(`${BACKEND}/conversations/:id`, () => HttpResponse.json({ title: 'Long', messages })),
      http.post(/\/chat\/agent\/completions\//, () => {
        const body = new ReadableStream({
          start(out) {
            const bytes = new TextEncoder()
            out.enqueue(bytes.encode(`data: ${JSON.stringify({ type: 'start' })}\n\n`))
            close = () => {
              out.enqueue(bytes.encode(`data: ${JSON.stringify({ type: 'finish' })}\n\ndata: [DONE]\n\n`))
              out.close()
            }
          },
        })
        return new HttpResponse(body, { headers: { 'Content-Type': 'text/event-stream' } })
      }),
    )
    const { fire } = installFakeShell()
    mount()
    await screen.findByTestId('chat-welcome')
    act(() => fire('wyk:focus-conversation', 'conv_long'))
    expect(await screen.findByText('message 299')).toBeInTheDocument()
    fireEvent.change(screen.getByTestId('chat-input'), { target: { value: 'one more thing' } })
    fireEvent.click(screen.getByTestId('chat-send'))
    await screen.findByText('one more thing')

    fireEvent.click(screen.getByTestId('chat-new'))
    await screen.findByTestId('chat-welcome')
    // its messages are still held: they come with the selection, on the welcome screen
    act(() => fire('wyk:focus-conversation', 'conv_long'))
    expect(await screen.findByText('one more thing')).toBeInTheDocument()
    expect(screen.getByText('message 299')).toBeInTheDocument()
    expect(screen.queryByTestId('chat-error')).toBeNull()
    expect(screen.queryByText('message 200')).toBeNull()
    // the answer ends before the test does
    close()
    await screen.findByTestId('chat-send')
  })
})

describe('scroll to bottom', () => {
  it('shows whenever the view is away from the bottom and brings it back there smoothly', async () => {
    backend()
    sessionStorage.setItem(PENDING_MESSAGE_KEY, 'hello')
    mount()
    await screen.findByText('re: hello')
    const list = screen.getByTestId('chat-messages')
    let top = 1500
    Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => 2000 })
    Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => 500 })
    Object.defineProperty(list, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = v) })
    const scrollTo = vi.fn((o: ScrollToOptions) => (top = (o.top ?? 0) - 500))
    list.scrollTo = scrollTo as typeof list.scrollTo
    const button = () => screen.queryByRole('button', { name: 'Scroll to bottom' })

    fireEvent.scroll(list)
    expect(button()).toBeNull()
    // reading back up, with no new content arriving
    top = 400
    fireEvent.scroll(list)
    fireEvent.click(button()!)
    expect(scrollTo).toHaveBeenLastCalledWith({ top: 2000, behavior: 'smooth' })
    fireEvent.scroll(list)
    expect(button()).toBeNull()
  })
})

describe('an answer streaming', () => {
  it('renders the header with each change, not its menus and tooltips', async () => {
    backend()
    const chunks = [{ type: 'start' }, { type: 'text-start', id: 't' }, ...Array.from({ length: 8 }, (_, i) => ({ type: 'text-delta', id: 't', delta: `w${i} ` })), { type: 'text-end', id: 't' }, { type: 'finish' }]
    server.use(
      http.post(/\/chat\/agent\/completions\//, () => {
        const bytes = new TextEncoder()
        const body = new ReadableStream({
          async start(out) {
            for (const c of chunks) {
              out.enqueue(bytes.encode(`data: ${JSON.stringify(c)}\n\n`))
              await new Promise((r) => setTimeout(r, 30))
            }
            out.enqueue(bytes.encode('data: [DONE]\n\n'))
            out.close()
          },
        })
        return new HttpResponse(body, { headers: { 'Content-Type': 'text/event-stream' } })
      }),
    )
    sessionStorage.setItem(PENDING_MESSAGE_KEY, 'hello')
    mount()
    await screen.findByTestId('chat-header')
    const before = newChatTooltips.count
    await screen.findByText(/w7/)
    // the answer ends (Send is back) before the test does: nothing of it runs after the page is gone
    await screen.findByTestId('chat-send', {}, { timeout: 3000 })
    // twelve events, each rendering the header: the button renders again at most for a new callback
    expect(newChatTooltips.count - before).toBeLessThan(3)
  })
})
