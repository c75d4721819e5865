import { useEffect, useRef } from 'react'

/** Runs `poll` every `ms` while the page is shown (at once when `atOnce`, the default); showing the page again
 * polls at once. A hidden window (or `ms` null) polls nothing. */
export function usePagePoll(poll: () => void, ms: number | null, { atOnce = true }: { atOnce?: boolean } = {}) {
  const latest = useRef(poll)
  latest.current = poll
  useEffect(() => {
    if (ms === null) return
    let timer: ReturnType<typeof setInterval> | undefined
    const start = (now: boolean) => {
      if (timer !== undefined) return
      if (now) latest.current()
      timer = setInterval(() => latest.current(), ms)
    }
    const stop = () => {
      clearInterval(timer)
      timer = undefined
    }
    const onVisibility = () => (document.visibilityState === 'hidden' ? stop() : start(true))
    if (document.visibilityState !== 'hidden') start(atOnce)
    document.addEventListener('visibilitychange', onVisibility)
    return () => {
      stop()
      document.removeEventListener('visibilitychange', onVisibility)
    }
  }, [ms, atOnce])
}
