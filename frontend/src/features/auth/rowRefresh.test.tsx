import { describe, expect, it, vi } from 'vitest'
import { renderHookWithApp, testQueryClient } from '@/test/render'
import { useCloudRowRefresh } from './rowRefresh'

const cloud = vi.hoisted(() => ({ current: null as unknown }))
vi.mock('./authQueries', () => ({ useCloudClient: () => cloud.current }))

/** A data-service client that records its channels and hands back each one's update callback. */
function fakeCloud() {
  const channels: { name: string; filter: unknown; update: () => void; removed: boolean }[] = []
  const client = {
    channel: (name: string) => {
      const ch = { name, filter: undefined as unknown, update: () => {}, removed: false }
      channels.push(ch)
      const api = {
        on: (_kind: string, filter: unknown, update: () => void) => {
          ch.filter = filter
          ch.update = update
          return api
        },
        subscribe: () => ch,
      }
      return api
    },
    removeChannel: async (ch: { removed: boolean }) => {
      ch.removed = true
    },
  }
  return { client, channels }
}

function setup(initial: { id: string | undefined; ws: string }) {
  const client = testQueryClient()
  const invalidated = vi.spyOn(client, 'invalidateQueries').mockResolvedValue()
  const hook = renderHookWithApp(({ id, ws }) => useCloudRowRefresh('app_note', id, [[ws, 'detail', id ?? 'none'], [ws, 'list']]), {
    client,
    initialProps: initial,
  })
  return { ...hook, invalidated }
}

describe('useCloudRowRefresh', () => {
  it("follows the row's updates, refreshes the keys of the latest render, and leaves the channel on unmount", () => {
    const { client, channels } = fakeCloud()
    cloud.current = client
    const { invalidated, rerender, unmount } = setup({ id: 'n1', ws: 'w1' })
    expect(channels.map((c) => [c.name, c.filter])).toEqual([
      ['app_note:n1', { event: 'UPDATE', schema: 'public', table: 'app_note', filter: 'id=eq.n1' }],
    ])
    channels[0].update()
    expect(invalidated.mock.calls.map(([f]) => f?.queryKey)).toEqual([['w1', 'detail', 'n1'], ['w1', 'list']])

    // another workspace: a new channel whose updates refresh that workspace's queries
    rerender({ id: 'n1', ws: 'w2' })
    expect(channels.map((c) => c.removed)).toEqual([true, false])
    invalidated.mockClear()
    channels[1].update()
    expect(invalidated.mock.calls.map(([f]) => f?.queryKey)).toEqual([['w2', 'detail', 'n1'], ['w2', 'list']])

    unmount()
    expect(channels[1].removed).toBe(true)
  })

  it.each([
    ['no cloud client', null, 'n1'],
    ['no id', 'client', undefined],
  ])('opens no channel with %s', (_, withClient, id) => {
    const { client, channels } = fakeCloud()
    cloud.current = withClient && client
    setup({ id, ws: 'w1' })
    expect(channels).toEqual([])
  })
})
