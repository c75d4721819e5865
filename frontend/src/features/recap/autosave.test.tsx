import { act, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { TranscriptEntry } from './api'
import { AUTOSAVE_INTERVAL_MS, loadRecapAutosave, saveRecapAutosave, useRecapAutosaveWriter } from './autosave'

// The provider's history for the recap, as the writer reads it.
const history: { current: TranscriptEntry[] } = { current: [] }
vi.mock('@/features/media', () => ({ useRecapTranscription: () => ({ entries: [], latestInterim: { me: '', other: '' }, fullHistoryRef: history }) }))

const line = (i: number): TranscriptEntry => ({ text: `l${i}`, timestamp: new Date(Date.UTC(2026, 0, 1, 9, 0, i)).toISOString(), source: 'me' })
const lines = (from: number, to: number) => Array.from({ length: to - from }, (_, k) => line(from + k))
const savedTexts = () => loadRecapAutosave('r')?.transcript.map((e) => e.text) ?? []

beforeEach(() => {
  localStorage.clear()
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())

describe('the transcript autosave during a recording', () => {
  it.each([
    {
      rule: 're-opened mid-recording: the saved lines stay in front of the lines since',
      saved: lines(0, 300),
      live: [line(300)],
      next: (h: TranscriptEntry[]) => [...h, line(301)],
      expected: lines(0, 302).map((e) => e.text),
    },
    {
      rule: 'a live history that already holds the saved lines is not doubled',
      saved: lines(0, 10),
      live: lines(0, 12),
      next: (h: TranscriptEntry[]) => [...h, line(12)],
      expected: lines(0, 13).map((e) => e.text),
    },
    {
      rule: 'past 5000 lines the capped history still saves its newest line',
      saved: [],
      live: lines(0, 5000),
      next: (h: TranscriptEntry[]) => [...h.slice(1), line(5000)],
      expected: lines(1, 5001).map((e) => e.text),
    },
  ])('$rule', ({ saved, live, next, expected }) => {
    if (saved.length > 0) saveRecapAutosave('r', { transcript: saved, status: 'recording' })
    history.current = live
    renderHook(() => useRecapAutosaveWriter('r', { active: true, language: 'en', title: null }))
    history.current = next(history.current)
    act(() => void vi.advanceTimersByTime(AUTOSAVE_INTERVAL_MS))
    expect(savedTexts()).toEqual(expected)
  })

  it('writes nothing while the newest line is unchanged, and once more when the recording stops', () => {
    history.current = lines(0, 3)
    const { rerender } = renderHook(({ active }) => useRecapAutosaveWriter('r', { active, language: null, title: null }), { initialProps: { active: true } })
    const first = loadRecapAutosave('r')?.savedAt
    vi.setSystemTime(Date.now() + 60_000)
    act(() => void vi.advanceTimersByTime(AUTOSAVE_INTERVAL_MS * 3))
    expect(loadRecapAutosave('r')?.savedAt).toBe(first)
    history.current = lines(0, 4)
    rerender({ active: false })
    expect(savedTexts()).toEqual(['l0', 'l1', 'l2', 'l3'])
    expect(loadRecapAutosave('r')?.savedAt).not.toBe(first)
  })
})
