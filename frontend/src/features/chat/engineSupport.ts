// What the chat engine's pieces share: the status side channel, the stream reader, the context hits a
// send asks for, and the engine's inputs and timings.
import type { MessageImage } from '@/features/messages'
import { backendBaseUrl } from '@/lib/api'
import type { ConversationStore } from './conversationStore'
import type { ContextHit, FileAttachment } from './chatRequest'
import { SseParser, type StreamChunk } from './uiStream'

export const BEAT_INTERVAL_MS = 15_000
/** While the viewed answer streams, the other windows hear of it at most this often. */
export const PROGRESS_EVENT_MS = 250
/** An edit of a sending conversation waits this long after stopping it. */
export const EDIT_AFTER_STOP_MS = 150
export const CONTEXT_HITS = 8

export type ChatStatus = 'ready' | 'submitted' | 'streaming' | 'error'

/** Reports to the backend's status side channel; failures are only logged. */
export function report(name: string, path: string, body: object): Promise<Response | undefined> {
  return fetch(`${backendBaseUrl()}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).catch((e: unknown) => {
    console.error(`[WYKChat] ${name} request failed:`, e)
    return undefined
  })
}

export async function* chunksOf(body: ReadableStream<Uint8Array>): AsyncGenerator<StreamChunk> {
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

/** The camera sense: while it runs, each send adds a photo (`capturePhoto` answers none while it does not). */
export interface EngineCamera {
  isCameraReady?: boolean
  capturePhoto: () => { data: string; media_type: string } | null
}

export interface EngineContext {
  store: ConversationStore
  contexts?: ContextRetrieval
  selectedModel?: string
  orgId?: string
  accessToken?: string
  /** The cloud chat address; requests go to the backend without one. */
  tolmarChatUrl?: string | null
  camera?: EngineCamera
  settings?: { model_aliases?: Record<string, string> | null; reasoning_effort?: string | null }
}
