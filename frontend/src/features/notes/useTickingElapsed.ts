// A recording's elapsed time that moves every second: the shell reports it only at each poll.
import { useEffect, useState } from 'react'

/**
 * The reported `durationMs`, carried on every whole second from the report while `running`; a new report
 * sets it again. Still when not running (stopped or paused).
 */
export function useTickingElapsed(durationMs: number, running: boolean): number {
  const [tick, setTick] = useState<{ from: number; ms: number } | null>(null)
  useEffect(() => {
    if (!running) return
    const at = Date.now()
    let timer: ReturnType<typeof setTimeout>
    const next = () => {
      const ms = durationMs + Date.now() - at
      setTick({ from: durationMs, ms })
      timer = setTimeout(next, 1000 - (ms % 1000))
    }
    timer = setTimeout(next, 1000 - (durationMs % 1000))
    return () => clearTimeout(timer)
  }, [durationMs, running])
  return running && tick?.from === durationMs ? Math.max(durationMs, tick.ms) : durationMs
}
