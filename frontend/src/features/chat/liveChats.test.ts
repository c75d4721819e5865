import { makeTextMessage } from '@/features/messages'
import { LiveChats, MAX_LIVE_CHATS, VIEW_REFRESH_MS } from './liveChats'
import type { Clock } from './pacer'

/** A clock the test moves by hand. */
function manualClock() {
  let now = 1000
  let timers: { at: number; fn: () => void; id: number }[] = []
  let next = 1
  const clock: Clock = {
    now: () => now,
    setTimeout: (fn, ms) => {
      timers.push({ at: now + ms, fn, id: next })
      return next++
    },
    clearTimeout: (id) => {
      timers = timers.filter((t) => t.id !== id)
    },
  }
  const advance = (ms: number) => {
    now += ms
    for (const t of timers.filter((t) => t.at <= now)) {
      timers = timers.filter((x) => x !== t)
      t.fn()
    }
  }
  return { clock, advance }
}

const msgs = (n: number) => Array.from({ length: n }, (_, i) => makeTextMessage('assistant', `word ${i}`))

describe('live chats', () => {
  it('a stream of chunks refreshes the view at most once per 50 ms, and a flush shows the last at once', () => {
    const { clock, advance } = manualClock()
    const live = new LiveChats(() => true, clock)
    let refreshes = 0
    live.subscribe(() => refreshes++)
    live.begin('c', [])
    refreshes = 0
    // 200 chunks per second for one second
    for (let i = 1; i <= 200; i++) {
      live.update('c', msgs(i))
      advance(5)
    }
    expect(refreshes).toBeLessThanOrEqual(1000 / VIEW_REFRESH_MS + 1)
    expect(refreshes).toBeGreaterThanOrEqual(1000 / VIEW_REFRESH_MS - 1)
    live.update('c', msgs(201))
    expect(live.shown('c')).not.toHaveLength(201)
    live.end('c', msgs(201))
    // a finished chat is shown from the store again
    expect(live.shown('c')).toBeUndefined()
    expect(live.get('c')!.shown).toHaveLength(201)
  })

  it('the trailing refresh shows the last chunk of a burst', () => {
    const { clock, advance } = manualClock()
    const live = new LiveChats(() => true, clock)
    live.begin('c', msgs(1))
    live.update('c', msgs(2))
    live.update('c', msgs(3))
    expect(live.shown('c')).toHaveLength(1)
    advance(VIEW_REFRESH_MS)
    expect(live.shown('c')).toHaveLength(3)
  })

  it.each([
    { sending: [] as string[], kept: ['b', 'c', 'd'] },
    { sending: ['a', 'b', 'c', 'd'], kept: ['a', 'b', 'c', 'd'] },
    { sending: ['a'], kept: ['a', 'c', 'd'] },
  ])('four live chats with $sending sending keep $kept', ({ sending, kept }) => {
    const live = new LiveChats((id) => sending.includes(id))
    for (const id of ['a', 'b', 'c', 'd']) live.ensure(id)
    expect(live.ids()).toEqual(kept)
    expect(kept.length).toBeGreaterThanOrEqual(MAX_LIVE_CHATS)
  })

  it('the socket coming back drops the idle chats and keeps the one that streams', () => {
    const live = new LiveChats((id) => id === 'streaming')
    live.ensure('idle')
    live.begin('streaming', msgs(2))
    expect(live.dropIdle()).toEqual(['idle'])
    expect(live.ids()).toEqual(['streaming'])
    expect(live.shown('streaming')).toHaveLength(2)
  })
})
