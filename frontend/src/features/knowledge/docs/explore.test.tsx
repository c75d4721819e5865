import { act, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { renderHookWithApp, testQueryClient } from '@/test/render'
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
  const qc = testQueryClient()
  return { calls, qc }
}

afterEach(() => vi.unstubAllGlobals())

describe('explorer requests', () => {
  it('encodes project names and path parameters, and sends no preview unless asked', async () => {
    const { calls, qc } = setup()
    renderHookWithApp(() => useDeploymentStatus('my app'), { client: qc })
    renderHookWithApp(() => useExplorePreview('workspace', 'a/b.txt'), { client: qc })
    await waitFor(() => expect(calls).toHaveLength(1))
    expect(calls[0]).toMatch(/\/explore\/projects\/my%20app\/status$/)
    renderHookWithApp(() => useExplorePreview('workspace', 'a/b.txt', true), { client: qc })
    await waitFor(() => expect(calls).toHaveLength(2))
    expect(calls[1]).toMatch(/\/explore\/preview\/workspace\?path=a%2Fb\.txt$/)
  })

  it('a rename refreshes every listing of its root and the roots, not the previews', async () => {
    const { qc } = setup()
    const keys = [exploreKeys.browse('workspace', ''), exploreKeys.browse('workspace', 'a/b'), exploreKeys.roots, exploreKeys.browse('slides', ''), exploreKeys.preview('workspace', 'x')]
    for (const k of keys) qc.setQueryData(k, { entries: [] })
    const { result } = renderHookWithApp(() => useRenameEntry(), { client: qc })
    await act(() => result.current.mutateAsync({ root: 'workspace', path: 'x', new_name: 'y' }))
    expect(keys.map((k) => qc.getQueryState(k)?.isInvalidated)).toEqual([true, true, true, false, false])
  })
})
