import { renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useScrollTopOnArrival } from './detailPage'

describe('useScrollTopOnArrival', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
    document.getElementById('main-scroll')?.remove()
  })

  it.each([
    ['the main column alone', false, 0],
    ['the main column and the window', true, 1],
  ])('scrolls %s to the top on arrival and while the layout settles, not after leaving', (_, orWindow, windowShare) => {
    const column = document.createElement('div')
    column.id = 'main-scroll'
    column.scrollTo = vi.fn()
    document.body.append(column)
    const onWindow = vi.spyOn(window, 'scrollTo').mockImplementation(() => {})
    const { rerender, unmount } = renderHook(({ id }) => useScrollTopOnArrival(id, { orWindow }), { initialProps: { id: 'a' } })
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
    expect(onWindow).toHaveBeenCalledTimes(5 * windowShare)
  })
})
