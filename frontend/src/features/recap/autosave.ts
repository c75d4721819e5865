// A per-recap copy of the live transcript and highlights in local storage, the transcription languages,
// and the conversions the recap pages share.
import { useEffect } from 'react'
import { useRecapTranscription } from '@/features/media'
import type { HighlightGroup, HighlightItem, TranscriptEntry, TranscriptSegment } from './api'

export interface RecapAutosave {
  recapId: string
  title: string | null
  language: string | null
  savedAt: string
  status: 'recording' | 'stopped' | 'uploaded' | string
  filePath: string | null
  transcript: TranscriptEntry[]
  highlights: { items: HighlightItem[]; groups: HighlightGroup[] }
}

export type AutosavePatch = Partial<Pick<RecapAutosave, 'title' | 'language' | 'status' | 'filePath' | 'transcript' | 'highlights'>>

export const AUTOSAVE_PREFIX = 'recap:autosave:'
export const AUTOSAVE_INDEX = 'recap:autosave:index'
export const DEFAULT_LANGUAGE_KEY = 'recap:default:language'
export const MAX_ENTRIES = 5000
export const FALLBACK_ENTRIES = 1000
export const AUTOSAVE_INTERVAL_MS = 5000

export const recapLanguages = [
  { code: 'fr', label: 'Français' },
  { code: 'en', label: 'English' },
  { code: 'es', label: 'Español' },
  { code: 'de', label: 'Deutsch' },
  { code: 'it', label: 'Italiano' },
  { code: 'pt', label: 'Português' },
] as const

export const recapLanguageKey = (id: string) => `recap:${id}:language`
export const isRecapLanguage = (code: unknown): code is string =>
  typeof code === 'string' && recapLanguages.some((l) => l.code === code)

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage
  } catch {
    return null
  }
}

const asList = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : [])

export function loadRecapAutosave(id: string): RecapAutosave | null {
  const s = storage()
  if (!s || !id) return null
  try {
    const raw = s.getItem(AUTOSAVE_PREFIX + id)
    if (raw === null) return null
    const v = JSON.parse(raw) as Partial<RecapAutosave> | null
    if (!v || typeof v !== 'object' || Array.isArray(v) || v.recapId !== id) return null
    return {
      recapId: id,
      title: v.title ?? null,
      language: v.language ?? null,
      filePath: v.filePath ?? null,
      status: v.status ?? 'recording',
      savedAt: v.savedAt as string,
      transcript: asList<TranscriptEntry>(v.transcript),
      highlights: { items: asList<HighlightItem>(v.highlights?.items), groups: asList<HighlightGroup>(v.highlights?.groups) },
    }
  } catch {
    return null
  }
}

function readIndex(s: Storage): string[] {
  try {
    return asList<unknown>(JSON.parse(s.getItem(AUTOSAVE_INDEX) ?? '[]')).filter((v): v is string => typeof v === 'string')
  } catch {
    return []
  }
}

function writeIndex(s: Storage, ids: string[]) {
  try {
    s.setItem(AUTOSAVE_INDEX, JSON.stringify([...new Set(ids)]))
  } catch {
    // the index is only bookkeeping
  }
}

function tryWrite(s: Storage, key: string, value: string): boolean {
  try {
    s.setItem(key, value)
    return true
  } catch {
    return false
  }
}

/** A stopped recording, or any with a saved file, not uploaded yet. */
const awaitsProcessing = (r: RecapAutosave | null) => !!r && r.status !== 'uploaded' && (r.status === 'stopped' || r.filePath !== null)

export function saveRecapAutosave(id: string, patch: AutosavePatch): void {
  const s = storage()
  if (!s || !id) return
  const current = loadRecapAutosave(id)
  const pick = <K extends keyof AutosavePatch>(k: K, fallback: RecapAutosave[K]): RecapAutosave[K] =>
    (patch[k] ?? current?.[k] ?? fallback) as RecapAutosave[K]
  const record: RecapAutosave = {
    recapId: id,
    title: pick('title', null),
    language: pick('language', null),
    status: pick('status', 'recording'),
    filePath: pick('filePath', null),
    transcript: pick('transcript', []),
    highlights: pick('highlights', { items: [], groups: [] }),
    savedAt: new Date().toISOString(),
  }
  const key = AUTOSAVE_PREFIX + id
  const text = (n: number) => JSON.stringify({ ...record, transcript: record.transcript.slice(-n) })
  let ok = tryWrite(s, key, text(MAX_ENTRIES)) || tryWrite(s, key, text(FALLBACK_ENTRIES))
  // Storage full: make room by dropping the oldest other records, one at a time, never one whose recording
  // still waits for processing (its file and transcript are what a retry starts from).
  if (!ok) {
    const droppable = readIndex(s).filter((other) => other !== id && !awaitsProcessing(loadRecapAutosave(other)))
    for (const oldest of droppable) {
      try {
        s.removeItem(AUTOSAVE_PREFIX + oldest)
      } catch {
        // nothing more to free there
      }
      writeIndex(s, readIndex(s).filter((v) => v !== oldest))
      ok = tryWrite(s, key, text(FALLBACK_ENTRIES))
      if (ok) break
    }
  }
  if (!ok) return
  const index = readIndex(s)
  if (!index.includes(id)) writeIndex(s, [...index, id])
}

export function removeRecapAutosave(id: string): void {
  const s = storage()
  if (!s || !id) return
  try {
    s.removeItem(AUTOSAVE_PREFIX + id)
  } catch {
    return
  }
  writeIndex(s, readIndex(s).filter((v) => v !== id))
}

/**
 * The language a recording is transcribed in unless the user chose one for it: the stored choice, the
 * interface language (as set, then as shown), the browser's, and last French.
 */
export function getDefaultRecapLanguage(settingsLanguage?: string | null, interfaceLanguage?: string | null): string {
  const s = storage()
  let stored: string | null = null
  try {
    stored = s?.getItem(DEFAULT_LANGUAGE_KEY) ?? null
  } catch {
    stored = null
  }
  if (isRecapLanguage(stored)) return stored
  if (settingsLanguage === 'fr' || settingsLanguage === 'en') return settingsLanguage
  if (isRecapLanguage(interfaceLanguage)) return interfaceLanguage
  const browser = (typeof navigator !== 'undefined' ? navigator.language ?? '' : '').slice(0, 2).toLowerCase()
  return isRecapLanguage(browser) ? browser : 'fr'
}

export function setDefaultRecapLanguage(code: string): void {
  if (!isRecapLanguage(code)) return
  try {
    storage()?.setItem(DEFAULT_LANGUAGE_KEY, code)
  } catch {
    // a choice that cannot be kept is only lost
  }
}

export function getRecapLanguage(id: string): string | null {
  try {
    const v = storage()?.getItem(recapLanguageKey(id)) ?? null
    return isRecapLanguage(v) ? v : null
  } catch {
    return null
  }
}

export function setRecapLanguage(id: string, code: string): void {
  if (!isRecapLanguage(code)) return
  try {
    storage()?.setItem(recapLanguageKey(id), code)
  } catch {
    // as above
  }
}

export function formatClock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000))
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const two = (n: number) => String(n).padStart(2, '0')
  return h > 0 ? `${two(h)}:${two(m)}:${two(total % 60)}` : `${two(m)}:${two(total % 60)}`
}

export function toTranscriptSegments(entries: TranscriptEntry[], start: string | null): TranscriptSegment[] {
  const origin = start ? Date.parse(start) : NaN
  return entries.map((e, i) => {
    const at = Date.parse(e.timestamp)
    const s = Number.isNaN(at) || Number.isNaN(origin) ? i : Math.max(0, (at - origin) / 1000)
    return { speaker: e.source === 'me' ? 'Me' : 'Speaker', start: s, end: s, content: e.text }
  })
}

/**
 * The saved lines older than the first live one, then the live ones: a page opened mid-recording (or
 * reloaded) holds only the lines since, and the saved ones before them must stay.
 */
export function mergeTranscripts(saved: TranscriptEntry[], live: TranscriptEntry[]): TranscriptEntry[] {
  if (live.length === 0) return saved
  if (saved.length === 0) return live
  const first = live[0]
  const firstAt = Date.parse(first.timestamp)
  // a continuation of what is saved: the live list starts at one of the saved lines
  const at = saved.findIndex((e) => e.timestamp === first.timestamp && e.text === first.text && e.source === first.source)
  if (at >= 0) return [...saved.slice(0, at), ...live]
  const older = Number.isNaN(firstAt) ? saved : saved.filter((e) => Date.parse(e.timestamp) < firstAt)
  return [...older, ...live]
}

/** Saves the live transcript of a recording every 5 s while its newest line changes, and once more when it
 * stops; the lines saved before the page's live history began are kept in front of it. */
export function useRecapAutosaveWriter(id: string | undefined, { active, language, title }: { active: boolean; language: string | null; title: string | null }) {
  const { fullHistoryRef } = useRecapTranscription(id ?? '')
  useEffect(() => {
    if (!id || !active) return
    // The provider's history (not a DOM node): read it as it is when the save runs.
    const source = fullHistoryRef
    const before = loadRecapAutosave(id)?.transcript ?? []
    // the newest line saved and the length: a capped history keeps its length while its lines move on
    let saved: { last: TranscriptEntry | undefined; length: number } = { last: undefined, length: 0 }
    const step = () => {
      const history = source.current
      const last = history[history.length - 1]
      if (history.length === 0 || (last === saved.last && history.length === saved.length)) return
      saved = { last, length: history.length }
      saveRecapAutosave(id, { transcript: mergeTranscripts(before, history), status: 'recording', language, title })
    }
    step()
    const timer = window.setInterval(step, AUTOSAVE_INTERVAL_MS)
    return () => {
      window.clearInterval(timer)
      const history = source.current
      if (history.length > 0) saveRecapAutosave(id, { transcript: mergeTranscripts(before, history) })
    }
  }, [id, active, language, title, fullHistoryRef])
}
