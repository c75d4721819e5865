// Windowed rendering of a long message list: a conversation opens with its newest rows only (what fills
// the view plus a margin); older rows are added above as the reader nears the top, or when something
// asks for a row not rendered yet, while the rows on screen stay where they are.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react'

/** Rows rendered when a conversation opens (more at once when they do not fill the view). */
export const FIRST_ROWS = 6
/** Rows added above at a time, one batch per frame. */
export const MORE_ROWS = 5
/** Content kept ready above the view: at least this, or one view's height when that is more. */
export const MIN_MARGIN_PX = 800

export interface MessageWindow {
  key: unknown
  count: number
  /** Index of the first rendered row. */
  start: number
  /** Bumped whenever the window starts afresh at the newest rows (the view goes to the bottom). */
  fresh: number
}

const tail = (count: number) => Math.max(0, count - FIRST_ROWS)

/**
 * The window after the list changed to `count` rows under `key`. A new conversation, a first load and a
 * batch of more than FIRST_ROWS rows arriving at once start afresh at the newest rows; a row or two
 * added at the end keeps the rows above; a shorter list keeps at least FIRST_ROWS rows.
 */
export function nextWindow(prev: MessageWindow | null, key: unknown, count: number): MessageWindow {
  const fresh = (prev?.fresh ?? 0) + 1
  if (!prev || prev.key !== key) return { key, count, start: tail(count), fresh }
  if (count === prev.count) return prev
  if (prev.count === 0 || count - prev.count > FIRST_ROWS) return { key, count, start: tail(count), fresh }
  return { ...prev, count, start: Math.min(prev.start, tail(count)) }
}

/** The window with more rows above: MORE_ROWS, or down to `index` when that is further. */
export function widened(win: MessageWindow, index?: number): MessageWindow {
  const start = Math.max(0, Math.min(win.start - (index === undefined ? MORE_ROWS : 0), index ?? win.start))
  return start === win.start ? win : { ...win, start }
}

/** Whether the reader is close enough to the top of the rendered rows that older ones should come. */
export function wantsMore(o: { start: number; scrollTop: number; clientHeight: number }): boolean {
  return o.start > 0 && o.scrollTop < Math.max(MIN_MARGIN_PX, o.clientHeight)
}

/** Where the view must scroll so that an anchor that moved from `before` to `after` stays put. */
export const keptScrollTop = (scrollTop: number, before: number, after: number) => scrollTop + (after - before)

interface Anchor {
  el: Element
  top: number
}

const ROW = '[data-msg-index]'

/**
 * The rendered slice of a message list in the scrolling `containerRef`: rows from `start` on, whose
 * elements carry `data-msg-index`. `reveal(index, then)` renders down to that row first, then calls
 * `then` with its element.
 */
export function useMessageWindow({ containerRef, count, key }: { containerRef: RefObject<HTMLElement | null>; count: number; key: unknown }) {
  const [win, setWin] = useState<MessageWindow>(() => nextWindow(null, key, count))
  let current = win
  if (win.key !== key || win.count !== count) {
    current = nextWindow(win, key, count)
    if (current !== win) setWin(current)
  }
  const latest = useRef(current)
  const anchor = useRef<Anchor | null>(null)
  const pending = useRef<{ index: number; then: (el: HTMLElement) => void } | null>(null)
  const seenFresh = useRef(0)
  const check = useRef(0)

  // Notes where the first rendered row is before rows go in above it.
  const noteAnchor = useCallback(() => {
    const el = containerRef.current?.querySelector(ROW)
    anchor.current = el ? { el, top: el.getBoundingClientRect().top } : null
  }, [containerRef])

  const more = useCallback(() => {
    check.current = 0
    const el = containerRef.current
    if (!el) return
    const w = latest.current
    if (!wantsMore({ start: w.start, scrollTop: el.scrollTop, clientHeight: el.clientHeight })) return
    noteAnchor()
    setWin(widened(w))
  }, [containerRef, noteAnchor])

  const scheduleMore = useCallback(() => {
    if (!check.current && latest.current.start > 0) check.current = requestAnimationFrame(more)
  }, [more])

  useLayoutEffect(() => {
    latest.current = current
  })

  useLayoutEffect(() => {
    const el = containerRef.current
    if (!el) return
    const opened = current.fresh !== seenFresh.current
    if (opened) {
      // a conversation opens at its newest rows
      seenFresh.current = current.fresh
      anchor.current = null
      el.scrollTop = el.scrollHeight
    }
    const a = anchor.current
    anchor.current = null
    if (a?.el.isConnected) el.scrollTop = keptScrollTop(el.scrollTop, a.top, a.el.getBoundingClientRect().top)
    if (current.start > 0 && el.scrollHeight <= el.clientHeight) {
      // the first paint shows a full view: more rows now, before it
      noteAnchor()
      setWin(widened(latest.current))
      return
    }
    const jump = pending.current
    if (jump && jump.index >= current.start) {
      pending.current = null
      const row = el.querySelector<HTMLElement>(`[data-msg-index="${jump.index}"]`)
      if (row) jump.then(row)
    }
    // after the paint: fill the margin above, a batch per frame; on opening, from the frame after the
    // first paint, so that the newest rows show without waiting for a batch
    if (current.start > 0 && opened && !check.current) check.current = requestAnimationFrame(() => (check.current = requestAnimationFrame(more)))
    else if (current.start > 0) scheduleMore()
  }, [containerRef, current.fresh, current.start, noteAnchor, scheduleMore, more])

  useEffect(() => {
    const el = containerRef.current
    if (!el) return
    // the rows above are kept in place here, not by the browser's own scroll anchoring
    el.style.overflowAnchor = 'none'
    el.addEventListener('scroll', scheduleMore, { passive: true })
    return () => {
      el.removeEventListener('scroll', scheduleMore)
      if (check.current) cancelAnimationFrame(check.current)
      check.current = 0
    }
  }, [containerRef, scheduleMore])

  const reveal = useCallback(
    (index: number, then: (el: HTMLElement) => void) => {
      const row = containerRef.current?.querySelector<HTMLElement>(`[data-msg-index="${index}"]`)
      if (row) return then(row)
      const w = latest.current
      const next = widened(w, index)
      if (next === w) return
      pending.current = { index, then }
      noteAnchor()
      setWin(next)
    },
    [containerRef, noteAnchor],
  )

  return { start: current.start, reveal }
}
