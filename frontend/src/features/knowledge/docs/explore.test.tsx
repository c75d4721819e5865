import { QueryClient, QueryClientProvider } from '@tanstack/react-query'
import { act, renderHook, waitFor } from '@testing-library/react'
import type { ReactNode } from 'react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { exploreKeys, useDeploymentStatus, useExplorePreview, useRenameEntry } from './explore'

function setup() {
  const calls: string[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL) => {
      calls.push(String(input))
      return new Response(JSON.stringify({ ok: true, entries: [] }), { status: 200, headers: { 'Content-Type': 'application/json' } })
    }),
  )
  const qc = new QueryClient({ defaultOptions: { queries: { retry: false } } })
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={qc}>{children}</QueryClientProvider>
  return { calls, qc, wrapper }
}

afterEach(() => vi.unstubAllGlobals())

describe('explorer requests', () => {
  it('encodes project names and path parameters, and sends no preview unless asked', async () => {
    const { calls, wrapper } = setup()
    renderHook(() => useDeploymentStatus('my app'), { wrapper })
    renderHook(() => useExplorePreview('workspace', 'a/b.txt'), { wrapper })
    await waitFor(() => expect(calls).toHaveLength(1))
    expect(calls[0]).toMatch(/\/explore\/projects\/my%20app\/status$/)
    renderHook(() => useExplorePreview('workspace', 'a/b.txt', true), { wrapper })
    await waitFor(() => expect(calls).toHaveLength(2))
    expect(calls[1]).toMatch(/\/explore\/preview\/workspace\?path=a%2Fb\.txt$/)
  })

  it('a rename refreshes every listing of its root and the roots, not the previews', async () => {
    const { qc, wrapper } = setup()
    const keys = [exploreKeys.browse('workspace', ''), exploreKeys.browse('workspace', 'a/b'), exploreKeys.roots, exploreKeys.browse('slides', ''), exploreKeys.preview('workspace', 'x')]
    for (const k of keys) qc.setQueryData(k, { entries: [] })
    const { result } = renderHook(() => useRenameEntry(), { wrapper })
    await act(() => result.current.mutateAsync({ root: 'workspace', path: 'x', new_name: 'y' }))
    expect(keys.map((k) => qc.getQueryState(k)?.isInvalidated)).toEqual([true, true, true, false, false])
  })
})
