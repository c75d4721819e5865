// Sends the user's messages to the agent and streams the answers into their conversations. A message
// typed while its conversation answers is queued with its whole prepared send and goes after.
import { useCallback, useMemo, useSyncExternalStore } from 'react'
import type { ChatMessage } from '@/features/messages'
import { useChatBeat, useCleanup, useResend, useStop } from './engineControl'
import { useEngineCore } from './engineCore'
import { useSendMessage } from './engineSend'
import type { EngineContext } from './engineSupport'
import { useTurnRunner } from './engineTurn'

export {
  BEAT_INTERVAL_MS,
  CONTEXT_HITS,
  PROGRESS_EVENT_MS,
  contextHitsFor,
  type ChatStatus,
  type ContextRetrieval,
  type EngineContext,
  type SendOptions,
} from './engineSupport'

const NO_MESSAGES: ChatMessage[] = []

export function useChatEngine(context: EngineContext) {
  const core = useEngineCore(context)
  const { live, sending, statuses, queue, requests } = core
  const ownTexts = useMemo(() => ({ has: (text: string) => [...requests.current.values()].includes(text) }), [requests])
  const run = useTurnRunner(core)
  const sendMessage = useSendMessage(core, run)
  const stop = useStop(core)
  const resend = useResend(core, run, stop)
  const { cleanupChat, cleanupAllChats } = useCleanup(core, stop)

  const viewedId = context.store.currentConversationId
  const viewedStatus = (viewedId && statuses.get(viewedId)) || 'ready'
  useChatBeat(viewedId, !!viewedId && sending.has(viewedId), viewedStatus)

  const stopGeneration = useCallback(() => {
    const id = core.ctx.current.store.currentConversationIdRef.current
    if (id) stop(id)
  }, [core.ctx, stop])

  // stable, so that what only acts on the chat does not render again with every chunk
  const handleEditMessage = useCallback((messageId: string, text: string) => resend(messageId, text), [resend])
  const handleRegenerateResponse = useCallback((messageId: string) => resend(messageId, undefined), [resend])

  // The viewed conversation: its live chat while a request runs (refreshed at most every 50 ms), else the store.
  const liveShown = useSyncExternalStore(live.subscribe, () => live.shown(viewedId))
  // a conversation opened before the list shows it (made elsewhere) still shows its loaded messages
  const held = viewedId ? (context.store.currentMessages ?? context.store.getMessages(viewedId)) : NO_MESSAGES
  const storeMessages = context.store.currentConversation?.messages ?? (held.length > 0 ? held : NO_MESSAGES)
  const messages = viewedId && liveShown ? liveShown : storeMessages

  /** The socket came back: idle live chats go, so they are made again from the store. */
  const dropIdleChats = useCallback(() => live.dropIdle(), [live])

  return useMemo(
    () => ({
      messages,
      cleanupChat,
      cleanupAllChats,
      dropIdleChats,
      sending,
      requestIds: requests.current,
      requestTexts: ownTexts,
      status: viewedStatus,
      isLoading: (id: string | null) => !!id && sending.has(id),
      queued: (id: string) => queue.current.count(id),
      sendMessage,
      stopGeneration,
      stop,
      handleEditMessage,
      handleRegenerateResponse,
    }),
    [messages, cleanupChat, cleanupAllChats, dropIdleChats, sending, requests, ownTexts, queue, viewedStatus, sendMessage, stopGeneration, stop, handleEditMessage, handleRegenerateResponse],
  )
}
