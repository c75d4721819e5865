// What the pages of one record written on a sheet (a note, a recap) do to their layout.
import { useEffect, useLayoutEffect, type DependencyList, type RefObject } from 'react'

/**
 * On arrival (and whenever `key` changes) the page's scrolling column goes back to the top, again on the
 * next frame and after 80 and 240 ms while the layout settles.
 */
export function useScrollTopOnArrival(ref: RefObject<HTMLElement | null>, key: unknown) {
  useEffect(() => {
    const top = () => ref.current?.scrollTo?.({ top: 0 })
    top()
    const frame = requestAnimationFrame(top)
    const a = window.setTimeout(top, 80)
    const b = window.setTimeout(top, 240)
    return () => {
      cancelAnimationFrame(frame)
      window.clearTimeout(a)
      window.clearTimeout(b)
    }
  }, [ref, key])
}

/** Fits the textarea's height to its text after each render in which one of `deps` changed. */
export function useAutoHeight(ref: RefObject<HTMLTextAreaElement | null>, deps: DependencyList) {
  useLayoutEffect(() => {
    const el = ref.current
    if (!el) return
    el.style.height = 'auto'
    el.style.height = `${el.scrollHeight}px`
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `deps` is the caller's change list
  }, deps)
}
