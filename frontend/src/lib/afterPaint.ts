// Work that waits for the frame being prepared to be painted, in a task of its own.

/**
 * Runs `fn` once the frame being prepared has been painted; the cancel function. With `limit` (ms), `fn`
 * runs by then even when no frame comes (a hidden window paints none).
 */
export function afterPaint(fn: () => void, limit?: number): () => void {
  let timer: number | undefined
  let done = false
  const once = () => {
    if (done) return
    done = true
    cancel()
    fn()
  }
  const frame = requestAnimationFrame(() => {
    window.clearTimeout(timer)
    timer = window.setTimeout(once, 0)
  })
  if (limit !== undefined) timer = window.setTimeout(once, limit)
  function cancel() {
    cancelAnimationFrame(frame)
    window.clearTimeout(timer)
  }
  return cancel
}
