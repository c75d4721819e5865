// The meeting card's rules, shared by the card's window and the main window's trigger: which recap the
// card shows, its payload, and which meeting addresses it may open. Kept free of the recap pages' code:
// the card's window loads this on its first paint.
import type { MeetingCardPayload } from '@/lib/desktop'

export const START_WINDOW_MS = 60_000
export const DISMISS_MEMORY_MS = 600_000

/** What the trigger reads of a recap starting soon. */
export interface SoonRecap {
  id: string
  title?: string | null
  start?: string | null
  event?: { meeting_url?: string | null } | null
}

export interface TriggerState {
  /** recap id → when its card was dismissed (ms) */
  dismissed: Map<string, number>
  /** the recap last sent to the card, or null */
  shown: string | null
}

export type TriggerStep = { kind: 'show'; payload: MeetingCardPayload } | { kind: 'hide' } | null

export function meetingCardPayload(r: SoonRecap): MeetingCardPayload {
  return { recap_id: r.id, title: r.title ?? '', starts_at_iso: r.start ?? '', meeting_url: r.event?.meeting_url ?? null }
}

/**
 * One decision of the trigger: forgets old dismissals, picks the first recap starting within a minute of
 * now (either side) that was not dismissed, and says whether to show it, hide the card or do nothing.
 * The state is updated before the step is carried out.
 */
export function decideMeetingCard(state: TriggerState, list: readonly SoonRecap[] | undefined, now: number): TriggerStep {
  for (const [id, at] of state.dismissed) if (at < now - DISMISS_MEMORY_MS) state.dismissed.delete(id)
  const candidate = (list ?? []).find((r) => {
    if (!r.start || state.dismissed.has(r.id)) return false
    const at = Date.parse(r.start)
    return !Number.isNaN(at) && Math.abs(at - now) <= START_WINDOW_MS
  })
  if (!candidate) {
    if (state.shown === null) return null
    state.shown = null
    return { kind: 'hide' }
  }
  if (candidate.id === state.shown) return null
  state.shown = candidate.id
  return { kind: 'show', payload: meetingCardPayload(candidate) }
}

/** A dismissal from the card: remembered for ten minutes; the card already hid itself. */
export function recordDismissal(state: TriggerState, recapId: string, now: number): void {
  state.dismissed.set(recapId, now)
  if (state.shown === recapId) state.shown = null
}

/**
 * The meeting address the card may open: a web address (https, or http) with a host and no user part;
 * anything else (javascript:, file:, a desktop-entry scheme, "https://trusted@elsewhere") is refused
 * and the card offers only the recap.
 */
export function meetingLink(url: string | null | undefined): string | null {
  if (!url) return null
  let parsed: URL
  try {
    parsed = new URL(url.trim())
  } catch {
    return null
  }
  if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') return null
  if (!parsed.hostname || parsed.username || parsed.password) return null
  return parsed.href
}

/** The card's title line. */
export const meetingTitle = (payload: MeetingCardPayload | null) => payload?.title?.trim() || 'Meeting in progress'
