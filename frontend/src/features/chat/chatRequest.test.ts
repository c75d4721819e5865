import {
  beginTitle,
  chatEndpoint,
  chatRequestBody,
  composeUserText,
  fetchWithRetry,
  isConnectionFailure,
  resolveModelAlias,
  sendBody,
  tolmarStopUrl,
  toolPacing,
} from './chatRequest'
import { SendQueue, regenerateBody } from './sendQueue'

describe('the chat request', () => {
  const body = sendBody({
    images: [{ data: 'AAA', media_type: '' }, { data: 'BBB', media_type: 'image/png', filename: 'b.png' }],
    files: [
      { filename: 'up.pdf', file_id: 'f1' },
      { filename: 'local.txt', path: '/home/a/local.txt' },
      { filename: 'dir', path: '/home/a', type: 'folder' },
      { filename: 'nothing' },
    ],
    conversationId: 'c1',
    model: 'claude-sonnet-4-6',
    projectId: 'p1',
    contextHits: [{ display_name: 'Notes', text: ' fact one \n' }, { display_name: 'Spec', text: 'fact two' }],
    extra: { model: 'claude-haiku-4-5' },
  })

  it('carries files, images, context and the composed text', () => {
    expect(body.files).toEqual([
      { file_id: 'f1', filename: 'up.pdf' },
      { file_id: '/home/a/local.txt', filename: 'local.txt', path: '/home/a/local.txt' },
    ])
    const request = chatRequestBody({ lastUserText: 'Summarise', body, selectedModel: 'x' })
    expect(request).toMatchObject({
      conversation_id: 'c1',
      files: [{ file_id: 'f1', active: true, master: false }],
      model: 'claude-4.5-haiku',
      image_string: ['data:image/jpeg;base64,AAA', 'data:image/png;base64,BBB'],
      user_timezone: expect.any(String),
    })
    expect(request).not.toHaveProperty('reasoning_effort')
    expect(request.messages).toEqual([
      {
        role: 'user',
        content:
          'Summarise\n\n[Attached files]\n- up.pdf (file_id: f1)\n- local.txt → local path: /home/a/local.txt\n\n[Attached context]\n## Notes\nfact one\n\n---\n\n## Spec\nfact two',
      },
    ])
  })

  it('picks the model: body, then conversation, then composer; settings aliases win', () => {
    expect(chatRequestBody({ lastUserText: '', body: {}, conversationModel: 'claude-opus-4-6', selectedModel: 'm' }).model).toBe('claude-4.6-opus')
    expect(chatRequestBody({ lastUserText: '', body: {}, selectedModel: 'claude-sonnet-4-6', settings: { reasoning_effort: 'high' } })).toMatchObject({
      model: 'claude-4.6-sonnet',
      reasoning_effort: 'high',
      conversation_id: '',
    })
    expect(resolveModelAlias('claude-sonnet-4-6', { 'claude-sonnet-4-6': 'mine' })).toBe('mine')
    expect(resolveModelAlias('local-llama', {})).toBe('local-llama')
    expect(composeUserText('only', [])).toBe('only')
  })

  it('addresses the backend or the cloud service', () => {
    expect(chatEndpoint('http://127.0.0.1:9', null, 'org1')).toBe('http://127.0.0.1:9/chat/agent/completions/org1')
    expect(chatEndpoint('http://127.0.0.1:9', 'https://ai.test/v1/chat/completions', undefined)).toBe('https://ai.test/v1/chat/completions/')
    expect(tolmarStopUrl('https://ai.test/v1/chat/completions', 'o', 'c')).toBe('https://ai.test/v1/chat/stop/o/c')
  })

  it.each([
    ['x'.repeat(60), undefined, `${'x'.repeat(48)}…`],
    ['  ', '/a.mp3', 'Voice message'],
    ['', undefined, 'Chat'],
  ])('beginTitle(%j)', (text, audio, title) => expect(beginTitle(text, audio)).toBe(title))

  it('tells connection failures from others', () => {
    expect(['TypeError: Failed to fetch', 'connect ECONNREFUSED'].map(isConnectionFailure)).toEqual([true, true])
    expect(isConnectionFailure('Internal error')).toBe(false)
  })
})

describe('fetchWithRetry', () => {
  const noWait = () => Promise.resolve()

  it('tries again after a thrown fetch, with the same idempotency key every time', async () => {
    const keys: (string | null)[] = []
    let calls = 0
    const fetcher = (async (_u: string, init: RequestInit) => {
      keys.push(new Headers(init.headers).get('Idempotency-Key'))
      if (++calls < 3) throw new TypeError('Failed to fetch')
      return new Response('ok')
    }) as typeof fetch
    const res = await fetchWithRetry(fetcher, 'http://x', { method: 'POST' }, 'msg_1', noWait)
    expect(await res.text()).toBe('ok')
    expect(keys).toEqual(['msg_1', 'msg_1', 'msg_1'])
  })

  it('gives up after the third throw and never repeats an answered request', async () => {
    let calls = 0
    const failing = (async () => {
      calls++
      throw new TypeError('Failed to fetch')
    }) as typeof fetch
    await expect(fetchWithRetry(failing, 'http://x', {}, 'k', noWait)).rejects.toThrow('Failed to fetch')
    expect(calls).toBe(3)
    calls = 0
    const answered = (async () => {
      calls++
      return new Response('boom', { status: 500 })
    }) as typeof fetch
    expect((await fetchWithRetry(answered, 'http://x', {}, 'k', noWait)).status).toBe(500)
    expect(calls).toBe(1)
  })
})

describe('toolPacing', () => {
  afterEach(() => vi.useRealTimers())

  async function run(chunks: { at: number; chunk: Record<string, unknown> }[]) {
    vi.useFakeTimers()
    const seen: { at: number; type: string; dynamic?: unknown }[] = []
    const pacing = toolPacing()
    const writer = pacing.writable.getWriter()
    const reading = (async () => {
      const reader = pacing.readable.getReader()
      for (;;) {
        const { done, value } = await reader.read()
        if (done) return
        seen.push({ at: Date.now(), type: value.type, dynamic: value.dynamic })
      }
    })()
    const start = Date.now()
    for (const { at, chunk } of chunks) {
      await vi.advanceTimersByTimeAsync(start + at - Date.now())
      void writer.write(chunk as never)
    }
    void writer.close()
    await vi.advanceTimersByTimeAsync(1000)
    await reading
    return seen.map((s) => ({ ...s, at: s.at - start }))
  }

  it('holds a quick tool output until the call has run 500 ms, and what follows behind it', async () => {
    expect(
      await run([
        { at: 0, chunk: { type: 'tool-input-available', toolCallId: 't1', toolName: 'grep' } },
        { at: 100, chunk: { type: 'tool-output-available', toolCallId: 't1' } },
        { at: 150, chunk: { type: 'text-delta', delta: 'x' } },
      ]),
    ).toEqual([
      { at: 0, type: 'tool-input-start', dynamic: true },
      { at: 0, type: 'tool-input-available', dynamic: true },
      { at: 500, type: 'tool-output-available', dynamic: true },
      { at: 500, type: 'text-delta', dynamic: undefined },
    ])
  })

  it('lets a slow tool output through at once', async () => {
    const seen = await run([
      { at: 0, chunk: { type: 'tool-input-start', toolCallId: 't1', toolName: 'grep' } },
      { at: 700, chunk: { type: 'tool-output-available', toolCallId: 't1' } },
    ])
    expect(seen.map((s) => s.at)).toEqual([0, 700])
  })
})

describe('the send queue', () => {
  it('keeps whole sends in typing order per conversation', () => {
    const q = new SendQueue()
    const body = sendBody({ conversationId: 'a', files: [{ filename: 'l', path: '/home/a/l' }], contextHits: [{ display_name: 'n', text: 't' }] })
    q.push({ conversationId: 'a', text: 'one', metadata: { source: 'hidden' }, body })
    q.push({ conversationId: 'b', text: 'other', body: sendBody({ conversationId: 'b' }) })
    q.push({ conversationId: 'a', text: 'two', body })
    const first = q.take('a')!
    expect(first).toMatchObject({ text: 'one', metadata: { source: 'hidden' } })
    expect(first.body.files).toEqual([{ file_id: '/home/a/l', filename: 'l', path: '/home/a/l' }])
    expect(first.body.attached_context_hits).toHaveLength(1)
    expect(q.take('a')!.text).toBe('two')
    expect(q.take('a')).toBeUndefined()
    q.drop('b')
    expect(q.count()).toBe(0)
  })

  it('a regenerated answer names its conversation and project', () => {
    expect(regenerateBody('c1', 'p1')).toEqual({ conversation_id: 'c1', project_id: 'p1' })
    expect(regenerateBody('c1')).toEqual({ conversation_id: 'c1' })
  })
})
