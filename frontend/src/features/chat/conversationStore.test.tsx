import { act, waitFor } from '@testing-library/react'
import { memo } from 'react'
import { http, HttpResponse } from 'msw'
import { toast } from 'sonner'
import { makeTextMessage, type ChatMessage } from '@/features/messages'
import { resetBackendClientForTests } from '@/lib/api'
import { renderHookWithApp, renderWithApp, testQueryClient } from '@/test/render'
import { installFakeShell } from '@/test/fakeShell'
import { BACKEND, server } from '@/test/server'
import type { ConversationSummary } from './api'
import { conversationTitle, useConversationStore } from './conversationStore'
import { ConversationProvider, useConversationContext, useConversationSelection } from './ConversationProvider'

const summary = (id: string, title = 'Old', updated = '2026-01-01T00:00:00Z'): ConversationSummary => ({ id, title, updated_at: updated, created_at: updated })
const userText = (text: string, images = 0): ChatMessage => ({
  ...makeTextMessage('user', text),
  ...(images ? { metadata: { images: Array.from({ length: images }, () => ({ data: 'AA', media_type: 'image/png' })) } } : {}),
})

/** A stand-in for the conversation routes: a list, details by id (a status or a body) and the calls made. */
function backend(list: ConversationSummary[], details: Record<string, number | unknown> = {}) {
  const calls: string[] = []
  const bodies: unknown[] = []
  server.use(
    http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: list })),
    http.get(`${BACKEND}/conversations/:id`, ({ params }) => {
      calls.push(`GET ${params.id as string}`)
      const d = details[params.id as string]
      return typeof d === 'number' ? HttpResponse.json({ detail: 'no' }, { status: d }) : HttpResponse.json(d ?? { title: '', messages: [] })
    }),
    http.post(`${BACKEND}/conversations`, async ({ request }) => {
      bodies.push(await request.json())
      calls.push('POST')
      return HttpResponse.json({})
    }),
    http.patch(`${BACKEND}/conversations/:id/title`, async ({ params, request }) => {
      calls.push(`RENAME ${params.id as string} ${((await request.json()) as { title: string }).title}`)
      return HttpResponse.json({})
    }),
    http.delete(`${BACKEND}/conversations`, () => HttpResponse.json({ detail: 'no' }, { status: 500 })),
  )
  return { calls, bodies }
}

function setup(sending: ReadonlySet<string> = new Set()) {
  const client = testQueryClient()
  client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retryDelay: 0 } })
  const hook = renderHookWithApp(({ s }) => useConversationStore(s), { client, initialProps: { s: sending } })
  return { ...hook, client }
}

beforeEach(() => {
  resetBackendClientForTests()
  vi.spyOn(toast, 'error')
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('conversationTitle', () => {
  const long = 'x'.repeat(50)
  it.each([
    [[userText('  Hello there ')], 'Hello there'],
    [[userText(long)], `${'x'.repeat(40)}...`],
    [[userText('', 1)], '📷 Image'],
    [[userText('', 2)], '📷 Images'],
    [[userText('cat', 1)], '📷 cat'],
    [[userText(long, 1)], `📷 ${'x'.repeat(37)}...`],
    [[makeTextMessage('assistant', '# Report\n*bold* _x_')], 'Report  bold   x'],
    // what the user wrote, not the block of attached folders
    [[userText('Tidy the site\n\n[Folder: /home/ann/site\n/home/ann/docs]')], 'Tidy the site'],
    [[userText('[Folder: /home/ann/site]')], 'New conversation'],
    [[userText('cat\n\n[Folder: /home/ann/site]', 1)], '📷 cat'],
    [[], 'New conversation'],
  ])('%#', (messages, title) => expect(conversationTitle(messages)).toBe(title))
})

describe('loading the current conversation', () => {
  it('asks for a selected conversation at once, not after the page has rendered the selection, and only once', async () => {
    const { calls } = backend([summary('a')], { a: { title: 'Old', messages: [{ id: 'u', role: 'user', content: 'hi' }] } })
    const { result, client } = setup()
    await waitFor(() => expect(result.current.isLoaded).toBe(true))
    let asked: string | undefined
    act(() => {
      result.current.selectConversation('a')
      asked = client.getQueryState(['workspace', 'default', 'conversations', 'a'])?.fetchStatus
    })
    expect(asked).toBe('fetching')
    await waitFor(() => expect(result.current.currentConversation?.messages).toHaveLength(1))
    expect(calls.filter((c) => c === 'GET a')).toHaveLength(1)
  })

  // listed: opened from the history; not listed: made elsewhere and opened before the list shows it
  it.each([['listed', [summary('a')]], ['not listed', []]])('shows an opened conversation (%s) in the render that brings its answer, not one render later', async (_, list) => {
    backend(list, { a: { title: 'Old', messages: [{ id: 'u', role: 'user', content: 'hi' }] } })
    const client = testQueryClient()
    // each render: whether the answer was in hand and how many messages the store showed
    const renders: [boolean, number][] = []
    const { result } = renderHookWithApp(
      () => {
        const store = useConversationStore(new Set())
        renders.push([client.getQueryData(['workspace', 'default', 'conversations', 'a']) !== undefined, store.currentMessages?.length ?? 0])
        return store
      },
      { client },
    )
    await waitFor(() => expect(result.current.isLoaded).toBe(true))
    act(() => result.current.selectConversation('a'))
    await waitFor(() => expect(result.current.getMessages('a')).toHaveLength(1))
    expect(renders.filter(([answered, shown]) => answered && shown === 0)).toEqual([])
    // the store keeps the very messages it showed, and the list shows them too
    expect(result.current.getMessages('a')).toBe(result.current.currentMessages)
    if (list.length) expect(result.current.currentConversation?.messages).toBe(result.current.currentMessages)
  })

  it('a 404 of a backend conversation removes it from the selection with a message', async () => {
    backend([summary('a')], { a: 404 })
    const { result } = setup()
    await waitFor(() => expect(result.current.isLoaded).toBe(true))
    act(() => result.current.selectConversation('a'))
    await waitFor(() => expect(result.current.currentConversationId).toBeNull())
    expect(toast.error).toHaveBeenCalledWith('This conversation could not be loaded and has been removed.')
  })

  it('any other failure keeps the selection and offers a retry that loads it', async () => {
    let fail = true
    backend([summary('a')])
    server.use(
      http.get(`${BACKEND}/conversations/a`, () =>
        fail ? HttpResponse.json({ detail: 'down' }, { status: 500 }) : HttpResponse.json({ title: 'Old', messages: [{ id: 'u', role: 'user', content: 'hi' }] }),
      ),
    )
    const { result } = setup()
    act(() => result.current.selectConversation('a'))
    await waitFor(() => expect(result.current.loadFailed).toBe(true))
    expect(result.current.currentConversationId).toBe('a')
    expect(result.current.isConversationHydrated).toBe(true)
    expect(toast.error).not.toHaveBeenCalledWith('This conversation could not be loaded and has been removed.')
    const [, options] = vi.mocked(toast.error).mock.calls.at(-1)!
    fail = false
    act(() => (options?.action as unknown as { onClick: () => void }).onClick())
    await waitFor(() => expect(result.current.currentConversation?.messages).toHaveLength(1))
    expect(result.current.loadFailed).toBe(false)
  })

  it('a 404 of a conversation made here shows nothing', async () => {
    backend([summary('a')], {})
    server.use(http.get(`${BACKEND}/conversations/:id`, () => HttpResponse.json({}, { status: 404 })))
    const { result } = setup()
    let id = ''
    act(() => void (id = result.current.startNewChat()))
    await waitFor(() => expect(result.current.isConversationHydrated).toBe(true))
    await new Promise((r) => setTimeout(r, 50))
    expect(result.current.currentConversationId).toBe(id)
    expect(toast.error).not.toHaveBeenCalled()
  })

  it('an unexpected detail shape holds an empty list and says so', async () => {
    backend([summary('a')], { a: ['not', 'a', 'detail'] })
    const { result } = setup()
    act(() => result.current.selectConversation('a'))
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to load conversation messages.'))
    // the empty list is held on the render after the toast
    await waitFor(() => expect(result.current.isConversationHydrated).toBe(true))
    expect(result.current.getMessages('a')).toEqual([])
  })

  it('a detail arriving while streaming or right after a local write keeps the written messages', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    backend([summary('a')], { a: { title: 'Old', messages: [{ id: 'stored', role: 'user', content: 'stored' }] } })
    const { result, rerender, client } = setup()
    act(() => result.current.selectConversation('a'))
    await waitFor(() => expect(result.current.currentConversation?.messages[0]?.id).toBe('stored'))
    const written = [userText('new'), makeTextMessage('assistant', 'streamed')]
    rerender({ s: new Set(['a']) })
    act(() => result.current.updateMessages(written))
    vi.setSystemTime(Date.now() + 5_000)
    await act(() => client.refetchQueries({ queryKey: ['workspace', 'default', 'conversations', 'a'] }))
    expect(result.current.currentConversation?.messages).toBe(written)
    rerender({ s: new Set() })
    act(() => result.current.updateMessages(written))
    await act(() => client.refetchQueries({ queryKey: ['workspace', 'default', 'conversations', 'a'] }))
    expect(result.current.currentConversation?.messages).toBe(written)
    vi.setSystemTime(Date.now() + 5_000)
    await act(() => client.refetchQueries({ queryKey: ['workspace', 'default', 'conversations', 'a'] }))
    await waitFor(() => expect(result.current.currentConversation?.messages[0]?.id).toBe('stored'))
  })
})

describe('other windows\' changes', () => {
  // the page's own answer reports its progress to every window, itself included, a few times a second
  it('reads the list and the open conversation again for any conversation but the one this page streams', async () => {
    const { fire } = installFakeShell()
    backend([summary('a'), summary('b')], { a: { title: 'Old', messages: [{ id: 'u', role: 'user', content: 'hi' }] } })
    const { result, client } = setup(new Set(['a']))
    await waitFor(() => expect(result.current.isLoaded).toBe(true))
    act(() => result.current.selectConversation('a'))
    await waitFor(() => expect(client.getQueryState(['workspace', 'default', 'conversations', 'a'])?.status).toBe('success'))
    await waitFor(() => expect(client.isFetching()).toBe(0))
    const refetching = () => [['workspace', 'default', 'conversations'], ['workspace', 'default', 'conversations', 'a']].map((key) => client.getQueryState(key)?.fetchStatus)
    act(() => fire('wyk:conversations-updated', 'a'))
    expect(refetching()).toEqual(['idle', 'idle'])
    for (const named of ['b', null]) {
      await waitFor(() => expect(client.isFetching()).toBe(0))
      act(() => fire('wyk:conversations-updated', named))
      expect(refetching()).toEqual(['fetching', 'fetching'])
    }
  })
})

describe('the merged list', () => {
  it('selecting another conversation drops a fresh empty one; a reused empty one is handed back', async () => {
    const { bodies } = backend([summary('a')])
    const { result } = setup()
    await waitFor(() => expect(result.current.isLoaded).toBe(true))
    let id = ''
    act(() => void (id = result.current.startNewChat()))
    expect(result.current.currentConversationIdRef.current).toBe(id)
    expect(result.current.startNewChat()).toBe(id)
    expect(result.current.conversations.map((c) => c.id)).toContain(id)
    await waitFor(() => expect(bodies).toEqual([{ id, title: 'New conversation', wyk_activated: true }]))
    act(() => result.current.selectConversation('a'))
    expect(result.current.conversations.map((c) => c.id)).toEqual(['a'])
  })

  it('titles a written conversation once and never over a title the user gave', async () => {
    const { calls } = backend([summary('a', 'New conversation'), summary('b', '')])
    const { result } = setup()
    await waitFor(() => expect(result.current.isLoaded).toBe(true))
    act(() => result.current.renameConversation('b', 'Mine'))
    act(() => result.current.updateMessages([userText('Plan the trip')], 'a'))
    act(() => result.current.updateMessages([userText('Other words')], 'b'))
    await waitFor(() => expect(calls.filter((c) => c.startsWith('RENAME'))).toEqual(['RENAME b Mine', 'RENAME a Plan the trip']))
    act(() => result.current.updateMessages([userText('Plan the trip'), makeTextMessage('assistant', 'ok')], 'a'))
    await new Promise((r) => setTimeout(r, 50))
    expect(calls.filter((c) => c.startsWith('RENAME'))).toHaveLength(2)
  })

  it('a failed delete-all restores conversations and the selection', async () => {
    backend([summary('a'), summary('b')])
    const { result } = setup()
    await waitFor(() => expect(result.current.conversations).toHaveLength(2))
    act(() => result.current.selectConversation('a'))
    act(() => result.current.updateMessages([userText('local')], 'x'))
    act(() => result.current.deleteAllConversations())
    expect(result.current.conversations).toEqual([])
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to delete conversations. They have been restored.'))
    expect(result.current.currentConversationId).toBe('a')
    expect(result.current.conversations.map((c) => c.id).sort()).toEqual(['a', 'b', 'x'])
  })

  it('an empty backend list prunes nothing; a list without them drops old unwritten locals', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    let list: ConversationSummary[] = []
    backend([])
    server.use(http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: list })))
    const { result, client } = setup()
    await waitFor(() => expect(result.current.isLoaded).toBe(true))
    act(() => void result.current.createConversationInBackend('Trip', 'p1').catch(() => {}))
    const empty = result.current.currentConversationId ?? ''
    expect(empty).not.toBe('')
    act(() => result.current.updateMessages([userText('kept')], 'written'))
    vi.setSystemTime(Date.now() + 31_000)
    await act(() => client.refetchQueries({ queryKey: ['workspace', 'default', 'conversations'], exact: true }))
    expect(result.current.conversations.map((c) => c.id)).toContain(empty)
    list = [summary('other')]
    await act(() => client.refetchQueries({ queryKey: ['workspace', 'default', 'conversations'], exact: true }))
    await waitFor(() => expect(result.current.conversations.map((c) => c.id).sort()).toEqual(['other', 'written']))
  })
})

describe('the frame\'s view of the store', () => {
  it('renders again when the selection changes, not when messages are written or the list grows', async () => {
    backend([summary('c_old')])
    let frameRenders = 0
    const seen: { store?: ReturnType<typeof useConversationContext>; selection?: ReturnType<typeof useConversationSelection> } = {}
    const Frame = memo(function Frame() {
      seen.selection = useConversationSelection()
      frameRenders++
      return null
    })
    function Page() {
      seen.store = useConversationContext()
      return null
    }
    renderWithApp(
      <ConversationProvider>
        <Frame />
        <Page />
      </ConversationProvider>,
    )
    await waitFor(() => expect(seen.selection?.isLoaded).toBe(true))
    const before = frameRenders
    let id = ''
    act(() => {
      id = seen.store!.startNewChat()
    })
    expect(seen.selection?.currentConversationId).toBe(id)
    const selected = frameRenders
    expect(selected).toBe(before + 1)
    act(() => seen.store!.updateMessages([userText('hello')], id))
    act(() => seen.store!.updateMessages([userText('hello'), userText('again')], id))
    await waitFor(() => expect(seen.store?.conversations.find((c) => c.id === id)?.messages).toHaveLength(2))
    expect(frameRenders).toBe(selected)
    // what it reads on an event is current all the same
    expect(seen.selection!.getConversations().find((c) => c.id === id)?.title).toBe('hello')
  })
})
