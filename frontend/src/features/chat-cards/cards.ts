// The cards column's rules: merging the backend's running list, the phase's words, poll intervals and the
// window's size.
import type { I18nValue, TextKey } from '@/i18n/i18n'

export interface RunningEntry {
  id: string
  title: string
  phase: string
  running: boolean
}

const PHASE_TEXTS: Readonly<Record<string, TextKey>> = { generating: 'chatCards.generating', streaming: 'chatCards.streaming' }

/** What a chat is doing, in the interface's words; a phase they do not know shows as it came. */
export function phaseText(entry: RunningEntry, t: I18nValue['t']): string {
  if (!entry.running) return t('chatCards.finished')
  if (!entry.phase) return t('chatCards.running')
  return Object.hasOwn(PHASE_TEXTS, entry.phase) ? t(PHASE_TEXTS[entry.phase]) : entry.phase
}

export const CARD_WIDTH = 340
export const ROW_HEIGHT = 60
export const ROW_GAP = 8
export const COLUMN_MARGIN = 8
export const EXPANDED_WIDTH = 440
export const EXPANDED_HEIGHT = 540
export const RECAP_KEY = '__recap__'
export const POLL_MS = 1500
export const POLL_SLOW_MS = 4000
export const CAPTURE_POLL_MS = 500

export function columnHeight(rows: number): number {
  if (rows <= 0) return ROW_HEIGHT
  return COLUMN_MARGIN * 2 + ROW_HEIGHT * rows + ROW_GAP * (rows - 1)
}

/** The window's size for the entries, the expansion and the recap slot. */
export function windowSize(entries: number, expanded: string | null, recapOpen: boolean): { width: number; height: number } {
  if (expanded) return { width: EXPANDED_WIDTH, height: EXPANDED_HEIGHT }
  return { width: CARD_WIDTH, height: columnHeight(entries + (recapOpen ? 1 : 0)) }
}

export function pollInterval(userAgent: string, lowMemory: boolean): number {
  return userAgent.includes('Windows') || lowMemory ? POLL_SLOW_MS : POLL_MS
}

interface RunningItem {
  id?: unknown
  title?: unknown
  kind?: unknown
  phase?: unknown
}

/**
 * The entries after one answer of the running list; null when the answer has no usable list. A chat the user
 * closed (in `closed`) is not listed again while it keeps running; once it has left the running list it is
 * forgotten there, so a later run of that conversation shows again.
 */
export function mergeRunning(known: RunningEntry[], answer: unknown, closed: Set<string> = new Set()): RunningEntry[] | null {
  const list = (answer as { running?: unknown } | null)?.running
  if (!Array.isArray(list)) return null
  const chats = (list as RunningItem[]).filter((i) => i && i.kind === 'chat' && typeof i.id === 'string')
  const byId = new Map(chats.map((c) => [c.id as string, c]))
  for (const id of closed) if (!byId.has(id)) closed.delete(id)
  const updated = known.map((e): RunningEntry => {
    const c = byId.get(e.id)
    if (!c) return e.running ? { ...e, running: false } : e
    return { id: e.id, title: typeof c.title === 'string' ? c.title : e.title, phase: typeof c.phase === 'string' ? c.phase : e.phase, running: true }
  })
  const seen = new Set(known.map((e) => e.id))
  for (const c of chats) {
    const id = c.id as string
    if (seen.has(id) || closed.has(id)) continue
    seen.add(id)
    updated.push({ id, title: typeof c.title === 'string' ? c.title : '', phase: typeof c.phase === 'string' ? c.phase : '', running: true })
  }
  return updated
}

/** The recording shown in the column. */
export interface RecapSlot {
  recapId: string
  filePath: string | null
  /** Why its recording did not start, when it did not. */
  startError?: string | null
}

/** The slot after a request to open one: the same recording changes nothing, and one the user dismissed
 * stays closed for as long as it records. */
export function openRecapSlot(
  slot: RecapSlot | null,
  dismissed: ReadonlySet<string>,
  recapId: string,
  filePath: string | null,
  startError: string | null = null,
): RecapSlot | null {
  if (!recapId || dismissed.has(recapId) || slot?.recapId === recapId) return slot
  return startError ? { recapId, filePath, startError } : { recapId, filePath }
}

/** A running capture's recording, as the shell's status reports it. */
export function recordingOfStatus(status: { recording?: boolean; meeting_id?: string | null; file_path?: string | null } | null | undefined): RecapSlot | null {
  if (!status?.recording || !status.meeting_id) return null
  return { recapId: status.meeting_id, filePath: status.file_path ?? null }
}
