import { renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { usePagePoll } from './usePagePoll'

let state: DocumentVisibilityState = 'visible'
const setVisibility = (v: DocumentVisibilityState) => {
  state = v
  document.dispatchEvent(new Event('visibilitychange'))
}

describe('page poll', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    state = 'visible'
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state)
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it('polls at once and at the interval, stops while hidden and polls at once when shown again', () => {
    const poll = vi.fn()
    const { unmount } = renderHook(() => usePagePoll(poll, 1500))
    expect(poll).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(3000)
    expect(poll).toHaveBeenCalledTimes(3)
    setVisibility('hidden')
    vi.advanceTimersByTime(6000)
    expect(poll).toHaveBeenCalledTimes(3)
    setVisibility('visible')
    expect(poll).toHaveBeenCalledTimes(4)
    vi.advanceTimersByTime(1500)
    expect(poll).toHaveBeenCalledTimes(5)
    unmount()
    vi.advanceTimersByTime(6000)
    expect(poll).toHaveBeenCalledTimes(5)
  })

  it('a page that starts hidden waits until it is shown', () => {
    state = 'hidden'
    const poll = vi.fn()
    renderHook(() => usePagePoll(poll, 1500))
    vi.advanceTimersByTime(5000)
    expect(poll).not.toHaveBeenCalled()
    setVisibility('visible')
    expect(poll).toHaveBeenCalledTimes(1)
  })
})
