// Work split over painted frames: a page paints its first frame, then mounts what is costly one piece a
// frame later, each piece a task of its own.
import { useEffect, useState } from 'react'
import { afterPaint } from '@/lib/afterPaint'

/** Counts from 0 up to `last`, one step per painted frame; a new `key` starts again from 0. */
export function useFrameSteps(key: unknown, last: number): number {
  const [state, setState] = useState({ key, step: 0 })
  let step = state.step
  if (state.key !== key) {
    step = 0
    setState({ key, step })
  }
  useEffect(() => {
    if (state.key !== key || state.step >= last) return
    return afterPaint(() => setState((s) => (s.key === key ? { key, step: s.step + 1 } : s)))
  }, [state, key, last])
  return Math.min(step, last)
}
