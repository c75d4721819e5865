// What the chat engine sends: the request body the agent endpoint expects, the endpoint address, model
// aliases, the transport's retry and the pacing of tool chunks in the answer stream.
import { pathSegment } from '@/lib/api'
import type { MessageImage } from '@/features/messages'

export const MODEL_ALIASES: Record<string, string> = {
  'claude-opus-4-8': 'claude-4.8-opus',
  'claude-sonnet-5': 'claude-5-sonnet',
  'claude-opus-4-7': 'claude-4.7-opus',
  'claude-opus-4-6': 'claude-4.6-opus',
  'claude-sonnet-4-6': 'claude-4.6-sonnet',
  'claude-opus-4-5': 'claude-4.5-opus',
  'claude-sonnet-4-5': 'claude-4.5-sonnet',
  'claude-haiku-4-5': 'claude-4.5-haiku',
  'claude-haiku-4-5-20251001': 'claude-4.5-haiku',
}

export function resolveModelAlias(model: string | undefined, settingsAliases?: Record<string, string> | null): string | undefined {
  if (!model) return model
  return settingsAliases?.[model] ?? MODEL_ALIASES[model] ?? model
}

export interface FileAttachment {
  filename: string
  file_id?: string
  path?: string
  type?: string
}
export interface ContextHit {
  display_name: string
  text: string
}
export interface SendFile {
  file_id: string
  filename: string
  path?: string
}

/** The members a send carries with its request (direct and queued sends alike). */
export interface SendBody {
  images: { data: string; media_type: string }[]
  files: SendFile[]
  audio_url?: string
  conversation_id?: string
  model?: string
  project_id?: string
  attached_context_hits?: ContextHit[]
  [member: string]: unknown
}

/** Attachments as the request carries them: folders and files with neither id nor path stay out. */
export function sendFiles(files: FileAttachment[] = []): SendFile[] {
  return files
    .filter((f) => f.type !== 'folder' && (f.file_id || f.path))
    .map((f) => ({ file_id: (f.file_id || f.path)!, filename: f.filename, ...(f.path ? { path: f.path } : {}) }))
}

export function sendBody(o: {
  images?: MessageImage[]
  files?: FileAttachment[]
  audioUrl?: string
  conversationId: string
  model?: string
  projectId?: string
  contextHits?: ContextHit[]
  extra?: Record<string, unknown>
}): SendBody {
  const body: SendBody = {
    images: (o.images ?? []).map((i) => ({ data: i.data, media_type: i.media_type })),
    files: sendFiles(o.files),
    audio_url: o.audioUrl,
    conversation_id: o.conversationId,
    model: o.model,
  }
  if (o.projectId) body.project_id = o.projectId
  if (o.contextHits && o.contextHits.length > 0) body.attached_context_hits = o.contextHits
  return { ...body, ...o.extra }
}

/** The user text with its attached files and context hits, as the agent reads it. */
export function composeUserText(text: string, files: SendFile[], hits: ContextHit[] = []): string {
  let out = text
  if (files.length > 0) {
    const lines = files.map((f) => (f.path ? `- ${f.filename} → local path: ${f.path}` : `- ${f.filename} (file_id: ${f.file_id})`))
    out += `\n\n[Attached files]\n${lines.join('\n')}`
  }
  if (hits.length > 0) out += `\n\n[Attached context]\n${hits.map((h) => `## ${h.display_name}\n${h.text.trim()}`).join('\n\n---\n\n')}`
  return out
}

export interface ChatRequestBody {
  conversation_id: string
  messages: [{ role: 'user'; content: string }]
  files: { file_id: string; active: true; master: false }[]
  model: string | undefined
  image_string: string[]
  user_timezone: string
  reasoning_effort?: string
}

export function chatRequestBody(o: {
  lastUserText: string
  body: Partial<SendBody>
  conversationModel?: string
  selectedModel?: string
  settings?: { model_aliases?: Record<string, string> | null; reasoning_effort?: string | null }
}): ChatRequestBody {
  const files = o.body.files ?? []
  const request: ChatRequestBody = {
    conversation_id: o.body.conversation_id ?? '',
    messages: [{ role: 'user', content: composeUserText(o.lastUserText, files, o.body.attached_context_hits) }],
    files: files.filter((f) => !f.path).map((f) => ({ file_id: f.file_id, active: true, master: false })),
    model: resolveModelAlias(o.body.model || o.conversationModel || o.selectedModel, o.settings?.model_aliases),
    image_string: (o.body.images ?? []).map((i) => `data:${i.media_type || 'image/jpeg'};base64,${i.data}`),
    user_timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
  }
  if (o.settings?.reasoning_effort) request.reasoning_effort = o.settings.reasoning_effort
  return request
}

export function chatEndpoint(backendBase: string, tolmarChatUrl: string | null | undefined, orgId: string | null | undefined): string {
  return `${tolmarChatUrl || `${backendBase}/chat/agent/completions`}/${orgId ? pathSegment(orgId) : ''}`
}

export function tolmarStopUrl(tolmarChatUrl: string, orgId: string, conversationId: string): string {
  return `${tolmarChatUrl.replace(/\/completions$/, '/stop')}/${pathSegment(orgId)}/${pathSegment(conversationId)}`
}

/** The title of a "chat-begin" report. */
export function beginTitle(text: string, audioUrl?: string): string {
  const title = text.trim() || (audioUrl ? 'Voice message' : 'Chat')
  return title.length > 48 ? `${title.slice(0, 48)}…` : title
}

export const isConnectionFailure = (message: string) => /Failed to fetch|Load failed|NetworkError|ECONNREFUSED/.test(message)

export const IDEMPOTENCY_HEADER = 'Idempotency-Key'

/**
 * Fetch that tries again when it throws (no answer), at most three attempts. Every attempt carries the
 * same idempotency key, so a request that did reach the backend before the connection broke is not
 * run twice.
 */
export async function fetchWithRetry(
  fetcher: typeof fetch,
  url: string,
  init: RequestInit,
  idempotencyKey: string,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
  random: () => number = Math.random,
): Promise<Response> {
  const headers = new Headers(init.headers)
  headers.set(IDEMPOTENCY_HEADER, idempotencyKey)
  for (let attempt = 0; ; attempt++) {
    try {
      return await fetcher(url, { ...init, headers })
    } catch (e) {
      if (attempt >= 2 || init.signal?.aborted) throw e
      await wait(250 * 2 ** attempt + random() * 200)
    }
  }
}

export const TOOL_MIN_RUNNING_MS = 500

type Chunk = { type: string; toolCallId?: string; toolName?: string; [member: string]: unknown }

/** Every tool call becomes a dynamic tool shown running for at least 500 ms. */
export function toolPacing(now: () => number = Date.now, sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms))): TransformStream<Chunk, Chunk> {
  const started = new Map<string, number>()
  return new TransformStream<Chunk, Chunk>({
    async transform(chunk, out) {
      const id = chunk.toolCallId
      if (chunk.type === 'tool-input-start' && id) {
        started.set(id, now())
        out.enqueue({ ...chunk, dynamic: true })
        return
      }
      if (chunk.type === 'tool-input-available') {
        if (id && !started.has(id)) {
          out.enqueue({ type: 'tool-input-start', toolCallId: id, toolName: chunk.toolName, dynamic: true })
          started.set(id, now())
        }
        out.enqueue({ ...chunk, dynamic: true })
        return
      }
      if (chunk.type === 'tool-output-available') {
        const at = id ? started.get(id) : undefined
        if (at !== undefined) {
          const left = at + TOOL_MIN_RUNNING_MS - now()
          if (left > 0) await sleep(left)
          started.delete(id!)
        }
        out.enqueue({ ...chunk, dynamic: true })
        return
      }
      out.enqueue(chunk)
    },
  })
}
