// Stopping, editing and regenerating answers, the beat of the viewed answer, and forgetting a
// conversation's live chat.
import { useCallback, useEffect, useRef } from 'react'
import { newMessageId } from '@/features/messages'
import { appEvents, subscribe } from '@/lib/appEvents'
import { sendBody, tolmarStopUrl } from './chatRequest'
import type { EngineCore } from './engineCore'
import { BEAT_INTERVAL_MS, EDIT_AFTER_STOP_MS, report, type ChatStatus } from './engineSupport'
import { beginRequest, type RunTurn } from './engineTurn'
import { regenerateBody } from './sendQueue'

export function useStop(core: EngineCore) {
  const { ctx, live, controllers, sendingRef, mark, stopping } = core
  const stop = useCallback(
    (conversationId: string) => {
      const chat = live.get(conversationId)
      if (chat?.active && chat.messages.length > 0) {
        ctx.current.store.updateMessages(chat.messages, conversationId)
        live.end(conversationId, chat.messages)
      }
      controllers.current.get(conversationId)?.abort()
      controllers.current.delete(conversationId)
      mark(conversationId, false)
      const cancels: Promise<unknown>[] = [report('chat-cancel', '/chat/cancel', { sequence_id: conversationId })]
      // also when it stopped before its request went (the turn's own end then never comes)
      report('chat-end', '/api/status/chat-end', { conversation_id: conversationId })
      const { tolmarChatUrl, orgId, accessToken } = ctx.current
      if (tolmarChatUrl && orgId && accessToken)
        cancels.push(
          fetch(tolmarStopUrl(tolmarChatUrl, orgId, conversationId), { method: 'POST', headers: { Authorization: `Bearer ${accessToken}` } }).catch((e: unknown) =>
            console.error('[WYKChat] tolmar-stop request failed:', e),
          ),
        )
      const settled = Promise.allSettled(cancels)
      stopping.current.set(conversationId, settled)
      void settled.then(() => stopping.current.get(conversationId) === settled && stopping.current.delete(conversationId))
    },
    [ctx, live, controllers, mark, stopping],
  )

  // The chat-cards window asks to stop a conversation this page may be answering.
  useEffect(
    () =>
      subscribe(
        appEvents.onStopChat((id) => {
          if (id && (controllers.current.has(id) || sendingRef.current.has(id))) stop(id)
        }),
      ),
    [stop, controllers, sendingRef],
  )
  return stop
}

/** While the viewed conversation answers: a beat at once and every 15 s; a beat the backend took is a
 *  sign of life for the health guard. */
export function useChatBeat(viewedId: string | null, viewedLoading: boolean, viewedStatus: ChatStatus) {
  const phaseRef = useRef(viewedStatus)
  useEffect(() => {
    phaseRef.current = viewedStatus
  }, [viewedStatus])
  useEffect(() => {
    if (!viewedLoading || !viewedId) return
    const beat = () =>
      void report('chat-beat', '/api/status/chat-beat', { conversation_id: viewedId, phase: phaseRef.current === 'streaming' ? 'streaming' : 'generating' }).then((res) => {
        if (res?.ok) window.dispatchEvent(new Event('wyk:chat-stream-beat'))
      })
    beat()
    const timer = setInterval(beat, BEAT_INTERVAL_MS)
    return () => clearInterval(timer)
  }, [viewedLoading, viewedId])
}

/** Sends the user message again in place of `messageId` (an edit) or before it (a regenerate). */
export function useResend(core: EngineCore, run: RunTurn, stop: (id: string) => void) {
  const { ctx, live, sendingRef, mark, controllers } = core
  return useCallback(
    (messageId: string, newText: string | undefined) => {
      const { store } = ctx.current
      const id = store.currentConversationIdRef.current
      if (!id) return
      const chat = live.get(id)
      const messages = chat?.active ? chat.messages : store.getMessages(id)
      const at = messages.findIndex((m) => m.id === messageId)
      if (at < 0) return
      // the user turn: the edited message itself, or the last one before the answer to regenerate
      let userAt = at
      while (userAt >= 0 && messages[userAt].role !== 'user') userAt--
      if (userAt < 0) return
      const original = messages[userAt]
      const wasSending = sendingRef.current.has(id)
      if (wasSending) stop(id)
      // a fresh id either way: the request's idempotency key is the user message's id
      const user = { ...original, id: newMessageId(), parts: newText === undefined ? original.parts : [{ type: 'text' as const, text: newText }] }
      const conversation = store.conversations.find((c) => c.id === id)
      const body = {
        ...sendBody({ conversationId: id, model: conversation?.model ?? ctx.current.selectedModel }),
        ...regenerateBody(id, conversation?.projectId),
        messageId: original.id,
      }
      const history = messages.slice(0, userAt)
      store.updateMessages([...history, user], id)
      mark(id, true)
      const pending = beginRequest(controllers.current, id)
      const go = () => {
        if (!pending.signal.aborted) void run(id, user, body, history)
      }
      if (wasSending) setTimeout(go, EDIT_AFTER_STOP_MS)
      else go()
    },
    [ctx, run, stop, mark, live, sendingRef, controllers],
  )
}

/** Forgets a conversation's live chat, queue and row mark (before it is deleted), or every one's. */
export function useCleanup(core: EngineCore, stop: (id: string) => void) {
  const { live, controllers, sendingRef, queue, initialised } = core
  const cleanupChat = useCallback(
    (id: string) => {
      if (controllers.current.has(id) || sendingRef.current.has(id)) stop(id)
      live.remove(id)
      queue.current.drop(id)
      initialised.current.delete(id)
    },
    [live, stop, controllers, sendingRef, queue, initialised],
  )
  const cleanupAllChats = useCallback(() => {
    for (const id of new Set([...live.ids(), ...controllers.current.keys(), ...sendingRef.current])) cleanupChat(id)
    queue.current.clear()
  }, [live, cleanupChat, controllers, sendingRef, queue])

  // A conversation about to be deleted stops answering first, so its end stores nothing for it.
  const { onBeforeDelete } = core.ctx.current.store
  useEffect(() => onBeforeDelete((id) => (id === null ? cleanupAllChats() : cleanupChat(id))), [onBeforeDelete, cleanupChat, cleanupAllChats])
  return { cleanupChat, cleanupAllChats }
}
