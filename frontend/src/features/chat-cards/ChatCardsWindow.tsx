// The cards column: the recording's card while one runs, and the chats the backend runs, each with Stop,
// Open and Close; one can fill the window.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react'
import { CircleNotch } from '@phosphor-icons/react'
import { useI18n } from '@/i18n/i18n'
import { apiJson } from '@/lib/api'
import { appEvents, subscribe } from '@/lib/appEvents'
import { getDesktopAPI, hideChatCards, resizeChatCards, showMainWindow } from '@/lib/desktop'
import { cardSurface } from '@/lib/shell'
import { useSettings } from '@/lib/settings'
import { usePagePoll } from '@/lib/usePagePoll'
import {
  CAPTURE_POLL_MS,
  mergeRunning,
  openRecapSlot,
  phaseText,
  pollInterval,
  RECAP_KEY,
  recordingOfStatus,
  windowSize,
  type RecapSlot,
  type RunningEntry,
} from './cards'
import { RowButtons } from './RowButtons'

const ChatCard = lazy(() => import('./ChatCard'))
// the row buttons' tooltips (their library) load with the first row
const RowActions = lazy(() => import('./RowActions'))
// the recording's card (with the recap's queries and the notes editor) loads when a recording shows
const RecapCard = lazy(() => import('@/features/recap').then((m) => ({ default: m.RecapCard })))
const StartFailedCard = lazy(() => import('@/features/recap').then((m) => ({ default: m.StartFailedCard })))

/** The recording slot: opened by the capture status (every 500 ms while the window is shown) and by "wyk:recap-card-open", emptied by
 * "wyk:recap-card-close" and by the user; a recording the user dismissed is not opened again. */
function useRecapSlot() {
  const [slot, setSlot] = useState<RecapSlot | null>(null)
  const dismissed = useRef(new Set<string>())
  // A status asked before the last close may still say "recording": it must not bring the card back.
  const closes = useRef(0)
  const open = useCallback((recapId: string, filePath: string | null, startError: string | null = null) => {
    setSlot((s) => openRecapSlot(s, dismissed.current, recapId, filePath, startError))
  }, [])
  useEffect(() => {
    const offs = [
      subscribe(appEvents.onRecapCardOpen((p) => p && typeof p.recapId === 'string' && open(p.recapId, p.filePath ?? null, typeof p.startError === 'string' ? p.startError : null))),
      subscribe(
        appEvents.onRecapCardClose(() => {
          closes.current++
          setSlot(null)
        }),
      ),
    ]
    return () => {
      for (const off of offs) off()
    }
  }, [open])
  // a recording started while the window is hidden opens its card by the event; the status catches up on showing
  const ask = useCallback(() => {
    const asked = closes.current
    void getDesktopAPI()?.getCaptureStatus().then(
      (status) => {
        const rec = asked === closes.current ? recordingOfStatus(status) : null
        if (rec) open(rec.recapId, rec.filePath)
      },
      () => {}, // a failed poll changes nothing
    )
  }, [open])
  usePagePoll(ask, getDesktopAPI() ? CAPTURE_POLL_MS : null)
  const dismiss = useCallback(() => {
    setSlot((s) => {
      if (s) dismissed.current.add(s.recapId)
      return null
    })
  }, [])
  return { slot, dismiss }
}

export function ChatCardsWindow() {
  const { t } = useI18n()
  const [entries, setEntries] = useState<RunningEntry[]>([])
  const [expanded, setExpanded] = useState<string | null>(null)
  const { data: settings } = useSettings()
  const interval = pollInterval(navigator.userAgent, settings?.low_memory_active === true)
  const { slot, dismiss: dismissSlot } = useRecapSlot()
  // chats the user closed or opened while they still run: the next polls must not bring them back
  const closed = useRef(new Set<string>())

  const poll = useCallback(async () => {
    try {
      const answer = await apiJson<unknown>('/api/status/running')
      setEntries((known) => mergeRunning(known, answer, closed.current) ?? known)
    } catch {
      // a failed poll changes nothing
    }
  }, [])
  usePagePoll(poll, interval)

  // "wyk:recap-card-close" empties the slot; a recap expansion goes with it
  if (!slot && expanded === RECAP_KEY) setExpanded(null)

  useEffect(() => {
    const { width, height } = windowSize(entries.length, expanded, slot !== null)
    void resizeChatCards(width, height)
  }, [entries.length, expanded, slot])

  // A recording's card that closes itself (its recap done) takes the window along when no chat is listed,
  // instead of leaving an empty one.
  const hadSlot = useRef(false)
  useEffect(() => {
    if (hadSlot.current && !slot && entries.length === 0) void hideChatCards()
    hadSlot.current = slot !== null
  }, [slot, entries.length])

  // The window stays while a recording's card is shown.
  const remove = (id: string) => {
    closed.current.add(id)
    const rest = entries.filter((e) => e.id !== id)
    setEntries(rest)
    if (expanded === id) setExpanded(null)
    if (rest.length === 0 && !slot) void hideChatCards()
  }
  const dismissRecap = () => {
    dismissSlot()
    if (expanded === RECAP_KEY) setExpanded(null)
    if (entries.length === 0) void hideChatCards()
  }
  const collapseRecap = useCallback(() => setExpanded((x) => (x === RECAP_KEY ? null : x)), [])
  const recapCard = slot && (
    <Suspense fallback={<div className="h-[60px] shrink-0" />}>
      {slot.startError ? (
        <StartFailedCard error={slot.startError} onDismiss={dismissRecap} />
      ) : (
      <RecapCard
        key={slot.recapId}
        recapId={slot.recapId}
        filePath={slot.filePath}
        expanded={expanded === RECAP_KEY}
        onRequestExpand={() => setExpanded(RECAP_KEY)}
        onRequestCollapse={collapseRecap}
        onDismiss={dismissRecap}
      />
      )}
    </Suspense>
  )
  const stop = (id: string) => {
    void appEvents.emitStopChat(id)
    setEntries((list) => list.map((e) => (e.id === id ? { ...e, running: false } : e)))
  }
  const open = (id: string) => {
    void showMainWindow(id)
    remove(id)
  }
  const closeAll = () => {
    for (const e of entries) closed.current.add(e.id)
    setEntries([])
    setExpanded(null)
    dismissSlot()
    void hideChatCards()
  }

  const expandedEntry = expanded ? entries.find((e) => e.id === expanded) : undefined
  if (expandedEntry) {
    return (
      <div className={`h-full w-full overflow-hidden rounded-xl border text-foreground ${cardSurface()}`}>
        <Suspense fallback={null}>
          <ChatCard
            conversationId={expandedEntry.id}
            entry={expandedEntry}
            onCollapse={() => setExpanded(null)}
            onOpen={() => open(expandedEntry.id)}
            onDismiss={() => remove(expandedEntry.id)}
            onStop={() => stop(expandedEntry.id)}
          />
        </Suspense>
      </div>
    )
  }
  if (slot && expanded === RECAP_KEY) return <div className="h-full w-full text-foreground">{recapCard}</div>
  if (entries.length === 0 && !slot) {
    return (
      <div className={`flex h-full w-full items-center justify-center rounded-xl border text-sm text-muted-foreground ${cardSurface()}`}>
        {t('chatCards.noRunning')}
      </div>
    )
  }
  return (
    <div className="flex h-full w-full flex-col gap-2 p-2 text-foreground" data-testid="chat-cards">
      {recapCard}
      {entries.map((e) => (
        <div
          key={e.id}
          data-testid="chat-card-row"
          data-conversation={e.id}
          role="button"
          tabIndex={0}
          className={`group flex h-[60px] shrink-0 cursor-pointer items-center gap-3 rounded-xl border px-3 shadow-sm ${cardSurface()}`}
          onClick={() => setExpanded((x) => (x === e.id ? null : e.id))}
          onKeyDown={(k) => k.key === 'Enter' && setExpanded((x) => (x === e.id ? null : e.id))}
        >
          {e.running ? <CircleNotch className="size-4 shrink-0 animate-spin text-primary" /> : <span className="size-2 shrink-0 rounded-full bg-muted-foreground/50" />}
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-medium">{e.title || t('chatCards.chat')}</div>
            <div className="truncate text-xs text-muted-foreground" data-testid="chat-card-phase">
              {phaseText(e, t)}
            </div>
          </div>
          <div className="flex shrink-0 items-center gap-1 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
            {e.running && (
              <button type="button" className="rounded-md px-2 py-1 text-xs hover:bg-muted" onClick={(ev) => (ev.stopPropagation(), stop(e.id))}>
                {t('chatCards.stop')}
              </button>
            )}
            <Suspense fallback={<RowButtons onOpen={() => open(e.id)} onClose={() => remove(e.id)} />}>
              <RowActions onOpen={() => open(e.id)} onClose={() => remove(e.id)} />
            </Suspense>
          </div>
        </div>
      ))}
      {entries.length > 1 && (
        <button type="button" className={`self-end rounded-md border px-2 py-0.5 text-xs ${cardSurface()}`} onClick={closeAll}>
          {t('chatCards.closeAll')}
        </button>
      )}
    </div>
  )
}
