// Long lists added a slice per frame, so no frame renders more than one slice.
import { useEffect, useState } from 'react'

/** How many of `total` items are in: `first` at once, then `step` more each frame until all are. */
export function useGrowingCount(total: number, first: number, step: number): number {
  const [count, setCount] = useState(first)
  useEffect(() => {
    if (count >= total) return
    const frame = requestAnimationFrame(() => setCount((n) => n + step))
    return () => cancelAnimationFrame(frame)
  }, [count, total, step])
  return Math.min(count, total)
}
