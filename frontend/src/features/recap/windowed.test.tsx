import { act, render } from '@testing-library/react'
import { useRef, type ReactElement } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { RowHeights, useWindowedRows, type WindowedRows } from './windowed'

describe('RowHeights', () => {
  // Rows of 10, 20, 30, 40 px: tops 0, 10, 30, 60; total 100.
  const rows = () => new RowHeights(4, (i) => (i + 1) * 10)

  it.each([
    [0, 0],
    [9.9, 0],
    [10, 1],
    [59, 2],
    [60, 3],
    [1000, 3],
  ])('the row at %d px is %d', (y, index) => {
    expect(rows().indexAt(y)).toBe(index)
  })

  it.each([
    // top, height, overscan → rows rendered and the spacers around them
    [0, 15, 0, { start: 0, end: 2, padTop: 0, padBottom: 70 }],
    [35, 10, 0, { start: 2, end: 3, padTop: 30, padBottom: 40 }],
    [35, 10, 10, { start: 1, end: 3, padTop: 10, padBottom: 40 }],
    [35, 10, 30, { start: 0, end: 4, padTop: 0, padBottom: 0 }],
    [200, 10, 0, { start: 3, end: 4, padTop: 60, padBottom: 0 }],
  ])('a view from %d px, %d px high, overscan %d', (top, height, overscan, range) => {
    expect(rows().range(top, height, overscan)).toEqual(range)
  })

  it('a measured height moves the rows under it and the total', () => {
    const h = rows()
    expect(h.set(1, 25)).toBe(5)
    expect(h.set(1, 25.2)).toBe(0)
    expect(h.offset(2)).toBe(35)
    expect(h.total).toBe(105)
    expect(new RowHeights(0, () => 10).range(0, 100, 10)).toEqual({ start: 0, end: 0, padTop: 0, padBottom: 0 })
  })

  it.each([1, 2, 7, 64, 1000])('tops and rows at a height follow measured rows, %i rows', (count) => {
    // against plain running sums, with rows of 0 px among them
    let seed = count
    const random = (n: number) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % n
    const sizes = Array.from({ length: count }, (_, i) => (i % 5 === 3 ? 0 : 10 + (i % 7)))
    const h = new RowHeights(count, (i) => sizes[i])
    for (let round = 0; round < 50; round++) {
      const i = random(count)
      sizes[i] = random(4) === 0 ? 0 : 5 + random(60)
      h.set(i, sizes[i])
      const tops = [0]
      for (const s of sizes) tops.push(tops.at(-1)! + s)
      const probe = random(count + 1)
      expect(h.offset(probe)).toBe(tops[probe])
      expect(h.total).toBe(tops[count])
      const y = random(tops[count] + 20)
      let row = 0
      for (let k = 0; k < count; k++) if (tops[k] <= y) row = k
      expect(h.indexAt(y)).toBe(row)
      expect(h.indexAt(tops[probe === count ? 0 : probe])).toBe(tops.lastIndexOf(tops[probe === count ? 0 : probe], count - 1))
    }
  })
})

// jsdom has no layout: each row's height is its data-h, the view is 400 px high, and the list starts at
// the scroller's top.
const VIEW = 400
let restore: () => void
beforeEach(() => {
  const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const scroller = this.closest('[data-testid="scroller"]') as HTMLElement | null
    const top = this.dataset.testid === 'list' && scroller ? -scroller.scrollTop : 0
    return { top, height: 0, bottom: top, left: 0, right: 0, width: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect
  })
  const offset = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return Number(this.dataset.h ?? 0)
  })
  const client = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.dataset.testid === 'scroller' ? VIEW : 0
  })
  // The scroller's content is the list: its spacers and rendered rows; its scroll position stays within it.
  const contentHeight = (el: Element) => {
    const list = el.querySelector<HTMLElement>('[data-testid="list"]')
    if (!list) return 0
    const rows = [...list.children].reduce((sum, r) => sum + Number((r as HTMLElement).dataset.h ?? 0), 0)
    return (parseFloat(list.style.paddingTop) || 0) + rows + (parseFloat(list.style.paddingBottom) || 0)
  }
  const scrollHeight = vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockImplementation(function (this: Element) {
    return Math.max(contentHeight(this), (this as HTMLElement).clientHeight)
  })
  const positions = new WeakMap<Element, number>()
  const scrollTop = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop')!
  Object.defineProperty(Element.prototype, 'scrollTop', {
    configurable: true,
    get(this: Element) {
      return positions.get(this) ?? 0
    },
    set(this: Element, y: number) {
      positions.set(this, Math.max(0, Math.min(y, this.scrollHeight - this.clientHeight)))
    },
  })
  restore = () => {
    rect.mockRestore()
    offset.mockRestore()
    client.mockRestore()
    scrollHeight.mockRestore()
    Object.defineProperty(Element.prototype, 'scrollTop', scrollTop)
  }
})
afterEach(() => restore())

let api: WindowedRows
// The scroller belongs to the parent and the rows to a child, mounted together, as in the pages.
function Rows({ heights, estimate }: { heights: number[]; estimate: number; version?: number }) {
  const list = useRef<HTMLDivElement>(null)
  const rows = useWindowedRows({ count: heights.length, estimate: () => estimate, list, resetKey: heights, overscan: 100 })
  api = rows
  const shown = []
  for (let i = rows.start; i < rows.end; i++)
    shown.push(
      <p key={i} data-index={i} data-h={heights[i]}>
        row {i}
      </p>,
    )
  return (
    <div data-testid="list" ref={list} style={{ paddingTop: rows.padTop, paddingBottom: rows.padBottom }}>
      {shown}
    </div>
  )
}
const Scroller = (props: { heights: number[]; estimate: number; version?: number }) => (
  <div data-testid="scroller" data-scroller>
    <Rows {...props} />
  </div>
)

// A ResizeObserver reporting each observed element's data-h when the test lets a frame pass.
class FrameResizeObserver {
  static live = new Set<FrameResizeObserver>()
  private watched = new Map<Element, number>()
  constructor(private readonly callback: ResizeObserverCallback) {
    FrameResizeObserver.live.add(this)
  }
  observe(el: Element) {
    this.watched.set(el, -1)
  }
  unobserve(el: Element) {
    this.watched.delete(el)
  }
  disconnect() {
    this.watched.clear()
    FrameResizeObserver.live.delete(this)
  }
  deliver(): boolean {
    const entries = []
    for (const [el, last] of this.watched) {
      const h = el.isConnected ? Number((el as HTMLElement).dataset.h ?? 0) : 0
      if (h === last) continue
      this.watched.set(el, h)
      entries.push({ target: el, borderBoxSize: [{ blockSize: h, inlineSize: 0 }] })
    }
    if (entries.length) this.callback(entries as unknown as ResizeObserverEntry[], this as unknown as ResizeObserver)
    return entries.length > 0
  }
}
// Lets frames pass until the observers have nothing more to report.
function frames() {
  for (let i = 0; i < 20; i++) {
    let delivered = false
    act(() => {
      for (const o of [...FrameResizeObserver.live]) delivered = o.deliver() || delivered
    })
    if (!delivered) return
  }
  throw new Error('sizes still changing after 20 frames')
}
function mount(ui: ReactElement) {
  const r = render(ui)
  frames()
  return { ...r, rerender: (next: ReactElement) => (r.rerender(next), frames()) }
}
const jumpTo = (index: number) => {
  act(() => api.scrollToIndex(index))
  frames()
}

const rendered = (c: HTMLElement) => [...c.querySelectorAll('[data-index]')].map((e) => Number((e as HTMLElement).dataset.index))
const scroller = (c: HTMLElement) => c.querySelector('[data-testid="scroller"]') as HTMLElement
function scrollTo(c: HTMLElement, top: number) {
  act(() => {
    scroller(c).scrollTop = top
    scroller(c).dispatchEvent(new Event('scroll'))
  })
  frames()
}

describe.each([
  ['measured by a ResizeObserver', true],
  ['measured after each render', false],
])('useWindowedRows, rows %s', (_, observer) => {
  beforeEach(() => {
    if (observer) vi.stubGlobal('ResizeObserver', FrameResizeObserver)
    return () => vi.unstubAllGlobals()
  })

  it('renders only the rows in view and a margin, at the top and at the end of 10,000 rows', () => {
    const heights = Array.from({ length: 10_000 }, (_, i) => 20 + (i % 3) * 10)
    const { container } = mount(<Scroller heights={heights} estimate={30} />)
    // 400 px of view and 100 px below it, at 20–40 px a row
    expect(rendered(container)[0]).toBe(0)
    expect(rendered(container).length).toBeLessThan(30)
    const list = container.querySelector('[data-testid="list"]') as HTMLElement
    const total = heights.reduce((a, b) => a + b, 0)
    expect(parseFloat(list.style.paddingBottom) + heights.slice(0, rendered(container).length).reduce((a, b) => a + b, 0)).toBeCloseTo(total - 0, -5)

    scrollTo(container, total - VIEW)
    const end = rendered(container)
    expect(end.at(-1)).toBe(9999)
    expect(end.length).toBeLessThan(30)
  })

  it('a jump to a row renders down to it and puts it at the top, whatever the estimate', () => {
    const heights = Array.from({ length: 2000 }, () => 50)
    const { container } = mount(<Scroller heights={heights} estimate={20} />)
    jumpTo(1500)
    expect(rendered(container)).toContain(1500)
    // the rows around it are measured, so the row sits at the top of the view
    const el = scroller(container)
    const list = container.querySelector('[data-testid="list"]') as HTMLElement
    const top = parseFloat(list.style.paddingTop)
    const before = rendered(container).filter((i) => i < 1500).length
    expect(top + before * 50).toBe(el.scrollTop)
  })

  it('a row above the view that grows keeps the view on the same row', () => {
    const heights = Array.from({ length: 1000 }, () => 60)
    const { container, rerender } = mount(<Scroller heights={heights} estimate={60} />)
    scrollTo(container, 500 * 60)
    const el = scroller(container)
    const list = container.querySelector('[data-testid="list"]') as HTMLElement
    const rowTop = (i: number) => parseFloat(list.style.paddingTop) + heights.slice(rendered(container)[0], i).reduce((a, b) => a + b, 0)
    expect(rowTop(500)).toBe(el.scrollTop)
    // a row in the margin above the view wraps to more lines
    expect(rendered(container)).toContain(499)
    heights[499] = 100
    rerender(<Scroller heights={heights} estimate={60} version={1} />)
    expect(rowTop(500)).toBe(el.scrollTop)
  })

  // Rows near the end measure taller than estimated (50 px against 20): the end stays in view.
  const atEnd = (c: HTMLElement) => {
    const el = scroller(c)
    return el.scrollTop + el.clientHeight >= el.scrollHeight - 1
  }
  it.each([
    ['a jump to the last row', () => jumpTo(1999)],
    ['a scroll to the end', (c: HTMLElement) => scrollTo(c, scroller(c).scrollHeight)],
  ])('%s shows the last row at the bottom of the view once the rows near it are measured', (_, toEnd) => {
    const heights = Array.from({ length: 2000 }, () => 50)
    const { container } = mount(<Scroller heights={heights} estimate={20} />)
    toEnd(container)
    // the browser's scroll event comes after the rows were measured
    scrollTo(container, scroller(container).scrollTop)
    expect(rendered(container).at(-1)).toBe(1999)
    expect(atEnd(container)).toBe(true)
    expect(scroller(container).scrollTop).toBeGreaterThan(1999 * 20)
  })

  it('a reader who scrolls up from the end is no longer held there', () => {
    const heights = Array.from({ length: 2000 }, () => 50)
    const { container, rerender } = mount(<Scroller heights={heights} estimate={20} />)
    jumpTo(1999)
    const el = scroller(container)
    scrollTo(container, el.scrollTop - 200)
    const top = el.scrollTop
    // a row below the view grows: what the reader looks at stays put
    const below = rendered(container).at(-1)!
    heights[below] = 90
    rerender(<Scroller heights={heights} estimate={20} version={1} />)
    expect(el.scrollTop).toBe(top)
    expect(atEnd(container)).toBe(false)
  })
})
