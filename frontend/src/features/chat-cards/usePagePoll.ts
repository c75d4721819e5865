import { useEffect, useRef } from 'react'

/** Runs `poll` at once and every `ms` while the page is visible; showing the page again polls at once. */
export function usePagePoll(poll: () => void, ms: number) {
  const latest = useRef(poll)
  latest.current = poll
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined
    const start = () => {
      if (timer !== undefined) return
      latest.current()
      timer = setInterval(() => latest.current(), ms)
    }
    const stop = () => {
      clearInterval(timer)
      timer = undefined
    }
    const onVisibility = () => (document.visibilityState === 'hidden' ? stop() : start())
    if (document.visibilityState !== 'hidden') start()
    document.addEventListener('visibilitychange', onVisibility)
    return () => {
      stop()
      document.removeEventListener('visibilitychange', onVisibility)
    }
  }, [ms])
}
