// What the notes page computes from the records: the folder filter, the recap rows of a filter grouped by
// day, the folder counts and the synthesis preview.
import { format, isToday, isValid, parseISO } from 'date-fns'
import { formatDurationBetween as recapDuration, type Recap } from '@/features/recap'
import type { Note } from './api'

/** "all", "unfiled" or a folder id. */
export type FolderFilter = string

export const UNFILED_DROP_ID = '__unfiled__'

/** The filter of the `folder` query parameter: absent or empty is "all". */
export function filterFromParam(value: string | null): FolderFilter {
  return value ? value : 'all'
}

/** The notes-list filter of a folder filter. */
export function notesFilterOf(filter: FolderFilter): string | null | undefined {
  if (filter === 'all') return undefined
  if (filter === 'unfiled') return null
  return filter
}

export function passes(filter: FolderFilter, folderId: string | null | undefined): boolean {
  if (filter === 'all') return true
  if (filter === 'unfiled') return (folderId ?? null) === null
  return folderId === filter
}

const sortText = (r: Recap) => r.start || r.updated_at || r.created_at || ''

/** The recaps of a filter, newest first. */
export function recapRows(recaps: Recap[], filter: FolderFilter): Recap[] {
  return recaps
    .filter((r) => passes(filter, r.folder_id))
    .sort((a, b) => {
      const x = sortText(a)
      const y = sortText(b)
      return x < y ? 1 : x > y ? -1 : 0
    })
}

function parseTime(text: string | null | undefined): Date | null {
  if (!text) return null
  const d = parseISO(text)
  return isValid(d) ? d : null
}

/** "yyyy-MM-dd" of a time, or "undated". */
export function dayKey(text: string | null | undefined): string {
  const d = parseTime(text)
  return d ? format(d, 'yyyy-MM-dd') : 'undated'
}

export interface DayGroup {
  key: string
  date: Date | null
  rows: Recap[]
}

/** Rows grouped by the day of `start`, else `created_at`; groups in the order of their first row. */
export function groupByDay(rows: Recap[]): DayGroup[] {
  const groups = new Map<string, DayGroup>()
  for (const r of rows) {
    const when = r.start || r.created_at
    const key = dayKey(when)
    let g = groups.get(key)
    if (!g) {
      g = { key, date: parseTime(when), rows: [] }
      groups.set(key, g)
    }
    g.rows.push(r)
  }
  return [...groups.values()]
}

export const isTodayDate = (d: Date | null) => !!d && isToday(d)

export function formatTimeOfDay(text: string | null | undefined): string {
  const d = parseTime(text)
  return d ? format(d, 'HH:mm') : ''
}

/** The span between two times in the form the recap list shows ("45m", "1h 30m"); empty without one. */
export function formatDurationBetween(start: string | null | undefined, end: string | null | undefined): string {
  return recapDuration(start, end) ?? ''
}

/** Notes and recaps per folder id; unfiled items under the key null. */
export function folderCounts(notes: Note[], recaps: Recap[]): Map<string | null, number> {
  const counts = new Map<string | null, number>()
  for (const item of [...notes, ...recaps]) {
    const key = item.folder_id ?? null
    counts.set(key, (counts.get(key) ?? 0) + 1)
  }
  return counts
}

const PREVIEW_MAX = 120

/** The synthesis as one plain line of at most 120 characters, "..." after a cut. */
export function synthesisPreview(synthesis: string | null | undefined): string {
  if (!synthesis) return ''
  const plain = synthesis
    .replace(/<[^>]*>/g, '')
    .replace(/^#{1,6}\s*/gm, '')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/\*(.+?)\*/g, '$1')
    .replace(/`([^`]*)`/g, '$1')
    .replace(/[>_]/g, '')
    .replace(/\r?\n/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
  const cut = plain.slice(0, PREVIEW_MAX)
  return cut.length === PREVIEW_MAX ? `${cut}...` : cut
}
