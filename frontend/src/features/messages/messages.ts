// The in-page message record every chat view works on, and the stored forms the backend answers with.

export type ToolState = 'input-streaming' | 'input-available' | 'output-available' | 'output-error'

export interface ToolPart {
  type: 'dynamic-tool' | `tool-${string}`
  toolName?: string
  toolCallId: string
  state: ToolState
  input?: unknown
  output?: unknown
  errorText?: string
}

export type MessagePart =
  | { type: 'text'; text: string }
  | ToolPart
  | { type: 'data-audio'; data: { base64: string; duration: number } }
  | { type: 'data-skill-learned'; data: unknown }
  | { type: 'data-interactive'; data: { question: string; choices: string[] } }
  | { type: 'data-project-link'; data: { projectId: string } }
  | { type: 'data-canvas'; data: unknown }
  | { type: string; [member: string]: unknown }

export interface MessageImage {
  data: string
  media_type: string
  filename?: string
}

export interface MessageMetadata {
  source?: 'voice' | 'hidden' | 'external' | 'task' | 'skill_learned' | 'compaction'
  images?: MessageImage[]
  files?: { file_id?: string; filename?: string; path?: string }[]
  audio_url?: string
  snapshot_hash?: string
  compaction?: { compacted_count: number; kept_count: number }
  skill_learned?: unknown
}

export type ChatRole = 'user' | 'assistant' | 'system'

export interface ChatMessage {
  id: string
  role: ChatRole
  parts: MessagePart[]
  metadata?: MessageMetadata
}

export interface StoredToolCall {
  id: string
  function: { name: string; arguments: string }
}

/** A stored message in the legacy role-and-content form. */
export interface LegacyMessage {
  id?: string
  role: 'user' | 'assistant' | 'system' | 'tool'
  content?: string | null
  timestamp?: string
  files?: MessageMetadata['files']
  tool_calls?: StoredToolCall[]
  tool_call_id?: string
  name?: string
  source?: MessageMetadata['source']
  images?: MessageImage[]
  parts?: { image?: string }[]
  audio_url?: string
  snapshot_hash?: string
  compaction?: MessageMetadata['compaction']
  skill_learned?: unknown
}

/** GET /conversations/{id}. */
export interface ConversationDetail {
  title: string
  messages: unknown[]
  [member: string]: unknown
}

const base36 = (n: number) =>
  Math.random()
    .toString(36)
    .slice(2, 2 + n)

export const newMessageId = () => `msg_${Date.now()}_${base36(5)}`
export const newConversationId = () => `conv_${Date.now()}_${base36(7)}`

/** The shape every conversation id has (letters, digits, "-" and "_"): an address naming anything else names none. */
export const isConversationId = (id: string) => /^[A-Za-z0-9_-]{1,200}$/.test(id)

/** A message of one text part; `metadata` only when it has a member. */
export function makeTextMessage(role: ChatRole, text: string, metadata?: MessageMetadata): ChatMessage {
  const m: ChatMessage = { id: newMessageId(), role, parts: [{ type: 'text', text }] }
  if (metadata && Object.keys(metadata).length > 0) m.metadata = metadata
  return m
}
