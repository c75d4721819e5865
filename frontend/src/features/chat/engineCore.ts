// The state the chat engine's pieces share: the latest inputs, the sending set, each conversation's
// status, the running requests, the queue, the rows made and the live chats.
import { useQueryClient, type QueryClient } from '@tanstack/react-query'
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react'
import { useI18n } from '@/i18n/i18n'
import { afterPaint } from '@/lib/afterPaint'
import { appEvents } from '@/lib/appEvents'
import { useWorkspaceId } from '@/lib/workspace'
import { LiveChats } from './liveChats'
import { Pacer } from './pacer'
import { SendQueue } from './sendQueue'
import { PROGRESS_EVENT_MS, type ChatStatus, type EngineContext } from './engineSupport'

/** How long a first message waits for its screen's frame where none comes (a hidden window paints none). */
const SCREEN_FRAME_WAIT_MS = 100
/** After that frame, the time the web view takes to finish drawing a new screen (about 10-30 ms here). */
const SCREEN_SETTLE_MS = 30

export interface EngineCore {
  ctx: RefObject<EngineContext>
  t: ReturnType<typeof useI18n>['t']
  client: QueryClient
  workspaceId: string
  sending: ReadonlySet<string>
  sendingRef: RefObject<Set<string>>
  mark: (id: string, on: boolean) => void
  statuses: ReadonlyMap<string, ChatStatus>
  setStatus: (id: string, status: ChatStatus) => void
  /** The user messages whose requests run now, id to text (sequences that echo them are the page's own:
   *  known by the request id, or without one by the text). */
  requests: RefObject<Map<string, string>>
  controllers: RefObject<Map<string, AbortController>>
  queue: RefObject<SendQueue>
  initialised: RefObject<Map<string, Promise<void>>>
  live: LiveChats
  /** The viewed answer's progress, for the chat cards and the other windows. */
  progress: Pacer
  /** A stop's cancel requests per conversation, until they are answered: the conversation's next request
   *  waits for them, so a late cancel never stops the answer that follows. */
  stopping: RefObject<Map<string, Promise<unknown>>>
  /** Settles once the page has drawn this conversation (or moved on to another): a first message's answer
   *  then begins after its screen, not in the middle of it. */
  drawn: (id: string) => Promise<void>
}

export function useEngineCore(context: EngineContext): EngineCore {
  const { t } = useI18n()
  const ctx = useRef(context)
  const awaitingScreen = useRef(new Map<string, () => void>())
  useEffect(() => {
    ctx.current = context
    const { currentConversationId, currentConversationIdRef } = context.store
    for (const [id, go] of awaitingScreen.current)
      if (currentConversationId === id || currentConversationIdRef.current !== id) {
        awaitingScreen.current.delete(id)
        go()
      }
  })
  // settled a moment after the screen's first frame: drawing the new screen and rendering what follows (the
  // question, then the answer) are then not one long task
  const drawn = useCallback(
    (id: string) => new Promise<void>((go) => awaitingScreen.current.set(id, () => afterPaint(() => setTimeout(go, SCREEN_SETTLE_MS), SCREEN_FRAME_WAIT_MS))),
    [],
  )
  const client = useQueryClient()
  const workspaceId = useWorkspaceId() ?? ''
  const [sending, setSending] = useState<ReadonlySet<string>>(() => new Set())
  const sendingRef = useRef(new Set<string>())
  const [statuses, setStatuses] = useState<ReadonlyMap<string, ChatStatus>>(() => new Map())
  const requests = useRef(new Map<string, string>())
  const setStatus = useCallback((id: string, status: ChatStatus) => setStatuses((m) => (m.get(id) === status ? m : new Map(m).set(id, status))), [])
  const controllers = useRef(new Map<string, AbortController>())
  const queue = useRef(new SendQueue())
  const initialised = useRef(new Map<string, Promise<void>>())
  const stopping = useRef(new Map<string, Promise<unknown>>())
  const [live] = useState(() => new LiveChats((id) => sendingRef.current.has(id)))
  const [progress] = useState(() => new Pacer(PROGRESS_EVENT_MS, () => void appEvents.emitConversationsUpdated(ctx.current.store.currentConversationIdRef.current)))
  useEffect(() => () => progress.cancel(), [progress])

  const mark = useCallback((id: string, on: boolean) => {
    const next = new Set(sendingRef.current)
    if (on) next.add(id)
    else next.delete(id)
    sendingRef.current = next
    setSending(next)
  }, [])

  return { ctx, t, client, workspaceId, sending, sendingRef, mark, statuses, setStatus, requests, controllers, queue, initialised, live, progress, stopping, drawn }
}
