import { useLayoutEffect, useRef } from 'react'

/** The latest callback given, behind a stable function: a memoised child given it renders again only for its other
 * props. Updated as the render commits, so an event right after a render calls the new callback. */
export function useLatest<T extends (...args: never[]) => unknown>(fn: T): T {
  const ref = useRef(fn)
  useLayoutEffect(() => {
    ref.current = fn
  })
  return useRef(((...args: Parameters<T>) => ref.current(...args)) as T).current
}
