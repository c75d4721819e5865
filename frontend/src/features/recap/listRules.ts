// Dates, filters, grouping and previews of the recap list (the dates are shared with the notes pages).
import { endOfDay, format, isToday, isValid, parseISO, startOfDay, type Locale } from 'date-fns'
import { fr as frDates } from 'date-fns/locale'
import type { Recap } from './api'

/** Day and month names in the interface's language. */
export const dateOptions = (locale: string): { locale: Locale } | undefined => (locale === 'fr' ? { locale: frDates } : undefined)

// A list of a thousand recaps reads each date many times per render (filter, grouping, sort, rows):
// each text is parsed once.
const times = new Map<string, number>()
const MAX_TIMES = 20_000

// A date and time with its offset, as the backend writes them: read by the engine's own parser (a first
// visit to a list of a thousand recaps spent tens of ms in the general one), milliseconds kept to three digits.
const ZONED = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d{1,3})\d*)?(Z|[+-]\d{2}:\d{2})$/

const realDay = (date: string) => {
  const [y, m, d] = [Number(date.slice(0, 4)), Number(date.slice(5, 7)), Number(date.slice(8, 10))]
  return d >= 1 && d <= new Date(Date.UTC(y, m, 0)).getUTCDate()
}

/** The time of an ISO text in ms, NaN when it is not a date. */
export function timeOf(iso: string | null | undefined): number {
  if (!iso) return NaN
  let t = times.get(iso)
  if (t === undefined) {
    if (times.size >= MAX_TIMES) times.clear()
    const m = ZONED.exec(iso)
    // the engine's parser rolls a day past the month's end over into the next month
    t = m && realDay(m[1]) ? Date.parse(`${m[1]}.${(m[2] ?? '').padEnd(3, '0')}${m[3]}`) : NaN
    if (Number.isNaN(t)) {
      const d = parseISO(iso)
      t = isValid(d) ? d.getTime() : NaN
    }
    times.set(iso, t)
  }
  return t
}

function parse(iso: string | null | undefined): Date | null {
  const t = timeOf(iso)
  return Number.isNaN(t) ? null : new Date(t)
}

const two = (n: number) => String(n).padStart(2, '0')
/** The local day of a time as "yyyy-MM-dd". */
const localDayKey = (d: Date) => `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}`

export const formatDayHeading = (iso?: string | null, options?: { locale: Locale }) => {
  const d = parse(iso)
  return d ? format(d, 'EEEE d MMMM', options) : 'Undated'
}
export const formatYear = (iso?: string | null) => {
  const d = parse(iso)
  return d ? format(d, 'yyyy') : ''
}
export const isTodayDate = (iso?: string | null) => {
  const d = parse(iso)
  return d ? isToday(d) : false
}
export const dayKey = (iso?: string | null) => {
  const d = parse(iso)
  return d ? localDayKey(d) : 'undated'
}
export const formatTimeOfDay = (iso?: string | null) => {
  const d = parse(iso)
  return d ? `${two(d.getHours())}:${two(d.getMinutes())}` : ''
}

export function formatDurationBetween(start?: string | null, end?: string | null): string | undefined {
  const a = parse(start)
  const b = parse(end)
  if (!a || !b || b.getTime() <= a.getTime()) return undefined
  const minutes = Math.round((b.getTime() - a.getTime()) / 60_000)
  // a span that rounds to no minute shows nothing, as an empty one does
  if (minutes === 0) return undefined
  if (minutes < 60) return `${minutes}m`
  const h = Math.floor(minutes / 60)
  const m = minutes % 60
  return m ? `${h}h ${m}m` : `${h}h`
}

export const recapDate = (r: Recap) => r.start || r.created_at || null

export interface RecapFilter {
  day: Date
  query: string
  types: string[]
}

export function filterRecaps(recaps: Recap[], { day, query, types }: RecapFilter): Recap[] {
  const until = endOfDay(day).getTime()
  const q = query.trim().toLowerCase()
  return recaps.filter((r) => {
    if (types.length > 0 && (!r.type || !types.includes(r.type))) return false
    const t = timeOf(recapDate(r))
    if (Number.isNaN(t) || t > until) return false
    if (!q) return true
    return `${r.title ?? ''} ${r.synthesis ?? ''} ${r.description ?? ''}`.toLowerCase().includes(q)
  })
}

export interface DayGroup {
  key: string
  date: Date
  recaps: Recap[]
}

export function groupRecapsByDay(recaps: Recap[]): DayGroup[] {
  const groups = new Map<string, { key: string; date: Date; dated: { r: Recap; t: number }[] }>()
  for (const r of recaps) {
    const t = timeOf(recapDate(r))
    if (Number.isNaN(t)) continue
    const d = new Date(t)
    const key = localDayKey(d)
    let g = groups.get(key)
    if (!g) groups.set(key, (g = { key, date: startOfDay(d), dated: [] }))
    g.dated.push({ r, t })
  }
  return [...groups.values()]
    .sort((a, b) => b.date.getTime() - a.date.getTime())
    .map(({ key, date, dated }) => ({ key, date, recaps: dated.sort((a, b) => b.t - a.t).map((x) => x.r) }))
}

/** Upcoming recaps of today, earliest first. */
export function upcomingToday(recaps: Recap[], now: Date): Recap[] {
  const from = startOfDay(now).getTime()
  const to = endOfDay(now).getTime()
  return recaps.filter((r) => {
    const t = timeOf(r.start)
    return t >= from && t <= to
  }).sort((a, b) => timeOf(a.start) - timeOf(b.start))
}

function htmlToText(html: string): string {
  if (!/[<&]/.test(html) || typeof DOMParser === 'undefined') return html
  return new DOMParser().parseFromString(html, 'text/html').body.textContent ?? ''
}

export const PREVIEW_LENGTH = 140

export function recapPreviewText(r: Recap): string | undefined {
  const source = r.synthesis !== undefined && r.synthesis !== null ? r.synthesis : r.description
  if (!source) return undefined
  const text = htmlToText(source)
    .replace(/```[^\n]*\n?/g, '')
    .replace(/^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)+\|?\s*$/gm, '')
    .replace(/\s*\|\s*/g, ' ')
    .replace(/^\s*#{1,6}\s+/gm, '')
    .replace(/^\s*> ?/gm, '')
    .replace(/^\s*- \[[ xX]\] /gm, '')
    .replace(/^\s*[-*•]\s+/gm, '')
    .replace(/^\s*\d+\.\s+/gm, '')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\*\*([^*\n]+)\*\*/g, '$1')
    .replace(/\*([^*\n]+)\*/g, '$1')
    .replace(/`([^`\n]+)`/g, '$1')
    .replace(/\s+/g, ' ')
    .trim()
  if (!text) return undefined
  return text.length >= PREVIEW_LENGTH ? `${text.slice(0, PREVIEW_LENGTH)}…` : text
}

export const UPCOMING_COLOURS = ['emerald', 'rose', 'violet', 'sky', 'amber', 'indigo', 'pink', 'teal'] as const

export function upcomingColour(id: string): (typeof UPCOMING_COLOURS)[number] {
  let h = 0
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) | 0
  return UPCOMING_COLOURS[Math.abs(h) % 8]
}

/** `fallback` names a meeting with no address (or one that is not one). */
export function platformWord(url: string | null | undefined, fallback = 'Meeting'): string {
  if (!url) return fallback
  try {
    const label = new URL(url).hostname.split('.')[0]
    return label || fallback
  } catch {
    return fallback
  }
}

/** "hh:mm:ss", hours unbounded. */
export function formatElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000))
  const two = (n: number) => String(n).padStart(2, '0')
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`
}
