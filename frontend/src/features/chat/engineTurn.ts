// One turn of the chat engine: the user message goes, its answer streams into the live chat and, when
// it ends, into the conversation; a message queued meanwhile goes next.
import { startTransition, useCallback } from 'react'
import { toast } from 'sonner'
import { makeTextMessage, newMessageId, type ChatMessage } from '@/features/messages'
import { backendBaseUrl } from '@/lib/api'
import { appEvents } from '@/lib/appEvents'
import { chatEndpoint, chatRequestBody, fetchWithRetry, isConnectionFailure, toolPacing, type SendBody } from './chatRequest'
import { conversationKeys } from './api'
import { LOCAL_WRITE_GRACE_MS } from './conversationStore'
import type { EngineCore } from './engineCore'
import { chunksOf, report } from './engineSupport'
import { answerSummary, notifyAnswer } from './notify'
import { AnswerBuilder, UNKNOWN_STREAM_ERROR, type StreamChunk } from './uiStream'

export const textOf = (m: ChatMessage) =>
  m.parts
    .filter((p): p is { type: 'text'; text: string } => p.type === 'text')
    .map((p) => p.text)
    .join('\n')

export type RunTurn = (conversationId: string, user: ChatMessage, body: SendBody, history: ChatMessage[]) => Promise<void>

/** The request of a conversation, made when its send begins: a stop while the send is still prepared
 *  (context retrieval, row creation, the wait after stopping an edited answer) aborts it before it goes. */
export function beginRequest(controllers: Map<string, AbortController>, conversationId: string): AbortController {
  const controller = new AbortController()
  controllers.set(conversationId, controller)
  return controller
}

/** The answer as far as it came, followed by the failure as the user is told it. */
export function failedAnswer(message: ChatMessage, failure: string): ChatMessage {
  const parts = message.parts.filter((p) => p.type !== 'text' || p.text !== '')
  return { ...message, parts: [...parts, { type: 'text', text: `⚠️ ${failure}` }] }
}

/** The answer's chunks, tool calls paced. */
function pacedChunks(body: ReadableStream<Uint8Array>) {
  const source = chunksOf(body)
  return new ReadableStream<StreamChunk>({
    async pull(c) {
      const { done, value } = await source.next()
      if (done) c.close()
      else c.enqueue(value)
    },
  })
    .pipeThrough(toolPacing())
    .getReader()
}

export function useTurnRunner(core: EngineCore): RunTurn {
  const { ctx, t, client, workspaceId, mark, setStatus, requests, controllers, queue, live, progress, stopping } = core

  /** Sends one user message and streams its answer into the conversation. */
  const run: RunTurn = useCallback(
    async (conversationId, user, body, history) => {
      const { store, selectedModel, orgId, accessToken, settings, tolmarChatUrl } = ctx.current
      const answer = new AnswerBuilder(newMessageId())
      // the store gets the user's message now and the answer when it ends; the view follows the live chat
      store.updateMessages([...history, user], conversationId)
      const viewed = () => ctx.current.store.currentConversationIdRef.current === conversationId
      live.begin(conversationId, [...history, user, answer.message()])
      if (viewed()) progress.poke()
      const write = () => {
        live.update(conversationId, [...history, user, answer.message()])
        if (viewed()) progress.poke()
      }
      mark(conversationId, true)
      setStatus(conversationId, 'submitted')
      requests.current.set(user.id, textOf(user).trim())
      let failed: string | null = null
      const controller = controllers.current.get(conversationId) ?? new AbortController()
      controllers.current.set(conversationId, controller)
      try {
        // an edit or regenerate names the stored message it replaces; a plain send adds to the stored history
        const request = { ...chatRequestBody({ lastUserText: textOf(user), body, selectedModel, settings }), ...(body.messageId ? { messageId: body.messageId } : {}) }
        // a stop's cancels reach the backend before this answer begins there
        await stopping.current.get(conversationId)
        const res = await fetchWithRetry(
          fetch,
          chatEndpoint(backendBaseUrl(), tolmarChatUrl, orgId),
          {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken ?? ''}` },
            body: JSON.stringify(request),
            signal: controller.signal,
          },
          user.id,
        )
        if (!res.ok || !res.body) throw new Error(await res.text())
        const paced = pacedChunks(res.body)
        let streaming = false
        for (;;) {
          const { done, value: chunk } = await paced.read()
          if (done) break
          // once: a state update per chunk would render the chat's runtime once per chunk
          if (!streaming) startTransition(() => setStatus(conversationId, 'streaming'))
          streaming = true
          answer.apply(chunk)
          if (chunk.type === 'data-project-link') store.linkProject((chunk.data as { projectId: string }).projectId, conversationId)
          write()
        }
        if (answer.error) throw new Error(answer.error)
      } catch (e) {
        if (!controller.signal.aborted) {
          const message = e instanceof Error ? e.message : String(e)
          console.error('[WYKChat] Error:', e)
          report('client-error', '/api/client-error', { source: 'chat', error: message, conversation_id: conversationId })
          failed = isConnectionFailure(message) ? t('engine.connectionLost') : message === UNKNOWN_STREAM_ERROR ? t('engine.failedUnknown') : t('engine.failed', { error: message })
          toast.error(failed)
        }
      } finally {
        if (controllers.current.get(conversationId) === controller) controllers.current.delete(conversationId)
        requests.current.delete(user.id)
        // a failed answer says so in the conversation; the question above it offers the restart
        const final = [...history, user, failed === null ? answer.message() : failedAnswer(answer.message(), failed)]
        store.updateMessages(final, conversationId)
        live.end(conversationId, final)
        // the end sends its own event below
        if (viewed()) progress.cancel()
        // The finished answer renders first; what only follows from the end (the composer's send button,
        // the action bars, the lists that show what is sending) renders after it, in slices.
        startTransition(() => {
          mark(conversationId, false)
          setStatus(conversationId, failed !== null ? 'error' : 'ready')
        })
        // a stop reported the end already
        if (!controller.signal.aborted) report('chat-end', '/api/status/chat-end', { conversation_id: conversationId })
        // The rest goes in a task of its own, so the finished answer is drawn first: telling the other
        // windows and the lists (whose refresh re-renders the history), and the notification.
        setTimeout(() => {
          void appEvents.emitConversationsUpdated(conversationId)
          void client.invalidateQueries({ queryKey: conversationKeys.all(workspaceId) })
          void notifyAnswer(answerSummary(answer.message(), t))
        }, 0)
        // Sent before the conversation's stored history had loaded: the page holds only this turn, so once
        // its own write no longer shields it, the stored conversation (history and turn) is read again.
        if (history.length === 0 && (store.conversations.find((c) => c.id === conversationId)?.messageCount ?? 0) > 0)
          setTimeout(() => void client.invalidateQueries({ queryKey: conversationKeys.detail(workspaceId, conversationId) }), LOCAL_WRITE_GRACE_MS + 100)
        const next = queue.current.take(conversationId)
        if (next) {
          // sending again at once, so a message typed now queues behind this one
          mark(conversationId, true)
          const pending = beginRequest(controllers.current, conversationId)
          void (next.prepared ?? Promise.resolve()).then(() => {
            if (pending.signal.aborted) return
            void run(conversationId, makeTextMessage('user', next.text, next.metadata), next.body, store.getMessages(conversationId).filter((m) => m.parts.length > 0))
          })
        }
      }
    },
    [ctx, mark, t, setStatus, requests, controllers, queue, client, workspaceId, live, progress, stopping],
  )
  return run
}
