import { QueryClientProvider } from '@tanstack/react-query'
import { act, renderHook, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { useEffect, useState, type ReactNode } from 'react'
import { toast } from 'sonner'
import { I18nProvider } from '@/i18n/i18n'
import { resetBackendClientForTests } from '@/lib/api'
import { testQueryClient } from '@/test/cloud'
import { BACKEND, server } from '@/test/server'
import { useChatEngine } from './chatEngine'
import { useConversationStore } from './conversationStore'
import type { ChatMessage } from './messages'

const sse = (chunks: object[]) => chunks.map((c) => `data: ${JSON.stringify(c)}\n\n`).join('') + 'data: [DONE]\n\n'
const answer = (text: string) => sse([{ type: 'start' }, { type: 'text-start', id: 't' }, { type: 'text-delta', id: 't', delta: text }, { type: 'text-end', id: 't' }, { type: 'finish' }])

/** The completion route: each request waits for `release(i)` when gated, then answers its text. */
function completions(gated = false) {
  const requests: Record<string, unknown>[] = []
  const keys: (string | null)[] = []
  const releases: (() => void)[] = []
  const reports: string[] = []
  const creates: unknown[] = []
  server.use(
    http.post(`${BACKEND}/api/status/:name`, ({ params }) => {
      reports.push(params.name as string)
      return HttpResponse.json({})
    }),
    http.post(`${BACKEND}/conversations`, async ({ request }) => {
      creates.push(await request.json())
      return HttpResponse.json({})
    }),
    http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: [] })),
    http.get(`${BACKEND}/conversations/:id`, () => HttpResponse.json({}, { status: 404 })),
    http.post(`${BACKEND}/api/client-error`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/chat/agent/completions/`, async ({ request }) => {
      const body = (await request.json()) as Record<string, unknown>
      requests.push(body)
      keys.push(request.headers.get('Idempotency-Key'))
      if (gated) await new Promise<void>((r) => releases.push(r))
      const content = (body.messages as { content: string }[])[0].content
      if (content === 'fail') return new HttpResponse('boom', { status: 500 })
      return new HttpResponse(answer(`re: ${content.split('\n')[0]}`), { headers: { 'Content-Type': 'text/event-stream' } })
    }),
  )
  return { requests, keys, releases, reports, creates }
}

function setup() {
  const client = testQueryClient()
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <I18nProvider locale="en">{children}</I18nProvider>
    </QueryClientProvider>
  )
  return renderHook(
    () => {
      const [sending, setSending] = useState<ReadonlySet<string>>(new Set())
      const store = useConversationStore(sending)
      const engine = useChatEngine({ store, selectedModel: 'claude-sonnet-4-6' })
      useEffect(() => setSending(engine.sending), [engine.sending])
      return { store, engine }
    },
    { wrapper },
  )
}

const texts = (messages: ChatMessage[]) => messages.map((m) => `${m.role}: ${m.parts.map((p) => (p as { text?: string }).text ?? p.type).join('')}`)

beforeEach(() => resetBackendClientForTests())
afterEach(() => vi.restoreAllMocks())

describe('the chat engine', () => {
  it('streams the answer into the conversation and reports begin and end', async () => {
    const { requests, reports, creates } = completions()
    const { result } = setup()
    act(() => result.current.engine.sendMessage('  hello  '))
    const id = result.current.store.currentConversationIdRef.current!
    await waitFor(() => expect(creates).toContainEqual(expect.objectContaining({ id, title: 'New conversation', messages: [], wyk_activated: true })))
    await waitFor(() => expect(texts(result.current.store.getMessages(id))).toEqual(['user: hello', 'assistant: re: hello']))
    expect(requests[0]).toMatchObject({ conversation_id: id, model: 'claude-4.6-sonnet', messages: [{ role: 'user', content: 'hello' }] })
    // the viewed conversation beats at once while it answers
    await waitFor(() => expect([...reports].sort()).toEqual(['chat-beat', 'chat-begin', 'chat-end']))
    expect(result.current.engine.sending.size).toBe(0)
  })

  it('a message sent while answering is queued with its files, context and metadata and goes after', async () => {
    const { requests, releases } = completions(true)
    const { result } = setup()
    act(() => result.current.engine.sendMessage('first'))
    const id = result.current.store.currentConversationIdRef.current!
    await waitFor(() => expect(requests).toHaveLength(1))
    act(() =>
      result.current.engine.sendMessage('second', {
        hidden: true,
        files: [{ filename: 'a.txt', path: '/home/a/a.txt' }],
        contextHits: [{ display_name: 'Notes', text: 'fact' }],
      }),
    )
    expect(result.current.engine.queued(id)).toBe(1)
    act(() => releases[0]())
    await waitFor(() => expect(requests).toHaveLength(2))
    expect((requests[1].messages as { content: string }[])[0].content).toBe(
      'second\n\n[Attached files]\n- a.txt → local path: /home/a/a.txt\n\n[Attached context]\n## Notes\nfact',
    )
    act(() => releases[1]())
    await waitFor(() => expect(texts(result.current.store.getMessages(id))).toEqual(['user: first', 'assistant: re: first', 'user: second', 'assistant: re: second']))
    expect(result.current.store.getMessages(id)[2].metadata).toMatchObject({ source: 'hidden' })
  })

  it('a regenerated answer names its conversation, is a new request and replaces the old answer', async () => {
    const { requests, keys } = completions()
    const { result } = setup()
    act(() => result.current.engine.sendMessage('again'))
    const id = result.current.store.currentConversationIdRef.current!
    await waitFor(() => expect(result.current.store.getMessages(id)).toHaveLength(2))
    const assistantId = result.current.store.getMessages(id)[1].id
    act(() => result.current.engine.handleRegenerateResponse(assistantId))
    await waitFor(() => expect(requests).toHaveLength(2))
    expect(requests[1]).toMatchObject({ conversation_id: id, after_message_id: null })
    // a repeated key would be answered from the first turn
    expect(keys[0]).toBeTruthy()
    expect(keys[1]).not.toBe(keys[0])
    await waitFor(() => expect(texts(result.current.store.getMessages(id))).toEqual(['user: again', 'assistant: re: again']))
  })

  it('an HTTP error shows its text and frees the conversation', async () => {
    completions()
    const error = vi.spyOn(toast, 'error')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { result } = setup()
    act(() => result.current.engine.sendMessage('fail'))
    await waitFor(() => expect(error).toHaveBeenCalledWith('Something went wrong: boom'))
    expect(result.current.engine.sending.size).toBe(0)
  })
})
