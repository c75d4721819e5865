import { renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useScrollTopOnArrival } from './detailPage'

describe('useScrollTopOnArrival', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('scrolls the page to the top on arrival and while the layout settles, not after leaving', () => {
    const column = document.createElement('div')
    column.scrollTo = vi.fn()
    const ref = { current: column }
    const { rerender, unmount } = renderHook(({ id }) => useScrollTopOnArrival(ref, id), { initialProps: { id: 'a' } })
    expect(column.scrollTo).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(300)
    expect(column.scrollTo).toHaveBeenCalledTimes(4)
    expect(column.scrollTo).toHaveBeenLastCalledWith({ top: 0 })

    rerender({ id: 'a' })
    vi.advanceTimersByTime(300)
    expect(column.scrollTo).toHaveBeenCalledTimes(4)

    rerender({ id: 'b' })
    expect(column.scrollTo).toHaveBeenCalledTimes(5)
    unmount()
    vi.advanceTimersByTime(300)
    expect(column.scrollTo).toHaveBeenCalledTimes(5)
  })
})
