// Live transcript buckets (one per recap, the empty key for lines of no recap) and capture health.
export interface TranscriptEntry {
  text: string
  timestamp: string
  source: 'me' | 'other'
}

export interface InterimTranscript {
  me: string
  other: string
}

export interface ChannelHealth {
  capture: string
  stream: string
  detail: string | null
  ts: number
  recoverable: boolean
}

/** One bucket's lines as a page shows them, with the whole history behind them. */
export interface RecapTranscription {
  entries: TranscriptEntry[]
  latestInterim: InterimTranscript
  fullHistoryRef: { current: TranscriptEntry[] }
}

export interface RecapHealth {
  mic: ChannelHealth
  system: ChannelHealth
}

export const SHOWN_ENTRIES = 50
export const FULL_ENTRIES = 5000
export const MAX_TEXT = 5000

export const EMPTY_INTERIM: InterimTranscript = Object.freeze({ me: '', other: '' }) as InterimTranscript
const okChannel = (): ChannelHealth => ({ capture: 'ok', stream: 'ok', detail: null, ts: 0, recoverable: false })
export const initialHealth = (): RecapHealth => ({ mic: okChannel(), system: okChannel() })

/** The last 5000 characters (UTF-16 code units) of a text. */
export const cutText = (text: string) => (text.length > MAX_TEXT ? text.slice(-MAX_TEXT) : text)

export interface Buckets {
  entries: Map<string, TranscriptEntry[]>
  interim: Map<string, InterimTranscript>
  full: Map<string, TranscriptEntry[]>
}

export function emptyBuckets(): Buckets {
  return { entries: new Map([['', []]]), interim: new Map([['', { me: '', other: '' }]]), full: new Map([['', []]]) }
}

/**
 * A list with the line placed in the order things were said: after every line dated no later than it. A
 * line arrives when its utterance ends, so one side's long sentence can come after a shorter one said
 * later; lines without a date that parses go last.
 */
function inTimeOrder(list: TranscriptEntry[], entry: TranscriptEntry): TranscriptEntry[] {
  const at = Date.parse(entry.timestamp)
  let i = list.length
  if (!Number.isNaN(at)) while (i > 0 && Date.parse(list[i - 1].timestamp) > at) i--
  return [...list.slice(0, i), entry, ...list.slice(i)]
}

/** Adds one line; the shown maps are new objects, the full map is changed in place. */
export function addLine(b: Buckets, text: string, final: boolean, timestamp: string, source: 'me' | 'other', recapId: string | null): Buckets {
  const key = recapId ?? ''
  const interim = b.interim.get(key) ?? EMPTY_INTERIM
  if (!final) {
    const next = new Map(b.interim)
    next.set(key, { ...interim, [source]: cutText(text) })
    return { ...b, interim: next }
  }
  const entry: TranscriptEntry = { text: cutText(text), timestamp, source }
  const full = inTimeOrder(b.full.get(key) ?? [], entry)
  b.full.set(key, full.length > FULL_ENTRIES ? full.slice(-FULL_ENTRIES) : full)
  const shown = inTimeOrder(b.entries.get(key) ?? [], entry).slice(-SHOWN_ENTRIES)
  const entries = new Map(b.entries)
  entries.set(key, shown)
  const nextInterim = new Map(b.interim)
  nextInterim.set(key, { ...interim, [source]: '' })
  return { ...b, entries, interim: nextInterim }
}

export function restoreLines(b: Buckets, recapId: string, list: TranscriptEntry[]): Buckets {
  if (!recapId || list.length === 0) return b
  const full = list.slice(-FULL_ENTRIES)
  b.full.set(recapId, full)
  const entries = new Map(b.entries)
  entries.set(recapId, full.slice(-SHOWN_ENTRIES))
  return { ...b, entries }
}

/** Empties one recap's bucket; every other bucket keeps its lines. */
export function clearRecapLines(b: Buckets, recapId: string): Buckets {
  b.full.set(recapId, [])
  const entries = new Map(b.entries)
  entries.set(recapId, [])
  const interim = new Map(b.interim)
  interim.set(recapId, { me: '', other: '' })
  return { ...b, entries, interim }
}

/** One health update of a channel. */
export function updateHealth(
  h: RecapHealth,
  channel: 'mic' | 'system',
  kind: 'capture' | 'stream',
  state: string,
  detail: string | null,
  recoverable?: boolean,
  now = Date.now(),
): RecapHealth {
  const c = h[channel]
  const nextRecoverable = recoverable !== undefined ? recoverable : state === 'ok' ? false : c.recoverable
  return { ...h, [channel]: { ...c, [kind]: state, detail, ts: now, recoverable: nextRecoverable } }
}
