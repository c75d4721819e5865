import { act, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { resetBackendClientForTests } from '@/lib/api'
import { renderHookWithApp, testQueryClient } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { conversationKeys, type ConversationSummary } from './api'
import { useRenameConversation, useSetConversationFlags } from './conversations'

const KEY = conversationKeys.all('default')
const seed: ConversationSummary[] = [
  { id: 'a', title: 'First', pinned: false, settled_at: null, chat_type: 'code', folder: 'x' },
  { id: 'b', title: 'Second', pinned: false, settled_at: null },
]

/** Holds the answer to the next PATCH until `answer` is called with its status. */
function gatedPatch(path: string) {
  let release!: (status: number) => void
  const bodies: unknown[] = []
  server.use(
    http.post(`${BACKEND}/api/orvik/force-refresh`, () => HttpResponse.json({ oauth: false, supabase: false })),
    http.patch(`${BACKEND}${path}`, async ({ request }) => {
      bodies.push(await request.json())
      const status = await new Promise<number>((r) => (release = r))
      return status === 200 ? HttpResponse.json({}) : HttpResponse.json({ detail: 'refused' }, { status })
    }),
  )
  return { bodies, answer: (status: number) => release(status) }
}

function setup<T>(hook: () => T) {
  const client = testQueryClient()
  client.setQueryData(KEY, seed)
  const { result } = renderHookWithApp(hook, { client, locale: 'keys' })
  const list = () => client.getQueryData<ConversationSummary[]>(KEY)!
  const entry = (id: string) => list().find((s) => s.id === id)!
  return { client, result, list, entry }
}

beforeEach(() => resetBackendClientForTests())

describe('optimistic conversation changes', () => {
  it.each([
    ['a refused rename', 500],
    ['a rename the session cannot make', 403],
  ])('%s shows at once and rolls back to the old list', async (_n, status) => {
    const gate = gatedPatch('/conversations/a/title')
    const { result, list, entry } = setup(() => useRenameConversation())
    act(() => result.current.mutate({ id: 'a', title: 'Renamed' }))
    await waitFor(() => expect(entry('a').title).toBe('Renamed'))
    expect(entry('b')).toEqual(seed[1])
    await waitFor(() => expect(gate.bodies).toEqual([{ title: 'Renamed' }]))
    gate.answer(status)
    await waitFor(() => expect(result.current.isError).toBe(true))
    expect(list()).toEqual(seed)
  })

  it.each([
    ['pin', { pinned: true }, (s: ConversationSummary) => expect(s.pinned).toBe(true)],
    ['settle', { settled: true }, (s: ConversationSummary) => expect(s.settled_at).toEqual(expect.any(String))],
    ['clear the type and folder', { clearChatType: true, folder: '' }, (s: ConversationSummary) => expect([s.chat_type, s.folder]).toEqual([null, null])],
  ])('a refused flag change (%s) shows at once and rolls back', async (_n, flags, check) => {
    const gate = gatedPatch('/conversations/a/flags')
    const { result, list, entry } = setup(() => useSetConversationFlags())
    act(() => result.current.mutate({ id: 'a', ...flags }))
    await waitFor(() => check(entry('a')))
    await waitFor(() => expect(gate.bodies).toHaveLength(1))
    gate.answer(500)
    await waitFor(() => expect(result.current.isError).toBe(true))
    expect(list()).toEqual(seed)
  })

  it('an accepted change stays, applied again over a list read meanwhile', async () => {
    const gate = gatedPatch('/conversations/a/flags')
    const { client, result, entry } = setup(() => useSetConversationFlags())
    act(() => result.current.mutate({ id: 'a', pinned: true }))
    await waitFor(() => expect(gate.bodies).toEqual([{ pinned: true, clear_chat_type: false }]))
    // a list read before the backend stored the change
    act(() => client.setQueryData(KEY, seed))
    expect(entry('a').pinned).toBe(false)
    gate.answer(200)
    await waitFor(() => expect(result.current.isSuccess).toBe(true))
    expect(entry('a').pinned).toBe(true)
  })
})
