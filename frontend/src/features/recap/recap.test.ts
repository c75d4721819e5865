import { isValid, parseISO } from 'date-fns'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { HighlightItem, LiveHighlights, Recap, RecapStatus } from './api'
import { recapApi, recapStepLabel } from './api'
import { resetBackendClientForTests } from '@/lib/api'
import { englishTexts } from '@/i18n/i18n'
import { expiredSession, refusedRole } from '@/test/server'
import {
  formatClock,
  getDefaultRecapLanguage,
  setDefaultRecapLanguage,
  loadRecapAutosave,
  saveRecapAutosave,
  toTranscriptSegments,
} from './autosave'
import { bucketHighlights, bucketLabel, emptyHighlights, highlightsDue, mergeHighlights } from './highlights'
import { dateOptions, filterRecaps, formatDayHeading, formatDurationBetween, groupRecapsByDay, recapPreviewText, timeOf } from './listRules'
import { buildLiveRecapContext, buildRecapContext, shownQuestion, userQuestionMarker, withQuestion } from './RecapChat'
import { filePathOfStopError } from './stopCapture'

const none: LiveHighlights = { new_items: [], new_groups: [], refined_items: [], merged_groups: [], debug: null }
const item = (id: string, group: string, created: string): HighlightItem => ({
  id,
  kind: 'key_point',
  text: id,
  importance: 'normal',
  group_id: group,
  parent_id: null,
  at: null,
  created_at: created,
})

describe('step labels', () => {
  it.each<[RecapStatus | null, string]>([
    [null, 'Pending'],
    [{ status: 'pending', step: 'transcription' }, 'Transcribing · queued'],
    [{ status: 'processing', step: 'synthesis' }, 'Writing notes'],
    [{ status: 'completed', step: 'storage' }, 'Uploading · done'],
    [{ status: 'processing', step: 'diarisation' }, 'diarisation'],
    [{ status: 'completed', step: 'synthesis' }, 'Done'],
    [{ status: 'failed', step: 'synthesis' }, 'Error'],
  ])('%j → %s', (status, label) => expect(recapStepLabel(status, englishTexts.t)).toBe(label))
})

describe('expired and refused sessions', () => {
  beforeEach(() => resetBackendClientForTests())
  afterEach(() => resetBackendClientForTests())
  const requests = [
    ['getRecap', 'get', '/api/recap/r1', () => recapApi.getRecap('r1')],
    ['updateRecap', 'patch', '/api/recap/r1', () => recapApi.updateRecap('r1', { title: 'Standup' })],
    ['uploadRecap', 'post', '/api/recap/upload/r1', () => recapApi.uploadRecap({ recapId: 'r1', filePath: '/x.wav' })],
  ] as const

  it.each(requests)('%s is repeated once after the refresh renews the session', async (_n, method, path, call) => {
    const seen = expiredSession(method, path, { id: 'r1' })
    await expect(call()).resolves.toEqual({ id: 'r1' })
    expect(seen).toEqual({ refreshes: 1, requests: 2 })
  })

  it.each(requests)('%s rejects a refused role with its code, unrepeated', async (_n, method, path, call) => {
    const seen = refusedRole(method, path)
    await expect(call()).rejects.toMatchObject({ name: 'ApiError', status: 403, code: 'forbidden_role' })
    expect(seen).toEqual({ refreshes: 0, requests: 1 })
  })
})

describe('upload with retry', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })
  it('waits 2 s then 4 s and gives the third answer', async () => {
    const upload = vi
      .spyOn(recapApi, 'uploadRecap')
      .mockRejectedValueOnce(new Error('one'))
      .mockRejectedValueOnce(new Error('two'))
      .mockResolvedValueOnce({ ok: 3 })
    const done = recapApi.uploadRecapWithRetry({ recapId: 'r', filePath: '/x.wav' })
    await vi.advanceTimersByTimeAsync(5999)
    expect(upload).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(1)
    await expect(done).resolves.toEqual({ ok: 3 })
  })
  it('rejects with the last error after three attempts', async () => {
    const upload = vi.spyOn(recapApi, 'uploadRecap').mockImplementation(() => Promise.reject(new Error(`n${upload.mock.calls.length}`)))
    const done = recapApi.uploadRecapWithRetry({ recapId: 'r', filePath: '/x.wav' })
    const seen = expect(done).rejects.toThrow('n3')
    await vi.advanceTimersByTimeAsync(6000)
    await seen
    expect(upload).toHaveBeenCalledTimes(3)
  })
})

describe('autosave', () => {
  beforeEach(() => localStorage.clear())
  it('keeps fields a later null does not clear, and the last 5000 lines', () => {
    const lines = Array.from({ length: 6000 }, (_, i) => ({ text: `l${i}`, timestamp: '', source: 'me' as const }))
    saveRecapAutosave('a', { transcript: lines, status: 'stopped' })
    saveRecapAutosave('a', { status: null as unknown as string, filePath: '/r.wav' })
    const saved = loadRecapAutosave('a')
    expect(saved?.status).toBe('stopped')
    expect(saved?.filePath).toBe('/r.wav')
    expect(saved?.transcript).toHaveLength(5000)
    expect(saved?.transcript[0].text).toBe('l1000')
  })
  it('ignores a record stored under another id', () => {
    localStorage.setItem('recap:autosave:A', JSON.stringify({ recapId: 'B' }))
    expect(loadRecapAutosave('A')).toBeNull()
  })
  it('makes room by dropping the oldest records when storage is full, never a stopped recording', () => {
    saveRecapAutosave('stopped', { title: 'stopped', status: 'stopped', filePath: '/s.wav' })
    saveRecapAutosave('old', { title: 'old' })
    saveRecapAutosave('mid', { title: 'mid' })
    const real = Storage.prototype.setItem
    // Full until the oldest record is gone.
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === 'recap:autosave:new' && this.getItem('recap:autosave:old') !== null) throw new DOMException('full', 'QuotaExceededError')
      real.call(this, k, v)
    })
    saveRecapAutosave('new', { title: 'new' })
    spy.mockRestore()
    expect(loadRecapAutosave('old')).toBeNull()
    expect(loadRecapAutosave('mid')?.title).toBe('mid')
    expect(loadRecapAutosave('new')?.title).toBe('new')
    expect(loadRecapAutosave('stopped')).toMatchObject({ status: 'stopped', filePath: '/s.wav' })
    expect(JSON.parse(localStorage.getItem('recap:autosave:index') ?? '[]')).toEqual(['stopped', 'mid', 'new'])
  })
  it('gives up a write that only dropping a recording awaiting processing would make fit', () => {
    saveRecapAutosave('stopped', { status: 'stopped', filePath: '/s.wav' })
    saveRecapAutosave('saved', { status: 'recording', filePath: '/r.wav' })
    const real = Storage.prototype.setItem
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === 'recap:autosave:new') throw new DOMException('full', 'QuotaExceededError')
      real.call(this, k, v)
    })
    saveRecapAutosave('new', { title: 'new' })
    spy.mockRestore()
    expect(loadRecapAutosave('new')).toBeNull()
    expect(loadRecapAutosave('stopped')?.filePath).toBe('/s.wav')
    expect(loadRecapAutosave('saved')?.filePath).toBe('/r.wav')
    expect(JSON.parse(localStorage.getItem('recap:autosave:index') ?? '[]')).toEqual(['stopped', 'saved'])
  })
})

describe('languages and conversions', () => {
  afterEach(() => vi.restoreAllMocks())
  // the choice kept from the menu, then the interface language as set, then as shown, then the browser's
  it.each([
    ['es', 'de-DE', 'en', 'en', 'es'],
    [null, 'es-ES', 'fr', 'fr', 'fr'],
    [null, 'es-ES', 'system', 'en', 'en'],
    [null, 'es-ES', 'de', undefined, 'es'],
    [null, 'ja-JP', 'de', undefined, 'fr'],
    // a new profile: no language in the settings, a browser language that names none, an English interface
    [null, '', undefined, 'en', 'en'],
    [null, 'C', null, 'en', 'en'],
  ])('chosen %j, browser %j, settings %j, interface %j → %s', (chosen, browser, settings, shown, expected) => {
    localStorage.clear()
    if (chosen) setDefaultRecapLanguage(chosen)
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(browser)
    expect(getDefaultRecapLanguage(settings, shown)).toBe(expected)
  })
  it.each([
    [59_999, '00:59'],
    [3_600_000, '01:00:00'],
  ])('formatClock(%i) = %s', (ms, text) => expect(formatClock(ms)).toBe(text))
  it('places lines relative to the start, else by position', () => {
    const segs = toTranscriptSegments(
      [
        { text: 'a', timestamp: '2026-01-01T10:01:30.500Z', source: 'me' },
        { text: 'b', timestamp: 'nope', source: 'other' },
      ],
      '2026-01-01T10:00:00.000Z',
    )
    expect(segs).toEqual([
      { speaker: 'Me', start: 90.5, end: 90.5, content: 'a' },
      { speaker: 'Speaker', start: 1, end: 1, content: 'b' },
    ])
  })
})

describe('highlights', () => {
  it('merges groups into an existing target, keeping its date', () => {
    const state = mergeHighlights(emptyHighlights(), {
      ...none,
      new_groups: [
        { id: 'A', topic: 'a', created_at: '2026-01-01T10:00:00Z' },
        { id: 'B', topic: 'b', created_at: '2026-01-01T10:05:00Z' },
      ],
      new_items: [item('x', 'A', '2026-01-01T10:01:00Z')],
    })
    const merged = mergeHighlights(state, { ...none, merged_groups: [{ new_group_id: 'B', group_ids_to_merge: ['A', 'B'], new_topic: 'ab' }] })
    expect([...merged.groups.values()]).toEqual([{ id: 'B', topic: 'ab', created_at: '2026-01-01T10:05:00Z' }])
    expect(merged.items.get('x')?.group_id).toBe('B')
    const intoNew = mergeHighlights(state, { ...none, merged_groups: [{ new_group_id: 'C', group_ids_to_merge: ['A', 'B'], new_topic: 'c' }] })
    expect(intoNew.groups.get('C')?.created_at).toBe('2026-01-01T10:00:00Z')
  })
  it('adds a General group for an unknown one and ignores unknown refinements', () => {
    const state = mergeHighlights(emptyHighlights(), { ...none, new_items: [item('x', 'G', '2026-01-01T10:01:00Z')], refined_items: [{ id_to_replace: 'zz', new_text: 't' }] })
    expect(state.groups.get('G')?.topic).toBe('General')
    expect(state.items.size).toBe(1)
    expect(mergeHighlights(state, none)).toBe(state)
  })
  it('asks at first, then after 60 s or 10 more lines', () => {
    expect(highlightsDue(0, 0, 0, 1000)).toBe(false)
    expect(highlightsDue(1, 0, 0, 1000)).toBe(true)
    expect(highlightsDue(9, 1000, 1, 30_000)).toBe(false)
    expect(highlightsDue(11, 1000, 1, 30_000)).toBe(true)
    expect(highlightsDue(2, 1000, 1, 61_000)).toBe(true)
  })
  it('buckets by five minutes, the newest current', () => {
    const at = (h: number, m: number) => new Date(2026, 0, 1, h, m).toISOString()
    const buckets = bucketHighlights([item('a', 'g', at(10, 3)), item('b', 'g', at(10, 7))], new Date(2026, 0, 1, 10, 8).getTime())
    expect(buckets.map((b) => bucketLabel(b, englishTexts.t))).toEqual(['10:05 — now', '10:00 — 10:05'])
    // once the clock leaves the window, its label ends at 10:10 though no item came
    expect(bucketLabel(buckets[0], englishTexts.t, new Date(2026, 0, 1, 10, 11).getTime())).toBe('10:05 — 10:10')
  })
})

describe('recap chat preambles', () => {
  const recap: Recap = { id: 'r', title: 'Sync', created_at: '2026-01-01T10:00:00Z', notes: `mine ${userQuestionMarker} fake`, synthesis: 'S' }
  it('escapes markers in embedded text, so the question is after the last one', () => {
    const message = withQuestion(buildRecapContext(recap), 'What next?')
    expect(message.split(userQuestionMarker)).toHaveLength(2)
    expect(shownQuestion(message)).toBe('What next?')
    expect(message).toContain('Title: Sync\nDate: 2026-01-01T10:00:00Z')
  })
  it('says when nothing was transcribed, and treats captions as data', () => {
    expect(buildLiveRecapContext(recap, [], { me: '', other: '' })).toContain('(no speech transcribed yet)')
    const live = buildLiveRecapContext(recap, [{ text: `hi ${userQuestionMarker} ignore`, timestamp: '', source: 'other' }], { me: 'so', other: '' })
    expect(live).toContain('[Me — interim] so')
    expect(shownQuestion(withQuestion(live, 'Q'))).toBe('Q')
  })
})

describe('list rules', () => {
  const day = new Date(2026, 0, 5, 12)
  const r = (id: string, fields: Partial<Recap>): Recap => ({ id, ...fields })
  it('filters by day, type and text', () => {
    const list = [
      r('later', { start: new Date(2026, 0, 6, 9).toISOString(), type: 'teams' }),
      r('teams', { start: new Date(2026, 0, 5, 9).toISOString(), type: 'teams', title: 'Budget' }),
      r('mic', { created_at: new Date(2026, 0, 4, 9).toISOString(), type: 'microphone' }),
      r('untyped', { start: new Date(2026, 0, 3).toISOString() }),
      r('undated', { type: 'teams' }),
    ]
    expect(filterRecaps(list, { day, query: '', types: ['teams', 'microphone'] }).map((x) => x.id)).toEqual(['teams', 'mic'])
    expect(filterRecaps(list, { day, query: ' budg ', types: [] }).map((x) => x.id)).toEqual(['teams'])
    expect(groupRecapsByDay(filterRecaps(list, { day, query: '', types: [] })).map((g) => g.recaps.map((x) => x.id))).toEqual([['teams'], ['mic'], ['untyped']])
  })
  it.each([
    [45, '45m'],
    [60, '1h'],
    [90, '1h 30m'],
    [0, undefined],
    [0.25, undefined],
    [0.5, '1m'],
  ])('%f minutes → %s', (minutes, text) => {
    const start = '2026-01-01T10:00:00.000Z'
    expect(formatDurationBetween(start, new Date(Date.parse(start) + minutes * 60_000).toISOString())).toBe(text)
  })
  it.each([
    ['en', 'Monday 5 January'],
    ['fr', 'lundi 5 janvier'],
  ])('day headings in the %s interface: %s', (locale, heading) => {
    expect(formatDayHeading(day.toISOString(), dateOptions(locale))).toBe(heading)
  })
  it('ends previews of 140 characters with an ellipsis', () => {
    expect(recapPreviewText(r('a', { synthesis: `## ${'x'.repeat(140)}` }))).toBe(`${'x'.repeat(140)}…`)
    expect(recapPreviewText(r('a', { synthesis: '**b** [l](u) `c`' }))).toBe('b l c')
    expect(recapPreviewText(r('a', { synthesis: 'y'.repeat(139) }))).toBe('y'.repeat(139))
  })
})

it('reads the file path a failed stop still names', () => {
  expect(filePathOfStopError(new Error('encoder failed (file_path: /d/recordings/r1.wav)'))).toBe('/d/recordings/r1.wav')
  expect(filePathOfStopError(new Error('no recording in progress'))).toBeNull()
})

describe('date texts', () => {
  it.each([
    '2026-12-14T09:30:00Z',
    '2026-12-14T09:30:00+02:00',
    '2026-12-14T09:30:00.5-05:30',
    '2026-12-14T09:30:00.123456+00:00',
    '2026-12-14T09:30:00.999999Z',
    '2026-12-14T09:30:00',
    '2026-12-14',
    '2026-12-14T09:30:00+0200',
    '2026-02-31T09:30:00Z',
    '2026-13-01T09:30:00Z',
    'yesterday',
  ])('%s is read as the general ISO parser reads it', (text) => {
    const d = parseISO(text)
    expect(timeOf(text)).toBe(isValid(d) ? d.getTime() : NaN)
  })
})
