// Long lists rendered as a window: only the rows in view plus a margin are in the page; the rest is
// two spacers whose heights come from measured rows (or an estimate for rows not seen yet).
import { useCallback, useLayoutEffect, useReducer, useRef, type RefObject } from 'react'

/** Extra pixels rendered above and below the view. */
export const OVERSCAN_PX = 600

export interface WindowRange {
  start: number
  end: number
  padTop: number
  padBottom: number
}

/**
 * Row heights with their running offsets; rows not measured yet keep their estimate. The offsets are a
 * binary indexed tree, so a measured row, a row's top and the row at a height each cost O(log n): a
 * long transcript is measured a few rows at a time while it scrolls.
 */
export class RowHeights {
  private sizes: Float64Array
  // tree[i] holds the sum of the (i & -i) sizes ending at row i - 1
  private tree: Float64Array
  private sum = 0
  private readonly top: number

  constructor(
    readonly count: number,
    estimate: (index: number) => number,
  ) {
    this.sizes = new Float64Array(count)
    this.tree = new Float64Array(count + 1)
    for (let i = 0; i < count; i++) {
      const size = estimate(i)
      this.sizes[i] = size
      this.sum += size
      const at = i + 1
      this.tree[at] += size
      const up = at + (at & -at)
      if (up <= count) this.tree[up] += this.tree[at]
    }
    let top = 1
    while (top * 2 <= count) top *= 2
    this.top = top
  }

  /** Sets a row's height; the change in pixels. */
  set(index: number, height: number): number {
    const delta = height - this.sizes[index]
    if (Math.abs(delta) < 0.5) return 0
    this.sizes[index] = height
    this.sum += delta
    for (let i = index + 1; i <= this.count; i += i & -i) this.tree[i] += delta
    return delta
  }

  /** Top of a row (or the total height for `count`). */
  offset(index: number): number {
    let y = 0
    for (let i = Math.max(0, Math.min(index, this.count)); i > 0; i -= i & -i) y += this.tree[i]
    return y
  }

  get total(): number {
    return this.sum
  }

  /** The row at a height from the top (the last row below the end). */
  indexAt(y: number): number {
    if (this.count === 0) return 0
    // the most rows whose heights together stay within y
    let rows = 0
    let left = y
    for (let step = this.top; step > 0; step >>= 1) {
      const next = rows + step
      if (next <= this.count && this.tree[next] <= left) {
        rows = next
        left -= this.tree[next]
      }
    }
    return Math.min(rows, this.count - 1)
  }

  /** The rows to render for a view from `top` of `height` pixels, with `overscan` pixels either side. */
  range(top: number, height: number, overscan: number): WindowRange {
    if (this.count === 0) return { start: 0, end: 0, padTop: 0, padBottom: 0 }
    const start = this.indexAt(Math.max(0, top - overscan))
    const end = Math.min(this.count, this.indexAt(Math.max(0, top + height + overscan)) + 1)
    return { start, end, padTop: this.offset(start), padBottom: this.total - this.offset(end) }
  }
}

/**
 * Where the list starts in the scroller's content. Layout offsets when the scroller is the list's
 * positioned ancestor (a popover's opening zoom scales what the screen shows, not the layout), else
 * from the screen.
 */
function listTop(rows: HTMLElement, scroller: HTMLElement): number {
  let y = 0
  for (let n: HTMLElement | null = rows; n; n = n.offsetParent as HTMLElement | null) {
    if (n === scroller) return y
    y += n.offsetTop
  }
  return rows.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop
}

export interface WindowedRows extends WindowRange {
  /** Scrolls so the row is at the top of the view, rendering down to it first. */
  scrollToIndex: (index: number) => void
}

interface Options {
  count: number
  /** A row's height before it is measured. */
  estimate: (index: number) => number
  /** The element holding the rows (its children with `data-index` are measured); it scrolls in its
   * nearest ancestor marked `data-scroller` (positioned, so row offsets are measured from it), and may
   * sit below other content there. */
  list: RefObject<HTMLElement | null>
  /** A new value (a new list) drops the measured heights. */
  resetKey: unknown
  overscan?: number
}

/**
 * Rows are measured by a ResizeObserver: it reports sizes from the browser's own layout, once a frame,
 * so measuring forces no layout of its own. A row is observed again when it moves to another index or
 * the heights start over (its size is then reported again).
 */
function useRowMeasuring(list: RefObject<HTMLElement | null>, h: RowHeights, measured: (sizes: Iterable<[number, number]>) => void) {
  const sizes = useRef<{ observer: ResizeObserver; index: Map<Element, number>; of: RowHeights | null } | null>(null)
  useLayoutEffect(() => {
    if (typeof ResizeObserver === 'undefined') return
    const index = new Map<Element, number>()
    const observer = new ResizeObserver((entries) => {
      const rows = list.current
      const found: [number, number][] = []
      for (const e of entries) {
        // removed rows report 0 before they are let go
        if (e.target.parentNode !== rows) continue
        // the layout height: a popover's opening zoom does not count
        const height = e.borderBoxSize?.[0]?.blockSize ?? (e.target as HTMLElement).offsetHeight
        found.push([Number((e.target as HTMLElement).dataset.index), height])
      }
      measured(found)
    })
    sizes.current = { observer, index, of: null }
    return () => {
      observer.disconnect()
      sizes.current = null
    }
  }, [list, measured])

  // After every render: rows coming and going are observed and let go (or, without a ResizeObserver,
  // measured here).
  useLayoutEffect(() => {
    const rows = list.current
    if (!rows) return
    const s = sizes.current
    if (!s) {
      // the layout height: a popover's opening zoom does not count
      measured([...rows.children].map((c) => [Number((c as HTMLElement).dataset.index), (c as HTMLElement).offsetHeight]))
      return
    }
    const fresh = s.of !== h
    s.of = h
    const seen = new Set<Element>()
    for (const child of rows.children) {
      const index = Number((child as HTMLElement).dataset.index)
      if (!Number.isInteger(index)) continue
      seen.add(child)
      const was = s.index.get(child)
      if (was === index && !fresh) continue
      if (was !== undefined) s.observer.unobserve(child)
      s.observer.observe(child)
      s.index.set(child, index)
    }
    for (const child of s.index.keys()) {
      if (seen.has(child)) continue
      s.observer.unobserve(child)
      s.index.delete(child)
    }
  })

}

/**
 * The window of rows to render. Rows are the list element's children carrying `data-index`; they are
 * measured after each render, and a change of height above the view moves the scroll position by as
 * much, so what is on screen stays put (a jump to a row lands on its estimated top, and the rows measured
 * above it then keep it there).
 */
export function useWindowedRows({ count, estimate, list, resetKey, overscan = OVERSCAN_PX }: Options): WindowedRows {
  const [, rerender] = useReducer((n: number) => n + 1, 0)
  const heights = useRef<RowHeights | null>(null)
  const key = useRef<unknown>(undefined)
  if (!heights.current || key.current !== resetKey || heights.current.count !== count) {
    heights.current = new RowHeights(count, estimate)
    key.current = resetKey
  }
  const h = heights.current
  // Where the view is, relative to the list's first row.
  const view = useRef({ top: 0, height: 0 })
  // The view is at the scroller's end (scrolled there, not a list that fits): rows measured near the end
  // then keep it there instead of pushing the last rows out below it.
  const pinned = useRef(false)
  const shown = useRef<WindowRange>({ start: 0, end: 0, padTop: 0, padBottom: 0 })

  // Found from the list: an ancestor's ref is not set yet when a child's layout effects first run.
  const scroller = useCallback(() => list.current?.closest<HTMLElement>('[data-scroller]') ?? null, [list])

  const readView = useCallback(() => {
    const el = scroller()
    const rows = list.current
    if (!el || !rows) return false
    const next = { top: el.scrollTop - listTop(rows, el), height: el.clientHeight }
    const changed = next.top !== view.current.top || next.height !== view.current.height
    view.current = next
    pinned.current = el.scrollTop > 0 && el.scrollTop + el.clientHeight >= el.scrollHeight - 1
    return changed
  }, [scroller, list])

  const range = h.range(view.current.top, view.current.height || 800, overscan)
  shown.current = range

  // Follows the scroll position and the scroller's size.
  useLayoutEffect(() => {
    const el = scroller()
    if (!el) return
    const update = (resized: boolean) => {
      // a scroller resized at its end stays at its end
      if (resized && pinned.current) el.scrollTop = el.scrollHeight - el.clientHeight
      if (!readView() || !heights.current) return
      const r = heights.current.range(view.current.top, view.current.height, overscan)
      if (r.start !== shown.current.start || r.end !== shown.current.end) rerender()
    }
    const scrolled = () => update(false)
    update(false)
    el.addEventListener('scroll', scrolled, { passive: true })
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => update(true))
    observer?.observe(el)
    return () => {
      el.removeEventListener('scroll', scrolled)
      observer?.disconnect()
    }
  }, [scroller, readView, overscan])

  /** Takes rows' measured heights; keeps what is on screen in place (or the end in view when pinned). */
  const measured = useCallback(
    (sizes: Iterable<[index: number, height: number]>) => {
      const hs = heights.current
      const el = scroller()
      if (!hs || !el) return
      const firstInView = hs.indexAt(Math.max(0, view.current.top))
      let above = 0
      let changed = false
      for (const [index, height] of sizes) {
        if (!Number.isInteger(index) || index < 0 || index >= hs.count) continue
        const delta = hs.set(index, height)
        if (delta === 0) continue
        changed = true
        if (index < firstInView) above += delta
      }
      if (!changed) return
      if (pinned.current) el.scrollTop = el.scrollHeight - el.clientHeight
      else if (above !== 0 && view.current.top > 0) el.scrollTop += above
      // The spacers do not move with the rendered rows' heights (they hold the rows outside the window),
      // so only a different set of rows needs another render.
      readView()
      const r = hs.range(view.current.top, view.current.height || 800, overscan)
      if (r.start !== shown.current.start || r.end !== shown.current.end) rerender()
    },
    [scroller, readView, overscan],
  )

  useRowMeasuring(list, h, measured)

  const scrollToIndex = useCallback(
    (index: number) => {
      const el = scroller()
      const rows = list.current
      const hs = heights.current
      if (!el || !rows || !hs || hs.count === 0) return
      const i = Math.max(0, Math.min(index, hs.count - 1))
      el.scrollTop = listTop(rows, el) + hs.offset(i)
      readView()
      rerender()
    },
    [scroller, list, readView],
  )

  return { ...range, scrollToIndex }
}
