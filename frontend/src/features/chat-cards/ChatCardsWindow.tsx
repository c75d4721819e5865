// The cards column: the chats the backend runs, each with Stop, Open and Close; one can fill the window.
import { lazy, Suspense, useCallback, useEffect, useState } from 'react'
import { ArrowSquareOut, CircleNotch, X } from '@phosphor-icons/react'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { apiJson } from '@/lib/api'
import { appEvents } from '@/lib/appEvents'
import { hideChatCards, resizeChatCards, showMainWindow } from '@/lib/desktop'
import { useSettings } from '@/lib/settings'
import { mergeRunning, pollInterval, windowSize, type RunningEntry } from './cards'
import { usePagePoll } from './usePagePoll'

const ChatCard = lazy(() => import('./ChatCard'))

const isWindows = () => navigator.userAgent.includes('Windows')
const panel = () => (isWindows() ? 'bg-background' : 'bg-background/85 backdrop-blur-xl')

export function ChatCardsWindow() {
  const [entries, setEntries] = useState<RunningEntry[]>([])
  const [expanded, setExpanded] = useState<string | null>(null)
  const { data: settings } = useSettings()
  const interval = pollInterval(navigator.userAgent, settings?.low_memory_active === true)

  const poll = useCallback(async () => {
    try {
      const answer = await apiJson<unknown>('/api/status/running')
      setEntries((known) => mergeRunning(known, answer) ?? known)
    } catch {
      // a failed poll changes nothing
    }
  }, [])
  usePagePoll(poll, interval)

  useEffect(() => {
    const { width, height } = windowSize(entries.length, expanded, false)
    void resizeChatCards(width, height)
  }, [entries.length, expanded])

  const remove = (id: string) => {
    const rest = entries.filter((e) => e.id !== id)
    setEntries(rest)
    if (expanded === id) setExpanded(null)
    if (rest.length === 0) void hideChatCards()
  }
  const stop = (id: string) => {
    void appEvents.emitStopChat(id)
    setEntries((list) => list.map((e) => (e.id === id ? { ...e, running: false } : e)))
  }
  const open = (id: string) => {
    void showMainWindow(id)
    remove(id)
  }
  const closeAll = () => {
    setEntries([])
    setExpanded(null)
    void hideChatCards()
  }

  const expandedEntry = expanded ? entries.find((e) => e.id === expanded) : undefined
  if (expandedEntry) {
    return (
      <div className={`h-full w-full overflow-hidden rounded-xl border text-foreground ${panel()}`}>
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
  if (entries.length === 0) {
    return (
      <div className={`flex h-full w-full items-center justify-center rounded-xl border text-sm text-muted-foreground ${panel()}`}>
        No running chats
      </div>
    )
  }
  return (
    <div className="flex h-full w-full flex-col gap-2 p-2 text-foreground" data-testid="chat-cards">
      {entries.map((e) => (
        <div
          key={e.id}
          data-testid="chat-card-row"
          data-conversation={e.id}
          role="button"
          tabIndex={0}
          className={`group flex h-[60px] shrink-0 cursor-pointer items-center gap-3 rounded-xl border px-3 shadow-sm ${panel()}`}
          onClick={() => setExpanded((x) => (x === e.id ? null : e.id))}
          onKeyDown={(k) => k.key === 'Enter' && setExpanded((x) => (x === e.id ? null : e.id))}
        >
          {e.running ? <CircleNotch className="size-4 shrink-0 animate-spin text-primary" /> : <span className="size-2 shrink-0 rounded-full bg-muted-foreground/50" />}
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-medium">{e.title || 'Chat'}</div>
            <div className="truncate text-xs text-muted-foreground" data-testid="chat-card-phase">
              {e.running ? e.phase || 'running' : 'finished'}
            </div>
          </div>
          <div className="flex shrink-0 items-center gap-1 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
            {e.running && (
              <button type="button" className="rounded-md px-2 py-1 text-xs hover:bg-muted" onClick={(ev) => (ev.stopPropagation(), stop(e.id))}>
                Stop
              </button>
            )}
            <Tooltip>
              <TooltipTrigger asChild>
                <button type="button" aria-label="Open" className="rounded-md p-1 hover:bg-muted" onClick={(ev) => (ev.stopPropagation(), open(e.id))}>
                  <ArrowSquareOut className="size-3.5" />
                </button>
              </TooltipTrigger>
              <TooltipContent>Open in WYK</TooltipContent>
            </Tooltip>
            <Tooltip>
              <TooltipTrigger asChild>
                <button type="button" aria-label="Close" className="rounded-md p-1 hover:bg-muted" onClick={(ev) => (ev.stopPropagation(), remove(e.id))}>
                  <X className="size-3.5" />
                </button>
              </TooltipTrigger>
              <TooltipContent>Close</TooltipContent>
            </Tooltip>
          </div>
        </div>
      ))}
      {entries.length > 1 && (
        <button type="button" className={`self-end rounded-md border px-2 py-0.5 text-xs ${panel()}`} onClick={closeAll}>
          Close all
        </button>
      )}
    </div>
  )
}
