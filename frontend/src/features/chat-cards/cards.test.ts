import { describe, expect, it } from 'vitest'
import { columnHeight, mergeRunning, pollInterval, windowSize, type RunningEntry } from './cards'

const entry = (id: string, running = true, phase = 'generating'): RunningEntry => ({ id, title: id.toUpperCase(), phase, running })
const item = (id: string, kind = 'chat', phase = 'streaming') => ({ id, title: `t-${id}`, kind, phase })

describe('running list', () => {
  it('updates known entries, marks missing ones finished and appends new ones in order', () => {
    const known = [entry('a'), entry('b')]
    const next = mergeRunning(known, { running: [item('c'), item('a'), item('x', 'task'), item('d')] })
    expect(next).toEqual([
      { id: 'a', title: 't-a', phase: 'streaming', running: true },
      { id: 'b', title: 'B', phase: 'generating', running: false },
      { id: 'c', title: 't-c', phase: 'streaming', running: true },
      { id: 'd', title: 't-d', phase: 'streaming', running: true },
    ])
  })

  it('a finished chat stays listed while later answers omit it', () => {
    const once = mergeRunning([entry('a')], { running: [] })!
    expect(mergeRunning(once, { running: [] })).toEqual([{ ...entry('a'), running: false }])
  })

  it.each([null, 'text', {}, { running: 'no' }])('an unusable answer %j changes nothing', (answer) => {
    expect(mergeRunning([entry('a')], answer)).toBeNull()
  })
})

describe('geometry', () => {
  it.each([
    [0, 60],
    [1, 76],
    [2, 144],
    [3, 212],
  ])('%i rows are %i px high', (n, h) => expect(columnHeight(n)).toBe(h))

  it.each([
    [2, null, true, { width: 340, height: 212 }],
    [2, 'a', true, { width: 440, height: 540 }],
    [1, null, false, { width: 340, height: 76 }],
    [0, '__recap__', true, { width: 440, height: 540 }],
  ] as const)('%i entries, expanded %s, recap %s → %o', (n, expanded, recap, size) => {
    expect(windowSize(n, expanded, recap)).toEqual(size)
  })

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64)', false, 1500],
    ['Mozilla/5.0 (Windows NT 10.0)', false, 4000],
    ['Mozilla/5.0 (X11; Linux x86_64)', true, 4000],
  ])('%s low memory %s polls every %i ms', (ua, low, ms) => expect(pollInterval(ua, low)).toBe(ms))
})
