import { act, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { renderHookWithApp, testQueryClient } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { attachContext, contextKeys, detachContext, fetchConversationContexts, fetchContext, retrieveContexts } from './api'
import {
  useAttachContext,
  useContextDetail,
  useContexts,
  useConversationContexts,
  useCreateContext,
  useDeleteContext,
  useReprocessContextSource,
} from './hooks'

function setup() {
  const client = testQueryClient()
  return { client, app: { client, locale: 'keys' } as const }
}

const ctx = (status: string) => ({ id: 'c1', name: 'Plans', status, source_count: 1, chunk_count: 0, sources: [] })

afterEach(() => vi.useRealTimers())

describe('contexts hooks', () => {
  it('polls a pending detail every 1.5 s and stops at the first ready answer', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const answers = ['pending', 'pending', 'ready']
    let asked = 0
    server.use(http.get(`${BACKEND}/api/contexts/c1`, () => HttpResponse.json(ctx(answers[Math.min(asked++, 2)]))))
    const { app } = setup()
    const { result } = renderHookWithApp(() => useContextDetail('c1'), app)
    await waitFor(() => expect(result.current.data?.status).toBe('pending'))
    await act(() => vi.advanceTimersByTimeAsync(1_500))
    await act(() => vi.advanceTimersByTimeAsync(1_500))
    await waitFor(() => expect(result.current.data?.status).toBe('ready'))
    expect(asked).toBe(3)
    await act(() => vi.advanceTimersByTimeAsync(6_000))
    expect(asked).toBe(3)
  })

  it('without a conversation id nothing is asked and attaching rejects before any request', async () => {
    const requests: string[] = []
    const listen = ({ request }: { request: Request }) => void requests.push(request.url)
    server.events.on('request:start', listen)
    const { app } = setup()
    const { result } = renderHookWithApp(() => ({ list: useConversationContexts(null), attach: useAttachContext('') }), app)
    await expect(result.current.attach.mutateAsync('c1')).rejects.toThrow('No conversation id')
    expect(result.current.list.fetchStatus).toBe('idle')
    expect(requests).toEqual([])
    server.events.removeListener('request:start', listen)
  })

  it("attaching writes the backend's list without refetching it", async () => {
    let gets = 0
    server.use(
      http.get(`${BACKEND}/conversations/v1/contexts`, () => {
        gets++
        return HttpResponse.json({ attached_contexts: [] })
      }),
      http.post(`${BACKEND}/conversations/v1/contexts/c1`, () => HttpResponse.json({ attached_contexts: [ctx('ready')] })),
    )
    const { app } = setup()
    const { result } = renderHookWithApp(() => ({ list: useConversationContexts('v1'), attach: useAttachContext('v1') }), app)
    await waitFor(() => expect(result.current.list.data).toEqual([]))
    await act(() => result.current.attach.mutateAsync('c1'))
    await waitFor(() => expect(result.current.list.data?.map((c) => c.id)).toEqual(['c1']))
    expect(gets).toBe(1)
  })

  it('sends a new context without an empty description; reprocess refreshes the detail, not the list', async () => {
    const bodies: unknown[] = []
    const asked: string[] = []
    server.use(
      http.post(`${BACKEND}/api/contexts`, async ({ request }) => {
        bodies.push(await request.json())
        return HttpResponse.json(ctx('pending'))
      }),
      http.get(`${BACKEND}/api/contexts`, () => {
        asked.push('list')
        return HttpResponse.json([])
      }),
      http.get(`${BACKEND}/api/contexts/c1`, () => {
        asked.push('detail')
        return HttpResponse.json(ctx('ready'))
      }),
      http.post(`${BACKEND}/api/contexts/c1/sources/s1/reprocess`, () => HttpResponse.json({ ok: true })),
    )
    const { app } = setup()
    const { result } = renderHookWithApp(
      () => ({ list: useContexts(), detail: useContextDetail('c1'), create: useCreateContext(), reprocess: useReprocessContextSource() }),
      app,
    )
    await waitFor(() => expect([...asked].sort()).toEqual(['detail', 'list']))
    await act(() => result.current.create.mutateAsync({ name: 'Q4' }))
    expect(bodies).toEqual([{ name: 'Q4' }])
    // The list's invalidation reaches the detail too: both begin with the contexts key.
    await waitFor(() => expect([...asked].sort()).toEqual(['detail', 'detail', 'list', 'list']))
    await act(() => result.current.reprocess.mutateAsync({ contextId: 'c1', sourceId: 's1' }))
    await waitFor(() => expect([...asked].sort()).toEqual(['detail', 'detail', 'detail', 'list', 'list']))
  })

  it('a DELETE answered with an empty body fails and invalidates nothing', async () => {
    server.use(http.delete(`${BACKEND}/api/contexts/c1`, () => new HttpResponse(null, { status: 200 })))
    const { client, app } = setup()
    client.setQueryData(contextKeys.all('default'), [ctx('ready')])
    const { result } = renderHookWithApp(() => useDeleteContext(), app)
    await expect(result.current.mutateAsync('c1')).rejects.toThrow()
    expect(client.getQueryState(contextKeys.all('default'))?.isInvalidated).toBe(false)
  })

  it('retrieval asks for 8 hits unless told otherwise', async () => {
    const bodies: unknown[] = []
    server.use(
      http.post(`${BACKEND}/api/contexts/retrieve`, async ({ request }) => {
        bodies.push(await request.json())
        return HttpResponse.json({ hits: [] })
      }),
    )
    await retrieveContexts('v1', 'budget')
    await retrieveContexts('v1', 'budget', 3)
    expect(bodies).toEqual([
      { conversation_id: 'v1', query: 'budget', top_k: 8 },
      { conversation_id: 'v1', query: 'budget', top_k: 3 },
    ])
  })
})

describe('ids in request paths', () => {
  // An id from an address or an answer stays one segment of its own route.
  it.each([
    ['the contexts of a conversation', () => fetchConversationContexts('../discover-user?consent=yes&x='), 'GET /conversations/..%2Fdiscover-user%3Fconsent%3Dyes%26x%3D/contexts'],
    ['an attach', () => attachContext('a/b', 'c#d'), 'POST /conversations/a%2Fb/contexts/c%23d'],
    ['a detach', () => detachContext('a?b', 'c/../d'), 'DELETE /conversations/a%3Fb/contexts/c%2F..%2Fd'],
    ['a context', () => fetchContext('x/../../discover-user'), 'GET /api/contexts/x%2F..%2F..%2Fdiscover-user'],
  ])('%s', async (_, call, want) => {
    const seen: string[] = []
    server.use(
      http.all(`${BACKEND}/*`, ({ request }) => {
        seen.push(`${request.method} ${new URL(request.url).pathname}`)
        return HttpResponse.json({ attached_contexts: [] })
      }),
    )
    await call()
    expect(seen).toEqual([want])
  })
})
