import { act, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { useEffect, useMemo, useState } from 'react'
import { toast } from 'sonner'
import type { ChatMessage } from '@/features/messages'
import { resetBackendClientForTests } from '@/lib/api'
import { renderHookWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { appEvents } from '@/lib/appEvents'
import { PROGRESS_EVENT_MS, useChatEngine, type ContextRetrieval, type EngineContext } from './chatEngine'
import { useConversationStore } from './conversationStore'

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
    http.patch(`${BACKEND}/conversations/:id/flags`, () => HttpResponse.json({})),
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

/** The completion route answering `words` chunks of "w ", one per read, `gapMs` apart. */
function slowAnswer(words: number, gapMs: number) {
  server.use(
    http.post(`${BACKEND}/api/status/:name`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/conversations`, () => HttpResponse.json({})),
    http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: [] })),
    http.get(`${BACKEND}/conversations/:id`, () => HttpResponse.json({}, { status: 404 })),
    http.patch(`${BACKEND}/conversations/:id/flags`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/chat/agent/completions/`, () => {
      const enc = new TextEncoder()
      const body = new ReadableStream<Uint8Array>({
        async start(c) {
          c.enqueue(enc.encode(sse([{ type: 'start' }, { type: 'text-start', id: 't' }]).replace('data: [DONE]\n\n', '')))
          for (let i = 0; i < words; i++) {
            await new Promise((r) => setTimeout(r, gapMs))
            c.enqueue(enc.encode(`data: ${JSON.stringify({ type: 'text-delta', id: 't', delta: 'w ' })}\n\n`))
          }
          c.enqueue(enc.encode(sse([{ type: 'text-end', id: 't' }, { type: 'finish' }])))
          c.close()
        },
      })
      return new HttpResponse(body, { headers: { 'Content-Type': 'text/event-stream' } })
    }),
  )
}

function setup(contexts?: ContextRetrieval, onWrite?: (messages: ChatMessage[]) => void, extra: Partial<EngineContext> = {}) {
  return renderHookWithApp(
    () => {
      const [sending, setSending] = useState<ReadonlySet<string>>(new Set())
      const inner = useConversationStore(sending)
      // every write the engine makes goes through the store it is given
      const store = useMemo(
        () => (onWrite ? { ...inner, updateMessages: (m: ChatMessage[], id?: string) => (onWrite(m), inner.updateMessages(m, id)) } : inner),
        [inner],
      )
      const engine = useChatEngine({ store, selectedModel: 'claude-sonnet-4-6', contexts, ...extra })
      useEffect(() => setSending(engine.sending), [engine.sending])
      return { store, engine }
    },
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
    // the end's own state follows the finished answer, as a transition
    await waitFor(() => expect(result.current.engine.sending.size).toBe(0))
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
    const [{ id: userId }, { id: assistantId }] = result.current.store.getMessages(id)
    act(() => result.current.engine.handleRegenerateResponse(assistantId))
    await waitFor(() => expect(requests).toHaveLength(2))
    // it names the stored user message it replaces, so the backend drops that turn and nothing before it
    expect(requests[1]).toMatchObject({ conversation_id: id, messageId: userId })
    expect(requests[1]).not.toHaveProperty('after_message_id')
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
    await waitFor(() => expect(result.current.engine.sending.size).toBe(0))
    // the failure stays in the conversation after the toast has gone
    const id = result.current.store.currentConversationIdRef.current!
    expect(texts(result.current.store.getMessages(id))).toEqual(['user: fail', 'assistant: ⚠️ Something went wrong: boom'])
    expect(result.current.engine.status).toBe('error')
  })

  it('a stream is kept in its live chat: the store is written when it starts and ends, not per chunk', async () => {
    const words = 40
    // one chunk per read, as a slow model sends them
    slowAnswer(words, 1)
    const writes: number[] = []
    const { result } = setup(undefined, (m) => writes.push(m.length))
    const actions = () => {
      const { sendMessage, stopGeneration, stop, handleEditMessage, handleRegenerateResponse } = result.current.engine
      return [sendMessage, stopGeneration, stop, handleEditMessage, handleRegenerateResponse]
    }
    const before = actions()
    act(() => result.current.engine.sendMessage('go'))
    const id = result.current.store.currentConversationIdRef.current!
    await waitFor(() => expect(result.current.engine.messages.at(-1)?.parts[0]).toMatchObject({ text: expect.stringContaining('w w') }))
    await waitFor(() => expect(result.current.engine.sending.size).toBe(0))
    expect(texts(result.current.store.getMessages(id))).toEqual(['user: go', `assistant: ${'w '.repeat(words)}`])
    expect(texts(result.current.engine.messages)).toEqual(texts(result.current.store.getMessages(id)))
    expect(writes).toEqual([1, 2])
    // the actions keep their identity through the stream: what only acts (the sidebar, the composer)
    // does not render again with every chunk
    actions().forEach((f, i) => expect(f).toBe(before[i]))
  })

  it('while the viewed answer streams, the other windows hear of it at most every 250 ms', async () => {
    // The clock moves only between tasks: a busy machine pausing the test between the pacer's reading of the
    // time and the event's own would otherwise show a gap shorter than the one the pacer kept.
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout', 'performance'] })
    onTestFinished(() => void vi.useRealTimers())
    const sent: { at: number; id: string | null }[] = []
    vi.spyOn(appEvents, 'emitConversationsUpdated').mockImplementation(async (id = null) => void sent.push({ at: performance.now(), id }))
    // 40 chunks over about 800 ms
    slowAnswer(40, 20)
    const { result } = setup()
    act(() => result.current.engine.sendMessage('go'))
    const id = result.current.store.currentConversationIdRef.current!
    await waitFor(() => expect(result.current.engine.sending.size).toBe(0))
    expect(sent.every((e) => e.id === id)).toBe(true)
    // from the row's creation to the end's own event, never two within 250 ms
    const progress = sent.slice(0, -1)
    expect(progress.length).toBeGreaterThanOrEqual(3)
    for (let i = 1; i < progress.length; i++) expect(progress[i].at - progress[i - 1].at).toBeGreaterThanOrEqual(PROGRESS_EVENT_MS - 2)
  })

  it.each([
    { case: 'with contexts attached, the hits go with the message', attached: [{ id: 'k', name: 'Notes' }], fails: false, sent: true },
    { case: 'with none attached, nothing is asked', attached: [], fails: false, sent: false },
    { case: 'a failed retrieval lets the message go without', attached: [{ id: 'k', name: 'Notes' }], fails: true, sent: false },
  ])('context hits before sending: $case', async ({ attached, fails, sent }) => {
    const { requests } = completions()
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    const warned = vi.spyOn(toast, 'error')
    const asked: unknown[][] = []
    const contexts: ContextRetrieval = {
      attached: () => attached,
      retrieve: async (...args) => {
        asked.push(args)
        if (fails) throw new Error('down')
        return { hits: [{ display_name: 'Notes', text: ' the fact \n' }] }
      },
    }
    const { result } = setup(contexts)
    act(() => result.current.engine.sendMessage(' what is it '))
    const id = result.current.store.currentConversationIdRef.current!
    await waitFor(() => expect(requests).toHaveLength(1))
    expect(asked).toEqual(attached.length > 0 ? [[id, 'what is it', 8]] : [])
    const content = (requests[0].messages as { content: string }[])[0].content
    expect(content).toBe(sent ? 'what is it\n\n[Attached context]\n## Notes\nthe fact' : 'what is it')
    if (fails) expect(logged).toHaveBeenCalledWith('[WYKChat] Context retrieval failed:', expect.any(Error))
    // the user is told the contexts were left out, only when retrieval failed
    const leftOut = 'The attached contexts could not be searched — this message was sent without them.'
    expect(warned.mock.calls.some(([text]) => text === leftOut)).toBe(fails)
  })

  it('a queued message is asked for its context hits too', async () => {
    const { requests, releases } = completions(true)
    const contexts: ContextRetrieval = { attached: () => [{ id: 'k' }], retrieve: async (_id, query) => ({ hits: [{ display_name: 'N', text: `about ${query}` }] }) }
    const { result } = setup(contexts)
    act(() => result.current.engine.sendMessage('first'))
    await waitFor(() => expect(requests).toHaveLength(1))
    act(() => result.current.engine.sendMessage('second'))
    act(() => releases[0]())
    await waitFor(() => expect(requests).toHaveLength(2))
    expect((requests[1].messages as { content: string }[])[0].content).toBe('second\n\n[Attached context]\n## N\nabout second')
    act(() => releases[1]())
    await waitFor(() => expect(result.current.engine.sending.size).toBe(0))
  })

  it('a conversation opened before the list shows it shows its loaded messages', async () => {
    server.use(
      http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: [] })),
      http.get(`${BACKEND}/conversations/:id`, () => HttpResponse.json({ id: 'made-elsewhere', messages: [{ id: 'u1', role: 'user', parts: [{ type: 'text', text: 'from another window' }] }] })),
    )
    const { result } = setup()
    act(() => result.current.store.selectConversation('made-elsewhere'))
    await waitFor(() => expect(texts(result.current.engine.messages)).toEqual(['user: from another window']))
  })

  it('a send after a failed load names no message, and the whole stored conversation shows after', async () => {
    const { requests } = completions()
    const msg = (id: string, role: string, text: string) => ({ id, role, parts: [{ type: 'text', text }] })
    const stored = [msg('u1', 'user', 'q1'), msg('a1', 'assistant', 'a1'), msg('u2', 'user', 'q2'), msg('a2', 'assistant', 'a2')]
    let loaded = false
    server.use(
      http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: [{ id: 'c_old', title: 'Old', message_count: 4 }] })),
      // the first load fails; a later one answers the history with the new turn
      http.get(`${BACKEND}/conversations/:id`, () =>
        loaded ? HttpResponse.json({ id: 'c_old', messages: [...stored, msg('u3', 'user', 'more'), msg('a3', 'assistant', 're: more')] }) : HttpResponse.json({}, { status: 500 }),
      ),
    )
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { result } = setup()
    await waitFor(() => expect(result.current.store.conversations).toHaveLength(1))
    act(() => result.current.store.selectConversation('c_old'))
    await waitFor(() => expect(result.current.store.loadFailed).toBe(true))
    act(() => result.current.engine.sendMessage('more'))
    await waitFor(() => expect(requests).toHaveLength(1))
    expect(requests[0]).toMatchObject({ conversation_id: 'c_old' })
    expect(requests[0]).not.toHaveProperty('messageId')
    expect(requests[0]).not.toHaveProperty('after_message_id')
    loaded = true
    await waitFor(() => expect(texts(result.current.engine.messages)).toHaveLength(6))
  })

  it.each([
    { stage: 'context retrieval', gate: 'contexts' },
    { stage: 'row creation', gate: 'row' },
    { stage: 'the request on its way', gate: 'completion' },
  ] as const)('a stop during $stage cancels the answer', async ({ gate }) => {
    const { requests, releases, reports } = completions(gate === 'completion')
    let openRow: () => void = () => {}
    const cancels: unknown[] = []
    server.use(
      http.post(`${BACKEND}/chat/cancel`, async ({ request }) => (cancels.push(await request.json()), HttpResponse.json({ cancelled: 1 }))),
      ...(gate === 'row' ? [http.post(`${BACKEND}/conversations`, () => new Promise<Response>((r) => (openRow = () => r(HttpResponse.json({})))))] : []),
    )
    let answerContexts: () => void = () => {}
    const contexts: ContextRetrieval = {
      attached: () => (gate === 'contexts' ? [{ id: 'k' }] : []),
      retrieve: () => new Promise((r) => (answerContexts = () => r({ hits: [] }))),
    }
    const { result } = setup(contexts)
    act(() => result.current.engine.sendMessage('stop me'))
    const id = result.current.store.currentConversationIdRef.current!
    if (gate === 'completion') await waitFor(() => expect(requests).toHaveLength(1))
    act(() => result.current.engine.stopGeneration())
    expect(result.current.engine.sending.has(id)).toBe(false)
    expect(cancels).toEqual([])
    await waitFor(() => expect(cancels).toEqual([{ sequence_id: id }]))
    // the stage it was held at ends now; nothing goes (or the request that went ends) and the
    // conversation is free again, its end reported
    act(() => {
      answerContexts()
      openRow()
      releases[0]?.()
    })
    await new Promise((r) => setTimeout(r, 50))
    expect(requests).toHaveLength(gate === 'completion' ? 1 : 0)
    expect(result.current.engine.sending.size).toBe(0)
    expect(result.current.engine.status).not.toBe('streaming')
    await waitFor(() => expect(reports).toContain('chat-end'))
  })

  it('deleting a conversation while it answers stops the answer first and does not bring it back', async () => {
    slowAnswer(200, 10)
    const order: string[] = []
    server.use(
      http.post(`${BACKEND}/chat/cancel`, () => (order.push('cancel'), HttpResponse.json({ cancelled: 1 }))),
      http.delete(`${BACKEND}/conversations/:id`, () => (order.push('delete'), new HttpResponse(null, { status: 204 }))),
    )
    const { result } = setup()
    act(() => result.current.engine.sendMessage('private'))
    const id = result.current.store.currentConversationIdRef.current!
    await waitFor(() => expect(result.current.engine.messages.at(-1)?.parts[0]).toMatchObject({ text: expect.stringContaining('w') }))
    act(() => result.current.store.deleteConversation(id))
    expect(result.current.engine.sending.has(id)).toBe(false)
    await waitFor(() => expect(order).toEqual(['cancel', 'delete']))
    await new Promise((r) => setTimeout(r, 100))
    expect(result.current.store.conversations.some((c) => c.id === id)).toBe(false)
    expect(result.current.store.getMessages(id)).toEqual([])
  })

  it.each([
    { case: 'with a cloud chat address', tolmar: 'https://cloud.test/chat/completions', sentTo: 'https://cloud.test/chat/completions/org1', stop: 'https://cloud.test/chat/stop/org1/' },
    { case: 'without one', tolmar: null, sentTo: `${BACKEND}/chat/agent/completions/org1`, stop: null },
  ])('requests and stops $case', async ({ tolmar, sentTo, stop }) => {
    completions()
    const seen: string[] = []
    let release: () => void = () => {}
    const stream = () => new Promise<Response>((r) => (release = () => r(new HttpResponse(answer('x'), { headers: { 'Content-Type': 'text/event-stream' } }))))
    server.use(
      http.post(`${BACKEND}/chat/agent/completions/org1`, ({ request }) => (seen.push(request.url), stream())),
      http.post('https://cloud.test/chat/completions/org1', ({ request }) => (seen.push(request.url), stream())),
      http.post('https://cloud.test/chat/stop/org1/:id', ({ request }) => (seen.push(`${request.url} ${request.headers.get('Authorization')}`), HttpResponse.json({}))),
      http.post(`${BACKEND}/chat/cancel`, () => HttpResponse.json({ cancelled: 1 })),
    )
    const { result } = setup(undefined, undefined, { tolmarChatUrl: tolmar, orgId: 'org1', accessToken: 'tok' })
    act(() => result.current.engine.sendMessage('hi'))
    const id = result.current.store.currentConversationIdRef.current!
    await waitFor(() => expect(seen).toEqual([sentTo]))
    act(() => result.current.engine.stopGeneration())
    if (stop) await waitFor(() => expect(seen).toEqual([sentTo, `${stop}${id} Bearer tok`]))
    release()
    await waitFor(() => expect(result.current.engine.sending.size).toBe(0))
    expect(seen).toHaveLength(stop ? 2 : 1)
  })

  it('a stop reaches the backend before the queued message is asked for, so it never stops that answer', async () => {
    completions()
    const order: string[] = []
    let answerStop: () => void = () => {}
    server.use(
      http.post(`${BACKEND}/chat/cancel`, () => (order.push('cancel'), HttpResponse.json({ cancelled: 1 }))),
      http.post('https://cloud.test/chat/stop/org1/:id', async () => {
        order.push('stop asked')
        await new Promise<void>((r) => (answerStop = r))
        order.push('stop answered')
        return HttpResponse.json({ cancelled: 1 })
      }),
      http.post('https://cloud.test/chat/completions/org1', async ({ request }) => {
        const content = ((await request.json()) as { messages: { content: string }[] }).messages[0].content
        order.push(`ask ${content}`)
        // the first answer runs until it is stopped
        if (content === 'first') {
          const body = new ReadableStream({ start: (c) => request.signal.addEventListener('abort', () => c.error(new Error('aborted'))) })
          return new HttpResponse(body, { headers: { 'Content-Type': 'text/event-stream' } })
        }
        return new HttpResponse(answer('done'), { headers: { 'Content-Type': 'text/event-stream' } })
      }),
    )
    const { result } = setup(undefined, undefined, { tolmarChatUrl: 'https://cloud.test/chat/completions', orgId: 'org1', accessToken: 'tok' })
    act(() => result.current.engine.sendMessage('first'))
    await waitFor(() => expect(order).toContain('ask first'))
    act(() => result.current.engine.sendMessage('second'))
    act(() => result.current.engine.stopGeneration())
    await waitFor(() => expect(order).toContain('stop asked'))
    await new Promise((r) => setTimeout(r, 50))
    expect(order).not.toContain('ask second')
    answerStop()
    await waitFor(() => expect(order).toContain('ask second'))
    expect(order.indexOf('stop answered')).toBeLessThan(order.indexOf('ask second'))
  })

  it('while the camera runs, a send carries a photo taken then', async () => {
    const { requests } = completions()
    const capturePhoto = vi.fn(() => ({ data: 'UEhPVE8=', media_type: 'image/jpeg' }))
    const { result } = setup(undefined, undefined, { camera: { isCameraReady: true, capturePhoto } })
    act(() => result.current.engine.sendMessage('what do you see?', { images: [{ data: 'QQ==', media_type: 'image/png', filename: 'a.png' }] }))
    const id = result.current.store.currentConversationIdRef.current!
    await waitFor(() => expect(requests).toHaveLength(1))
    expect(requests[0].image_string).toEqual(['data:image/png;base64,QQ==', 'data:image/jpeg;base64,UEhPVE8='])
    await waitFor(() => expect(result.current.store.getMessages(id)).toHaveLength(2))
    expect(result.current.store.getMessages(id)[0].metadata?.images).toHaveLength(2)
    expect(capturePhoto).toHaveBeenCalledTimes(1)
  })
})
