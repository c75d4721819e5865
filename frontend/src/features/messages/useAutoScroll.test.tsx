import { act, renderHook } from '@testing-library/react'
import { useAutoScroll } from './useAutoScroll'

/** A scrolling list whose content height the test sets. */
function list(height: number, view = 500) {
  const el = document.createElement('div')
  let content = height
  Object.defineProperty(el, 'scrollHeight', { get: () => content })
  Object.defineProperty(el, 'clientHeight', { get: () => view })
  return { el, grow: (by: number) => (content += by) }
}

describe('auto-scroll while an answer streams', () => {
  let frames: FrameRequestCallback[]
  beforeEach(() => {
    frames = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb))
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => {})
  })

  it('follows the new text in the render that wrote it, with no frame callback', () => {
    const { el, grow } = list(2000)
    const ref = { current: el }
    const { rerender } = renderHook(({ n }) => useAutoScroll({ containerRef: ref, deps: [n], isStreaming: true }), { initialProps: { n: 0 } })
    expect(el.scrollTop).toBe(1500)
    grow(300)
    rerender({ n: 1 })
    expect(el.scrollTop).toBe(1800)
    expect(frames).toHaveLength(0)
  })

  it('leaves a reader who scrolled up where they are and offers the new messages', () => {
    const { el, grow } = list(2000)
    const ref = { current: el }
    const { result, rerender } = renderHook(({ n }) => useAutoScroll({ containerRef: ref, deps: [n], isStreaming: true }), { initialProps: { n: 0 } })
    act(() => {
      el.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }))
      el.scrollTop = 900
    })
    grow(300)
    rerender({ n: 1 })
    expect(el.scrollTop).toBe(900)
    expect(result.current.showNewMessages).toBe(true)
  })
})
