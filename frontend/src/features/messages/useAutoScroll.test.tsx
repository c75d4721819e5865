import { act, renderHook } from '@testing-library/react'
import { useAutoScroll } from './useAutoScroll'

/** A scrolling list whose content height the test sets. */
function list(height: number, view = 500) {
  const el = document.createElement('div')
  let content = height
  Object.defineProperty(el, 'scrollHeight', { get: () => content })
  Object.defineProperty(el, 'clientHeight', { get: () => view })
  el.scrollTo = ((o: ScrollToOptions) => (el.scrollTop = Math.min(o.top ?? 0, content - view))) as typeof el.scrollTo
  return { el, grow: (by: number) => (content += by) }
}

describe('auto-scroll while an answer streams', () => {
  beforeEach(() => {
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
      cb(0)
      return 1
    })
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => {})
  })

  it.each([
    { case: 'a reader at the end follows the new text', scrollsUp: false, top: 1800, offered: false },
    { case: 'a reader who scrolled up stays where they are and is offered the new messages', scrollsUp: true, top: 900, offered: true },
  ])('$case', ({ scrollsUp, top, offered }) => {
    const { el, grow } = list(2000)
    const ref = { current: el }
    const { result, rerender } = renderHook(({ n }) => useAutoScroll({ containerRef: ref, deps: [n], isStreaming: true }), { initialProps: { n: 0 } })
    expect(el.scrollTop).toBe(1500)
    if (scrollsUp)
      act(() => {
        el.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }))
        el.scrollTop = 900
      })
    grow(300)
    rerender({ n: 1 })
    expect(el.scrollTop).toBe(top)
    expect(result.current.showNewMessages).toBe(offered)
  })
})
