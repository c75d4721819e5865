// Live highlights: the loop that sends the live transcript with the held highlights and applies the
// backend's differences, the five-minute buckets, and the timeline that shows them.
import { ArrowsClockwise, Check, Lightbulb, Plus, Waveform } from '@phosphor-icons/react'
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { Spinner } from '@/components/ui/spinner'
import { useRecapTranscription } from '@/features/media'
import { useI18n, type I18nValue } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { recapApi, type HighlightGroup, type HighlightItem, type LiveHighlights } from './api'
import { getRecapLanguage, loadRecapAutosave, saveRecapAutosave } from './autosave'

export const FIRST_CHECK_MS = 500
export const CHECK_EVERY_MS = 5000
export const DUE_AFTER_MS = 60_000
export const DUE_AFTER_LINES = 10
export const BUCKET_MS = 300_000

export interface HighlightState {
  items: Map<string, HighlightItem>
  groups: Map<string, HighlightGroup>
}

/** The topic stored for an item whose group is unknown; shown through the dictionaries. */
export const FALLBACK_TOPIC = 'General'

export const emptyHighlights = (): HighlightState => ({ items: new Map(), groups: new Map() })

export function mergeHighlights(state: HighlightState, answer: LiveHighlights): HighlightState {
  const { new_items, new_groups, refined_items, merged_groups } = answer
  if (!new_items.length && !new_groups.length && !refined_items.length && !merged_groups.length) return state
  const items = new Map(state.items)
  const groups = new Map(state.groups)
  for (const m of merged_groups) {
    const earliest = m.group_ids_to_merge
      .map((g) => groups.get(g)?.created_at)
      .filter((c): c is string => !!c)
      .sort((a, b) => Date.parse(a) - Date.parse(b))[0]
    const created = groups.get(m.new_group_id)?.created_at ?? earliest ?? new Date().toISOString()
    for (const [id, item] of items) if (m.group_ids_to_merge.includes(item.group_id)) items.set(id, { ...item, group_id: m.new_group_id })
    for (const g of m.group_ids_to_merge) if (g !== m.new_group_id) groups.delete(g)
    groups.set(m.new_group_id, { id: m.new_group_id, topic: m.new_topic, created_at: created })
  }
  for (const r of refined_items) {
    const item = items.get(r.id_to_replace)
    if (item) items.set(item.id, { ...item, text: r.new_text, importance: r.new_importance ?? item.importance })
  }
  for (const g of new_groups) if (!groups.has(g.id)) groups.set(g.id, g)
  for (const item of new_items) {
    if (items.has(item.id)) continue
    items.set(item.id, item)
    if (!groups.has(item.group_id)) groups.set(item.group_id, { id: item.group_id, topic: FALLBACK_TOPIC, created_at: item.created_at })
  }
  return { items, groups }
}

export interface HighlightBucket {
  startMs: number
  isCurrent: boolean
  items: HighlightItem[]
}

export function bucketHighlights(items: HighlightItem[], now: number): HighlightBucket[] {
  const byStart = new Map<number, HighlightItem[]>()
  const sorted = items.filter((i) => !Number.isNaN(Date.parse(i.created_at))).sort((a, b) => Date.parse(a.created_at) - Date.parse(b.created_at))
  for (const i of sorted) {
    const start = Math.floor(Date.parse(i.created_at) / BUCKET_MS) * BUCKET_MS
    byStart.set(start, [...(byStart.get(start) ?? []), i])
  }
  const buckets = [...byStart.entries()]
    .sort((a, b) => b[0] - a[0])
    .map(([startMs, list]) => ({ startMs, isCurrent: false, items: list.reverse() }))
  if (buckets[0] && buckets[0].startMs === Math.floor(now / BUCKET_MS) * BUCKET_MS) buckets[0].isCurrent = true
  return buckets
}

const hhmm = (ms: number) => {
  const d = new Date(ms)
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`
}

/** Whether the bucket starting at `startMs` is the five-minute window that holds `now`. */
export const isCurrentBucket = (startMs: number, now: number) => startMs === Math.floor(now / BUCKET_MS) * BUCKET_MS

export const bucketLabel = (b: HighlightBucket, t: I18nValue['t'], now?: number) => {
  const current = now === undefined ? b.isCurrent : isCurrentBucket(b.startMs, now)
  return `${hhmm(b.startMs)} — ${current ? t('recap.timeline.now') : hhmm(b.startMs + BUCKET_MS)}`
}

export function relativeTime(ms: number, now: number, t: I18nValue['t']): string {
  const elapsed = Math.max(0, now - ms)
  if (elapsed < 5000) return t('recap.timeline.justNow')
  if (elapsed < 60_000) return t('recap.timeline.secondsAgo', { count: Math.floor(elapsed / 1000) })
  if (elapsed < 3_600_000) return t('recap.timeline.minutesAgo', { count: Math.floor(elapsed / 60_000) })
  return t('recap.timeline.hoursAgo', { count: Math.floor(elapsed / 3_600_000) })
}

/** The time now, moved on every `everyMs`. */
function useNow(everyMs: number): number {
  const [now, setNow] = useState(() => Date.now())
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), everyMs)
    return () => window.clearInterval(timer)
  }, [everyMs])
  return now
}

/** Whether a scheduled check should ask now. */
export function highlightsDue(lines: number, lastAt: number, lastLines: number, now: number): boolean {
  if (lines === 0) return false
  return lastAt === 0 || now - lastAt >= DUE_AFTER_MS || lines - lastLines >= DUE_AFTER_LINES
}

function load(id: string): HighlightState {
  const saved = loadRecapAutosave(id)
  const state = emptyHighlights()
  for (const i of saved?.highlights.items ?? []) state.items.set(i.id, i)
  for (const g of saved?.highlights.groups ?? []) state.groups.set(g.id, g)
  return state
}

export interface LiveHighlightsResult {
  highlights: HighlightItem[]
  groupsById: Map<string, HighlightGroup>
  buckets: HighlightBucket[]
  isRefreshing: boolean
  lastUpdatedAt: number | null
  refresh: () => void
  active: boolean
  paused: boolean
}

export function useLiveHighlights(recapId: string, { active, paused }: { active: boolean; paused: boolean }): LiveHighlightsResult {
  const { fullHistoryRef } = useRecapTranscription(recapId)
  const [state, setState] = useState<HighlightState>(() => load(recapId))
  const [isRefreshing, setRefreshing] = useState(false)
  const [lastUpdatedAt, setLastUpdatedAt] = useState<number | null>(null)
  const lastAt = useRef(0)
  const lastLines = useRef(0)
  const inFlight = useRef<AbortController | null>(null)
  const stateRef = useRef(state)
  stateRef.current = state

  const [shownId, setShownId] = useState(recapId)
  if (shownId !== recapId) {
    setShownId(recapId)
    setState(load(recapId))
    setLastUpdatedAt(null)
    setRefreshing(false)
  }
  useEffect(() => {
    lastAt.current = 0
    lastLines.current = 0
    return () => inFlight.current?.abort()
  }, [recapId])

  useEffect(() => {
    if (state.items.size === 0 && state.groups.size === 0) return
    saveRecapAutosave(recapId, { highlights: { items: [...state.items.values()], groups: [...state.groups.values()] } })
  }, [state, recapId])

  const ask = useCallback(() => {
    if (!recapId) return console.debug('[live-highlights] skip: no recapId')
    const history = fullHistoryRef.current
    if (history.length === 0) return console.debug('[live-highlights] skip: empty transcript bucket', recapId)
    inFlight.current?.abort()
    const controller = new AbortController()
    inFlight.current = controller
    const held = stateRef.current
    setRefreshing(true)
    lastAt.current = Date.now()
    lastLines.current = history.length
    console.debug('[live-highlights] fetch', { recapId, lines: history.length, existingItems: held.items.size, existingGroups: held.groups.size })
    recapApi
      .refreshLiveHighlights({
        recapId,
        transcript: history,
        existingItems: [...held.items.values()],
        existingGroups: [...held.groups.values()],
        language: getRecapLanguage(recapId),
        signal: controller.signal,
      })
      .then(
        (answer) => {
          if (controller.signal.aborted) return
          console.debug('[live-highlights] patch', {
            new: answer.new_items.length,
            refined: answer.refined_items.length,
            merged: answer.merged_groups.length,
            newGroups: answer.new_groups.length,
          })
          setState((s) => mergeHighlights(s, answer))
          setLastUpdatedAt(Date.now())
        },
        (err: unknown) => {
          if (controller.signal.aborted || (err instanceof DOMException && err.name === 'AbortError')) return
          console.warn('live highlights fetch failed', err)
        },
      )
      .finally(() => {
        if (inFlight.current === controller) {
          inFlight.current = null
          setRefreshing(false)
        }
      })
  }, [recapId, fullHistoryRef])

  useEffect(() => {
    if (!active || paused) return
    const check = () => {
      if (highlightsDue(fullHistoryRef.current.length, lastAt.current, lastLines.current, Date.now())) ask()
    }
    let interval: number | undefined
    const first = window.setTimeout(() => {
      check()
      interval = window.setInterval(check, CHECK_EVERY_MS)
    }, FIRST_CHECK_MS)
    return () => {
      window.clearTimeout(first)
      window.clearInterval(interval)
    }
  }, [active, paused, ask, fullHistoryRef])

  const highlights = useMemo(() => [...state.items.values()].sort((a, b) => Date.parse(a.created_at) - Date.parse(b.created_at)), [state])
  const buckets = useMemo(() => bucketHighlights(highlights, Date.now()), [highlights])
  return { highlights, groupsById: state.groups, buckets, isRefreshing, lastUpdatedAt, refresh: ask, active, paused }
}

function UpdatedAgo({ ms }: { ms: number }) {
  const now = useNow(15_000)
  const { t } = useI18n()
  if (!Number.isFinite(ms)) return null
  return <>{t('recap.timeline.updated', { time: relativeTime(ms, now, t) })}</>
}

export interface HighlightsTimelineProps {
  data: LiveHighlightsResult
  addedIds: Set<string>
  onAddToNotes?: (item: HighlightItem) => void
  /** The meeting is over: the empty timeline says so instead of asking to record. */
  finished?: boolean
}

export function HighlightsTimeline({ data, addedIds, onAddToNotes, finished = false }: HighlightsTimelineProps) {
  const { buckets, groupsById, isRefreshing, lastUpdatedAt, refresh, active, paused } = data
  const { t } = useI18n()
  // the newest window's "— now" ends when the clock leaves it, new items or not
  const now = useNow(15_000)
  return (
    <div className="flex w-[26rem] max-w-[90vw] flex-col" data-testid="highlights-timeline">
      <div className="flex items-center gap-2 border-b px-4 py-2 text-sm">
        <span className="font-semibold">{t('recap.timeline.title')}</span>
        {lastUpdatedAt !== null && (
          <span className="text-xs text-muted-foreground">
            <UpdatedAgo ms={lastUpdatedAt} />
          </span>
        )}
        <button
          type="button"
          aria-label={t('recap.timeline.refresh')}
          disabled={isRefreshing}
          onClick={refresh}
          className="ml-auto flex size-7 items-center justify-center rounded-full border hover:bg-muted disabled:opacity-50"
        >
          <ArrowsClockwise className={cn(isRefreshing && 'animate-spin')} />
        </button>
      </div>
      <div className="max-h-[60vh] overflow-y-auto px-4 py-3">
        {buckets.length === 0 ? (
          isRefreshing ? (
            <div className="flex justify-center py-6">
              <Spinner size="sm" />
            </div>
          ) : (
            <div className="flex flex-col items-center gap-2 py-6 text-center text-sm text-muted-foreground">
              <Waveform className="size-6" />
              {active && paused
                ? t('recap.timeline.paused')
                : active
                  ? t('recap.timeline.listening')
                  : finished
                    ? t('recap.timeline.finished')
                    : t('recap.timeline.idle')}
            </div>
          )
        ) : (
          buckets.map((b) => (
            <div key={b.startMs} className="mb-4">
              <div className="mb-2 flex items-center gap-2 text-[11px] uppercase text-muted-foreground">
                {bucketLabel(b, t, now)}
                <span className="h-px flex-1 bg-border" />
              </div>
              {b.items.map((item) => {
                const added = addedIds.has(item.id)
                const group = groupsById.get(item.group_id)
                const at = Date.parse(item.created_at)
                return (
                  <div key={item.id} className="group mb-2 flex items-start gap-2" data-testid="highlight-item">
                    {item.kind === 'suggestion' ? (
                      <Lightbulb weight="fill" className="mt-1 text-amber-500" />
                    ) : (
                      <span
                        className={cn(
                          'mt-2 size-1.5 shrink-0 rounded-full',
                          item.importance === 'high' ? 'bg-foreground' : item.importance === 'low' ? 'bg-muted-foreground/40' : 'bg-muted-foreground',
                        )}
                      />
                    )}
                    <div className="min-w-0 flex-1">
                      <div
                        className={cn(
                          item.kind === 'suggestion'
                            ? 'text-sm opacity-80'
                            : item.importance === 'high'
                              ? 'text-base font-medium'
                              : item.importance === 'low'
                                ? 'text-sm opacity-70'
                                : 'text-base',
                        )}
                      >
                        {item.text}
                      </div>
                      {group && (
                        <div className="text-[11px] uppercase text-muted-foreground">
                          {group.topic === FALLBACK_TOPIC ? t('recap.timeline.generalTopic') : group.topic}
                        </div>
                      )}
                    </div>
                    {onAddToNotes && (
                      <button
                        type="button"
                        aria-label={added ? t('recap.timeline.addedToNotes') : t('recap.timeline.addToNotes')}
                        title={added ? t('recap.timeline.addedToNotes') : t('recap.timeline.addToNotes')}
                        onClick={() => onAddToNotes(item)}
                        className={cn('flex size-6 items-center justify-center rounded-full border', added ? 'opacity-100' : 'opacity-0 group-hover:opacity-100 focus:opacity-100')}
                      >
                        {added ? <Check /> : <Plus />}
                      </button>
                    )}
                    {!Number.isNaN(at) && <span className="text-xs tabular-nums text-muted-foreground">{hhmm(at)}</span>}
                  </div>
                )
              })}
            </div>
          ))
        )}
      </div>
    </div>
  )
}
