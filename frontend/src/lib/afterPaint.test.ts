import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { afterPaint } from './afterPaint'

describe('afterPaint', () => {
  // the frames asked for, by id, until painted or cancelled
  let frames = new Map<number, FrameRequestCallback>()
  let next = 0
  beforeEach(() => {
    vi.useFakeTimers()
    frames = new Map()
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => (frames.set(++next, f), next))
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id))
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.useRealTimers()
  })
  const paint = () => {
    const due = [...frames.values()]
    frames.clear()
    for (const f of due) f(0)
  }

  it.each([
    { what: 'a frame painted: the task after it', limit: 100, painted: true, at: 0 },
    { what: 'a frame painted, no limit', limit: undefined, painted: true, at: 0 },
    { what: 'no frame (a hidden window): by the limit', limit: 100, painted: false, at: 100 },
  ])('runs once: $what', ({ limit, painted, at }) => {
    const fn = vi.fn()
    afterPaint(fn, limit)
    expect(fn).not.toHaveBeenCalled()
    if (painted) paint()
    vi.advanceTimersByTime(at)
    expect(fn).toHaveBeenCalledTimes(1)
    paint()
    vi.advanceTimersByTime(1000)
    expect(fn).toHaveBeenCalledTimes(1)
  })

  it('never runs once cancelled', () => {
    const fn = vi.fn()
    const cancel = afterPaint(fn, 100)
    cancel()
    paint()
    vi.advanceTimersByTime(1000)
    expect(fn).not.toHaveBeenCalled()
  })
})
