import { createFrameQueue } from './highlightQueue'

/** A queue driven by hand: `frames()` runs frames until none is asked for, listing what each applied. */
function driven(maxWeight: number) {
  const asked: (() => void)[] = []
  const queue = createFrameQueue(maxWeight, (run) => asked.push(run))
  let current: string[] = []
  const frames = () => {
    const out: string[][] = []
    while (asked.length > 0) {
      // never more than one frame asked for at a time
      expect(asked).toHaveLength(1)
      current = []
      asked.shift()!()
      out.push(current)
    }
    return out
  }
  const add = (name: string, weight: number, then?: () => void) =>
    queue.add(() => {
      current.push(name)
      then?.()
    }, weight)
  return { add, frames }
}

describe('frame queue', () => {
  it.each([
    { what: 'fills a frame up to its weight, the rest next frame', max: 250, items: [100, 100, 100], drop: [], frames: [['a', 'b'], ['c']] },
    { what: 'sends an item heavier than a frame alone', max: 500, items: [100, 600, 100], drop: [], frames: [['a'], ['b'], ['c']] },
    { what: 'sends a heavy first item at once', max: 500, items: [900], drop: [], frames: [['a']] },
    { what: 'skips withdrawn items without counting them', max: 150, items: [100, 100, 100], drop: ['a'], frames: [['b'], ['c']] },
    { what: 'applies nothing when all were withdrawn', max: 150, items: [100, 100], drop: ['a', 'b'], frames: [[]] },
    { what: 'keeps the order items came in', max: 1000, items: [1, 2, 3, 4], drop: ['c'], frames: [['a', 'b', 'd']] },
  ])('$what', ({ max, items, drop, frames }) => {
    const q = driven(max)
    const withdraw = new Map(items.map((w, i) => [String.fromCharCode(97 + i), q.add(String.fromCharCode(97 + i), w)]))
    for (const name of drop) withdraw.get(name)!()
    expect(q.frames()).toEqual(frames)
  })

  it('puts an item added while a frame runs into a later frame, and withdrawing after applying does nothing', () => {
    const q = driven(1000)
    const late = () => q.add('late', 1)
    const withdrawA = q.add('a', 1, late)
    expect(q.frames()).toEqual([['a'], ['late']])
    withdrawA()
    q.add('b', 1)
    expect(q.frames()).toEqual([['b']])
  })
})
