// Sends the user's messages to the agent and streams the answers into their conversations. A message
// typed while its conversation answers is queued with its whole prepared send and goes after.
import { useQueryClient } from '@tanstack/react-query'
import { startTransition, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react'
import { toast } from 'sonner'
import { makeTextMessage, newMessageId, type ChatMessage, type MessageImage, type MessageMetadata } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { backendBaseUrl } from '@/lib/api'
import { appEvents, subscribe } from '@/lib/appEvents'
import { useWorkspaceId } from '@/lib/workspace'
import {
  beginTitle,
  chatEndpoint,
  chatRequestBody,
  fetchWithRetry,
  isConnectionFailure,
  sendBody,
  toolPacing,
  type ContextHit,
  type FileAttachment,
  type SendBody,
} from './chatRequest'
import { conversationKeys, createConversation } from './api'
import type { ConversationStore } from './conversationStore'
import { NEW_CONVERSATION_TITLE } from './conversations'
import { LiveChats } from './liveChats'
import { Pacer } from './pacer'
import { answerSummary, notifyAnswer } from './notify'
import { regenerateBody, SendQueue } from './sendQueue'
import { AnswerBuilder, SseParser, type StreamChunk } from './uiStream'

const textOf = (m: ChatMessage) =>
  m.parts
    .filter((p): p is { type: 'text'; text: string } => p.type === 'text')
    .map((p) => p.text)
    .join('\n')

/** Reports to the backend's status side channel; failures are only logged. */
function report(name: string, path: string, body: object): Promise<Response | undefined> {
  return fetch(`${backendBaseUrl()}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).catch((e: unknown) => {
    console.error(`[WYKChat] ${name} request failed:`, e)
    return undefined
  })
}

export const BEAT_INTERVAL_MS = 15_000
/** While the viewed answer streams, the other windows hear of it at most this often. */
export const PROGRESS_EVENT_MS = 250
/** An edit of a sending conversation waits this long after stopping it. */
const EDIT_AFTER_STOP_MS = 150

export type ChatStatus = 'ready' | 'submitted' | 'streaming' | 'error'

async function* chunksOf(body: ReadableStream<Uint8Array>): AsyncGenerator<StreamChunk> {
  const parser = new SseParser()
  const decoder = new TextDecoder()
  const reader = body.getReader()
  for (;;) {
    const { done, value } = await reader.read()
    if (done) return
    yield* parser.push(decoder.decode(value, { stream: true }))
  }
}

export interface SendOptions {
  images?: MessageImage[]
  files?: FileAttachment[]
  audioUrl?: string
  hidden?: boolean
  conversationId?: string
  extra?: Record<string, unknown>
  contextHits?: ContextHit[]
}

/** The knowledge side the engine asks before a message goes: attached contexts (as cached) and retrieval. */
export interface ContextRetrieval {
  /** The contexts attached to a conversation as the query cache holds them, without fetching. */
  attached: (conversationId: string) => unknown[] | undefined
  retrieve: (conversationId: string, query: string, topK: number) => Promise<{ hits?: ContextHit[] } | undefined>
}

export const CONTEXT_HITS = 8
const NO_MESSAGES: ChatMessage[] = []

/** Hits of the conversation's attached contexts for a text; none when nothing is attached or retrieval fails
 *  (then `onFailed` runs, so the user learns the contexts were left out). */
export async function contextHitsFor(
  contexts: ContextRetrieval | undefined,
  conversationId: string,
  text: string,
  onFailed?: () => void,
): Promise<ContextHit[] | undefined> {
  if (!contexts || !text) return undefined
  const attached = contexts.attached(conversationId)
  if (!Array.isArray(attached) || attached.length === 0) return undefined
  try {
    const hits = (await contexts.retrieve(conversationId, text, CONTEXT_HITS))?.hits
    return Array.isArray(hits) && hits.length > 0 ? hits : undefined
  } catch (e) {
    console.error('[WYKChat] Context retrieval failed:', e)
    onFailed?.()
    return undefined
  }
}

export interface EngineContext {
  store: ConversationStore
  contexts?: ContextRetrieval
  selectedModel?: string
  orgId?: string
  accessToken?: string
  settings?: { model_aliases?: Record<string, string> | null; reasoning_effort?: string | null }
}

export function useChatEngine(context: EngineContext) {
  const { t } = useI18n()
  const ctx = useRef(context)
  useEffect(() => {
    ctx.current = context
  })
  const client = useQueryClient()
  const workspaceId = useWorkspaceId() ?? ''
  const [sending, setSending] = useState<ReadonlySet<string>>(() => new Set())
  const sendingRef = useRef(new Set<string>())
  const [statuses, setStatuses] = useState<ReadonlyMap<string, ChatStatus>>(() => new Map())
  /** Ids of the user messages whose requests run now (sequences that echo them are the page's own). */
  const requestIds = useRef(new Set<string>())
  const setStatus = useCallback((id: string, status: ChatStatus) => setStatuses((m) => (m.get(id) === status ? m : new Map(m).set(id, status))), [])
  const controllers = useRef(new Map<string, AbortController>())
  const queue = useRef(new SendQueue())
  const initialised = useRef(new Map<string, Promise<void>>())
  const [live] = useState(() => new LiveChats((id) => sendingRef.current.has(id)))
  // the viewed answer's progress, for the chat cards and the other windows
  const [progress] = useState(() => new Pacer(PROGRESS_EVENT_MS, () => void appEvents.emitConversationsUpdated(ctx.current.store.currentConversationIdRef.current)))
  useEffect(() => () => progress.cancel(), [progress])

  /** The backend row, made once per conversation by this page; the backend inserts only when absent. */
  const ensureRow = useCallback((id: string) => {
    let pending = initialised.current.get(id)
    if (!pending) {
      const now = new Date().toISOString()
      pending = createConversation({ id, title: NEW_CONVERSATION_TITLE, messages: [], created_at: now, updated_at: now, wyk_activated: true }).then(
        () => {
          void client.invalidateQueries({ queryKey: conversationKeys.all(workspaceId) })
          // for the viewed conversation this is also its progress event: the answer's first change,
          // just after, then waits its 250 ms instead of sending the same news twice
          if (ctx.current.store.currentConversationIdRef.current === id) progress.run()
          else void appEvents.emitConversationsUpdated(id)
        },
        (e: unknown) => {
          console.error('[WYKChat] Failed to init app_chat row:', e)
          initialised.current.delete(id)
        },
      )
      initialised.current.set(id, pending)
    }
    return pending
  }, [client, workspaceId, progress])

  const mark = useCallback((id: string, on: boolean) => {
    const next = new Set(sendingRef.current)
    if (on) next.add(id)
    else next.delete(id)
    sendingRef.current = next
    setSending(next)
  }, [])

  /** Sends one user message and streams its answer into the conversation. */
  const run = useCallback(
    async (conversationId: string, user: ChatMessage, body: SendBody, history: ChatMessage[]) => {
      const { store, selectedModel, orgId, accessToken, settings } = ctx.current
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
      requestIds.current.add(user.id)
      let failed = false
      const controller = new AbortController()
      controllers.current.set(conversationId, controller)
      try {
        // the message the new turn follows, so the backend keeps the conversation as the page shows it
        const request = { ...chatRequestBody({ lastUserText: textOf(user), body, selectedModel, settings }), after_message_id: history.at(-1)?.id ?? null }
        const res = await fetchWithRetry(
          fetch,
          chatEndpoint(backendBaseUrl(), null, orgId),
          {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken ?? ''}` },
            body: JSON.stringify(request),
            signal: controller.signal,
          },
          user.id,
        )
        if (!res.ok || !res.body) throw new Error(await res.text())
        const source = chunksOf(res.body)
        const paced = new ReadableStream<StreamChunk>({
          async pull(c) {
            const { done, value } = await source.next()
            if (done) c.close()
            else c.enqueue(value)
          },
        })
          .pipeThrough(toolPacing())
          .getReader()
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
          failed = true
          const message = e instanceof Error ? e.message : String(e)
          console.error('[WYKChat] Error:', e)
          report('client-error', '/api/client-error', { source: 'chat', error: message, conversation_id: conversationId })
          toast.error(isConnectionFailure(message) ? t('engine.connectionLost') : t('engine.failed', { error: message }))
        }
      } finally {
        if (controllers.current.get(conversationId) === controller) controllers.current.delete(conversationId)
        requestIds.current.delete(user.id)
        const final = [...history, user, answer.message()]
        store.updateMessages(final, conversationId)
        live.end(conversationId, final)
        // the end sends its own event below
        if (viewed()) progress.cancel()
        // The finished answer renders first; what only follows from the end (the composer's send button,
        // the action bars, the lists that show what is sending) renders after it, in slices.
        startTransition(() => {
          mark(conversationId, false)
          setStatus(conversationId, failed ? 'error' : 'ready')
        })
        report('chat-end', '/api/status/chat-end', { conversation_id: conversationId })
        // The rest goes in a task of its own, so the finished answer is drawn first: telling the other
        // windows and the lists (whose refresh re-renders the history), and the notification.
        setTimeout(() => {
          void appEvents.emitConversationsUpdated(conversationId)
          void client.invalidateQueries({ queryKey: conversationKeys.all(workspaceId) })
          void notifyAnswer(answerSummary(answer.message()))
        }, 0)
        const next = queue.current.take(conversationId)
        if (next) {
          // sending again at once, so a message typed now queues behind this one
          mark(conversationId, true)
          void (next.prepared ?? Promise.resolve()).then(() =>
            run(conversationId, makeTextMessage('user', next.text, next.metadata), next.body, store.getMessages(conversationId).filter((m) => m.parts.length > 0)),
          )
        }
      }
    },
    [mark, t, setStatus, client, workspaceId, live, progress],
  )

  const sendMessage = useCallback(
    (text: string, o: SendOptions = {}) => {
      const trimmed = text.trim()
      if (!trimmed && !o.images?.length && !o.files?.length && !o.audioUrl) return
      const { store, selectedModel } = ctx.current
      const conversationId = o.conversationId ?? store.currentConversationIdRef.current ?? store.startNewChat()
      const conversation = store.conversations.find((c) => c.id === conversationId)
      const metadata: MessageMetadata = {}
      if (o.audioUrl) metadata.source = 'voice'
      else if (o.hidden) metadata.source = 'hidden'
      if (o.images?.length) metadata.images = o.images
      if (o.files?.length) metadata.files = o.files.map((f) => ({ file_id: f.file_id, filename: f.filename, path: f.path }))
      if (o.audioUrl) metadata.audio_url = o.audioUrl
      const body = sendBody({
        images: o.images,
        files: o.files,
        audioUrl: o.audioUrl,
        conversationId,
        model: conversation?.model ?? selectedModel,
        projectId: conversation?.projectId,
        contextHits: trimmed ? o.contextHits : undefined,
        extra: o.extra,
      })
      // a caller's own hits go as given; otherwise the contexts attached to the conversation are asked
      const prepared =
        trimmed && !o.contextHits
          ? contextHitsFor(ctx.current.contexts, conversationId, trimmed, () => toast.error(t('engine.contextsLeftOut'))).then((hits) => {
              if (hits) body.attached_context_hits = hits
            })
          : Promise.resolve()
      if (sendingRef.current.has(conversationId)) {
        // the same send, later: body, context hits, files and metadata as a direct send
        queue.current.push({ conversationId, text: trimmed, metadata, body, prepared })
        return
      }
      const row = ensureRow(conversationId)
      // sending from now on: a message typed while the row is made queues behind this one
      mark(conversationId, true)
      report('chat-begin', '/api/status/chat-begin', { conversation_id: conversationId, title: beginTitle(trimmed, o.audioUrl) })
      const model = body.model
      void (async () => {
        await prepared
        await row
        if (!conversation?.model && model) store.setModel(conversationId, model)
        void run(conversationId, makeTextMessage('user', trimmed, metadata), body, store.getMessages(conversationId))
      })()
    },
    [run, ensureRow, mark, t],
  )

  const stop = useCallback(
    (conversationId: string) => {
      const chat = live.get(conversationId)
      if (chat?.active && chat.messages.length > 0) {
        ctx.current.store.updateMessages(chat.messages, conversationId)
        live.end(conversationId, chat.messages)
      }
      controllers.current.get(conversationId)?.abort()
      mark(conversationId, false)
      report('chat-cancel', '/chat/cancel', { sequence_id: conversationId })
    },
    [mark, live],
  )

  // The chat-cards window asks to stop a conversation this page may be answering.
  useEffect(
    () =>
      subscribe(
        appEvents.onStopChat((id) => {
          if (id && (controllers.current.has(id) || sendingRef.current.has(id))) stop(id)
        }),
      ),
    [stop],
  )

  // While the viewed conversation answers: a beat at once and every 15 s; a beat the backend took is a
  // sign of life for the health guard.
  const viewedId = context.store.currentConversationId
  const viewedLoading = !!viewedId && sending.has(viewedId)
  const viewedStatus = (viewedId && statuses.get(viewedId)) || 'ready'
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

  const stopGeneration = useCallback(() => {
    const id = ctx.current.store.currentConversationIdRef.current
    if (id) stop(id)
  }, [stop])

  /** Sends the user message again in place of `messageId` (an edit) or before it (a regenerate). */
  const resend = useCallback(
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
      const body = { ...sendBody({ conversationId: id, model: conversation?.model ?? ctx.current.selectedModel }), ...regenerateBody(id, conversation?.projectId) }
      const history = messages.slice(0, userAt)
      store.updateMessages([...history, user], id)
      mark(id, true)
      const go = () => void run(id, user, body, history)
      if (wasSending) setTimeout(go, EDIT_AFTER_STOP_MS)
      else go()
    },
    [run, stop, mark, live],
  )

  // stable, so that what only acts on the chat does not render again with every chunk
  const handleEditMessage = useCallback((messageId: string, text: string) => resend(messageId, text), [resend])
  const handleRegenerateResponse = useCallback((messageId: string) => resend(messageId, undefined), [resend])

  // The viewed conversation: its live chat while a request runs (refreshed at most every 50 ms), else the store.
  const liveShown = useSyncExternalStore(live.subscribe, () => live.shown(viewedId))
  // a conversation opened before the list shows it (made elsewhere) still shows its loaded messages
  const held = viewedId ? (context.store.currentMessages ?? context.store.getMessages(viewedId)) : NO_MESSAGES
  const storeMessages = context.store.currentConversation?.messages ?? (held.length > 0 ? held : NO_MESSAGES)
  const messages = viewedId && liveShown ? liveShown : storeMessages

  /** Forgets a conversation's live chat, queue and row mark (before it is deleted). */
  const cleanupChat = useCallback(
    (id: string) => {
      if (controllers.current.has(id) || sendingRef.current.has(id)) stop(id)
      live.remove(id)
      queue.current.drop(id)
      initialised.current.delete(id)
    },
    [live, stop],
  )
  const cleanupAllChats = useCallback(() => {
    for (const id of new Set([...live.ids(), ...controllers.current.keys(), ...sendingRef.current])) cleanupChat(id)
    queue.current.clear()
  }, [live, cleanupChat])
  /** The socket came back: idle live chats go, so they are made again from the store. */
  const dropIdleChats = useCallback(() => live.dropIdle(), [live])

  return useMemo(
    () => ({
      messages,
      cleanupChat,
      cleanupAllChats,
      dropIdleChats,
      sending,
      requestIds: requestIds.current,
      status: viewedStatus,
      isLoading: (id: string | null) => !!id && sending.has(id),
      queued: (id: string) => queue.current.count(id),
      sendMessage,
      stopGeneration,
      stop,
      handleEditMessage,
      handleRegenerateResponse,
    }),
    [messages, cleanupChat, cleanupAllChats, dropIdleChats, sending, viewedStatus, sendMessage, stopGeneration, stop, handleEditMessage, handleRegenerateResponse],
  )
}
