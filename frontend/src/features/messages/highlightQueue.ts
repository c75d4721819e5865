// Highlighted blocks go onto the page a frame at a time: answers that arrive together are applied in
// the next animation frame, at most `maxWeight` (coloured runs) per frame, the rest in the frames after.
// One render per frame for many answers, and never one frame for all of a long answer's blocks.

export interface FrameQueue {
  /** Queues `apply` with its weight; the returned function withdraws it if not yet applied. */
  add(apply: () => void, weight: number): () => void
}

export function createFrameQueue(maxWeight: number, requestFrame: (run: () => void) => unknown): FrameQueue {
  const waiting: { apply: () => void; weight: number; live: boolean }[] = []
  let scheduled = false

  function frame() {
    scheduled = false
    let used = 0
    let taken = 0
    // items added while this frame runs wait for the next one
    const count = waiting.length
    for (; taken < count; taken++) {
      const item = waiting[taken]
      if (!item.live) continue
      // an item heavier than a frame's share still goes, alone
      if (used > 0 && used + item.weight > maxWeight) break
      used += item.weight
      item.live = false
      item.apply()
    }
    waiting.splice(0, taken)
    if (waiting.some((i) => i.live)) schedule()
    else waiting.length = 0
  }

  function schedule() {
    if (scheduled) return
    scheduled = true
    requestFrame(frame)
  }

  return {
    add(apply, weight) {
      const item = { apply, weight, live: true }
      waiting.push(item)
      schedule()
      return () => {
        item.live = false
      }
    },
  }
}

// About half a dozen blocks of a long answer per frame.
const FRAME_WEIGHT = 300
const nextFrame = (run: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : setTimeout(run, 16))

export const highlightFrames: FrameQueue = createFrameQueue(FRAME_WEIGHT, nextFrame)
