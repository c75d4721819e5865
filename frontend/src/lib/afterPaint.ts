// Work that waits for the frame being prepared to be painted, in a task of its own.

/**
 * Runs `fn` once the frame being prepared has been painted; the cancel function. With `limit` (ms), `fn`
 * runs by then even when no frame comes (a hidden window paints none).
 */
export function afterPaint(fn: () => void, limit?: number): () => void {
  // one timer at a time: the limit's until the frame comes, then the task after the frame
  let timer: number | undefined
  const frame = requestAnimationFrame(() => {
    window.clearTimeout(timer)
    timer = window.setTimeout(fn, 0)
  })
  if (limit !== undefined)
    timer = window.setTimeout(() => {
      cancelAnimationFrame(frame)
      fn()
    }, limit)
  return () => {
    cancelAnimationFrame(frame)
    window.clearTimeout(timer)
  }
}
