// A new message from the page: its send prepared (metadata, body, context hits, the conversation's
// backend row), then sent at once or queued behind the answer that runs.
import { startTransition, useCallback } from 'react'
import { toast } from 'sonner'
import { makeTextMessage, type MessageMetadata } from '@/features/messages'
import { appEvents } from '@/lib/appEvents'
import { beginTitle, sendBody } from './chatRequest'
import { conversationKeys, createConversation } from './api'
import { NEW_CONVERSATION_TITLE } from './conversations'
import type { EngineCore } from './engineCore'
import { contextHitsFor, report, type SendOptions } from './engineSupport'
import { beginRequest, type RunTurn } from './engineTurn'

/** The backend row, made once per conversation by this page; the backend inserts only when absent. */
function useEnsureRow(core: EngineCore) {
  const { ctx, client, workspaceId, initialised, progress } = core
  return useCallback(
    (id: string) => {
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
    },
    [ctx, client, workspaceId, initialised, progress],
  )
}

/** Runs `change` as a transition: the screens a first message opens render in slices, after the key that sent it. */
function inTransition<T>(change: () => T): T {
  let out: T | undefined
  startTransition(() => {
    out = change()
  })
  return out as T
}

function metadataOf(o: SendOptions): MessageMetadata {
  const metadata: MessageMetadata = {}
  if (o.audioUrl) metadata.source = 'voice'
  else if (o.hidden) metadata.source = 'hidden'
  if (o.images?.length) metadata.images = o.images
  if (o.files?.length) metadata.files = o.files.map((f) => ({ file_id: f.file_id, filename: f.filename, path: f.path }))
  if (o.audioUrl) metadata.audio_url = o.audioUrl
  return metadata
}

export function useSendMessage(core: EngineCore, run: RunTurn) {
  const { ctx, t, sendingRef, queue, mark, controllers, drawn } = core
  const ensureRow = useEnsureRow(core)
  return useCallback(
    (text: string, o: SendOptions = {}): string | undefined => {
      const trimmed = text.trim()
      if (!trimmed && !o.images?.length && !o.files?.length && !o.audioUrl) return undefined
      const { store, selectedModel } = ctx.current
      const chosen = o.conversationId ?? store.currentConversationIdRef.current
      const conversationId = chosen ?? inTransition(() => store.startNewChat())
      const conversation = store.conversations.find((c) => c.id === conversationId)
      // while the camera sense runs, each send carries a photo taken now
      const camera = ctx.current.camera
      const photo = camera && camera.isCameraReady !== false ? camera.capturePhoto() : null
      if (photo) o = { ...o, images: [...(o.images ?? []), { data: photo.data, media_type: photo.media_type, filename: 'camera.jpg' }] }
      const metadata = metadataOf(o)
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
        return conversationId
      }
      const row = ensureRow(conversationId)
      // sending from now on: a message typed while the row is made queues behind this one
      if (chosen) mark(conversationId, true)
      else inTransition(() => mark(conversationId, true))
      const screen = chosen ? null : drawn(conversationId)
      const pending = beginRequest(controllers.current, conversationId)
      report('chat-begin', '/api/status/chat-begin', { conversation_id: conversationId, title: beginTitle(trimmed, o.audioUrl) })
      const model = body.model
      void (async () => {
        await prepared
        await row.catch(() => undefined)
        await screen
        // stopped (or its conversation deleted) while it was prepared: nothing goes
        if (pending.signal.aborted) return
        if (!conversation?.model && model) store.setModel(conversationId, model)
        void run(conversationId, makeTextMessage('user', trimmed, metadata), body, store.getMessages(conversationId))
      })()
      return conversationId
    },
    [ctx, t, sendingRef, queue, run, ensureRow, mark, controllers, drawn],
  )
}
