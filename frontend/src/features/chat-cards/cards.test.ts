import { describe, expect, it } from 'vitest'
import { englishTexts } from '@/i18n/i18n'
import { columnHeight, mergeRunning, openRecapSlot, phaseText, pollInterval, recordingOfStatus, windowSize, type RunningEntry } from './cards'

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

  it('a chat the user closed stays away while it runs, and shows again when it runs anew', () => {
    const closed = new Set(['a'])
    const running = { running: [item('a'), item('b')] }
    expect(mergeRunning([], running, closed)!.map((e) => e.id)).toEqual(['b'])
    expect(mergeRunning([], running, closed)!.map((e) => e.id)).toEqual(['b'])
    mergeRunning([], { running: [item('b')] }, closed)
    expect(closed.size).toBe(0)
    expect(mergeRunning([], running, closed)!.map((e) => e.id)).toEqual(['a', 'b'])
  })
})

describe('phase words', () => {
  it.each([
    [{ running: true, phase: 'streaming' }, 'streaming'],
    [{ running: true, phase: 'generating' }, 'generating'],
    [{ running: true, phase: '' }, 'running'],
    [{ running: true, phase: 'toString' }, 'toString'],
    [{ running: false, phase: 'streaming' }, 'finished'],
  ])('%o reads %s', (e, text) => expect(phaseText({ id: 'c', title: 't', ...e }, englishTexts.t)).toBe(text))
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

describe('recording slot', () => {
  const slot = { recapId: 'r1', filePath: '/a.wav' }
  it.each([
    ['opens an empty slot', null, [], 'r1', '/a.wav', slot],
    ['the same recording changes nothing', slot, [], 'r1', '/other.wav', slot],
    ['a new recording replaces it', slot, [], 'r2', null, { recapId: 'r2', filePath: null }],
    ['a dismissed recording stays closed', null, ['r1'], 'r1', '/a.wav', null],
    ['an empty id opens nothing', null, [], '', null, null],
  ] as const)('%s', (_name, before, dismissed, id, path, after) => {
    expect(openRecapSlot(before, new Set(dismissed), id, path)).toEqual(after)
  })

  it.each([
    [{ recording: true, meeting_id: 'r1', file_path: '/a.wav' }, slot],
    [{ recording: true, meeting_id: 'r1' }, { recapId: 'r1', filePath: null }],
    [{ recording: true, meeting_id: null }, null],
    [{ recording: false, meeting_id: 'r1' }, null],
    [null, null],
  ])('capture status %j → %j', (status, out) => expect(recordingOfStatus(status)).toEqual(out))
})
