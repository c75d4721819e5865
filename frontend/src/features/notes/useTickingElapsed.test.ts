import { act, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useTickingElapsed } from './useTickingElapsed'

describe('useTickingElapsed', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())
  const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms))
  const seconds = (ms: number) => Math.floor(ms / 1000)

  it('moves on each whole second after a report, and a new report sets it again', () => {
    const hook = renderHook(({ ms, running }) => useTickingElapsed(ms, running), { initialProps: { ms: 65_400, running: true } })
    expect(seconds(hook.result.current)).toBe(65)
    advance(599)
    expect(seconds(hook.result.current)).toBe(65)
    advance(1)
    expect(seconds(hook.result.current)).toBe(66)
    advance(1000)
    expect(seconds(hook.result.current)).toBe(67)
    hook.rerender({ ms: 67_900, running: true })
    expect(seconds(hook.result.current)).toBe(67)
    advance(100)
    expect(seconds(hook.result.current)).toBe(68)
  })

  it.each([
    ['paused', 30_000, true, false],
    ['stopped', 0, false, false],
  ])('stands still once %s', (_, ms, before, after) => {
    const hook = renderHook(({ running }) => useTickingElapsed(ms, running), { initialProps: { running: before } })
    hook.rerender({ running: after })
    advance(5000)
    expect(hook.result.current).toBe(ms)
  })
})
