// Turning a stored conversation (chat form or the legacy role-and-content form) into ChatMessages.
import {
  parseAssistantText,
  type ChatMessage,
  type ChatRole,
  type LegacyMessage,
  type MessageImage,
  type MessageMetadata,
  type MessagePart,
  type StoredToolCall,
} from '@/features/messages'

type Obj = Record<string, unknown>
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v)
const rand5 = () =>
  Math.random()
    .toString(36)
    .slice(2, 7)

/** A list is in chat form when one of its messages holds a typed part. */
export function isChatForm(messages: unknown[]): boolean {
  return messages.some((m) => hasTypedPart(m))
}

function hasTypedPart(m: unknown): boolean {
  return isObject(m) && Array.isArray(m.parts) && m.parts.some((p) => isObject(p) && typeof p.type === 'string')
}

function withMetadata(m: ChatMessage, metadata: MessageMetadata): ChatMessage {
  if (Object.keys(metadata).length > 0) m.metadata = metadata
  return m
}

function imagesFromParts(parts: unknown): MessageImage[] | undefined {
  if (!Array.isArray(parts)) return undefined
  const images = parts
    .filter((p): p is { image: string } => isObject(p) && typeof p.image === 'string')
    .map((p) => ({ data: p.image, media_type: /^data:([^;,]+)/.exec(p.image)?.[1] ?? 'image/png' }))
  return images.length > 0 ? images : undefined
}

function parseArgs(json: string | undefined): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(json ?? '')
    return isObject(v) ? v : {}
  } catch {
    return {}
  }
}

/** One legacy message, its assistant text read for markers. */
export function legacyToChatMessage(msg: LegacyMessage): ChatMessage {
  const metadata: MessageMetadata = {}
  if (msg.source !== undefined) metadata.source = msg.source
  if (msg.files !== undefined) metadata.files = msg.files
  if (msg.audio_url !== undefined) metadata.audio_url = msg.audio_url
  if (msg.snapshot_hash !== undefined) metadata.snapshot_hash = msg.snapshot_hash
  if (msg.compaction !== undefined) metadata.compaction = msg.compaction
  if (msg.skill_learned !== undefined) metadata.skill_learned = msg.skill_learned
  const images = msg.images ?? imagesFromParts(msg.parts)
  if (images) metadata.images = images

  const id = msg.id ?? `msg_${msg.role}_${Date.now()}`
  const parts: MessagePart[] = []
  const content = msg.content ?? ''
  if (msg.role === 'user' || msg.role === 'system') {
    if (content) parts.push({ type: 'text', text: content })
  } else {
    for (const seg of parseAssistantText(content)) {
      const n = parts.length
      switch (seg.type) {
        case 'text':
          parts.push({ type: 'text', text: seg.content })
          break
        case 'tool':
          parts.push({ type: 'dynamic-tool', toolName: seg.tool.name, toolCallId: `legacy_${id}_${n}`, state: 'input-available', input: seg.tool.args })
          break
        case 'result': {
          const output = { result: seg.result.output, previewUrl: seg.result.previewUrl }
          const open = parts.find((p) => p.type === 'dynamic-tool' && p.toolName === seg.result.name && p.state === 'input-available')
          if (open) Object.assign(open, { state: 'output-available', output })
          else
            parts.push({ type: 'dynamic-tool', toolName: seg.result.name, toolCallId: `legacy_result_${id}_${n}`, state: 'output-available', input: {}, output })
          break
        }
        case 'tool-progress':
          parts.push({ type: 'dynamic-tool', toolName: seg.toolName, toolCallId: `legacy_progress_${id}_${n}`, state: 'input-streaming' })
          break
        case 'tool-group':
          for (const item of seg.items)
            parts.push(
              item.result
                ? { type: 'dynamic-tool', toolName: seg.toolName, toolCallId: `legacy_group_${id}_${parts.length}`, state: 'output-available', input: item.tool.args, output: { result: item.result.output } }
                : { type: 'dynamic-tool', toolName: seg.toolName, toolCallId: `legacy_group_${id}_${parts.length}`, state: 'input-available', input: item.tool.args },
            )
          break
        case 'audio':
          parts.push({ type: 'data-audio', data: seg.audio })
          break
        case 'skill-learned':
          parts.push({ type: 'data-skill-learned', data: seg.data })
          break
        case 'interactive':
          parts.push({ type: 'data-interactive', data: seg.question })
          break
      }
    }
  }
  if (parts.length === 0) parts.push({ type: 'text', text: content })
  const role: ChatRole = msg.role === 'system' || msg.role === 'tool' ? 'assistant' : msg.role
  return withMetadata({ id, role, parts }, metadata)
}

/** An assistant message's tool calls, each answered by the tool message with its call id. */
export function toolCallsToParts(assistant: LegacyMessage, tools: LegacyMessage[]): MessagePart[] {
  const parts: MessagePart[] = []
  if (assistant.content) parts.push({ type: 'text', text: assistant.content })
  for (const call of assistant.tool_calls ?? []) {
    const answer = tools.find((t) => t.tool_call_id === call.id)
    const base = { type: 'dynamic-tool' as const, toolName: call.function?.name, toolCallId: call.id, input: parseArgs(call.function?.arguments) }
    parts.push(answer ? { ...base, state: 'output-available', output: { result: answer.content ?? '' } } : { ...base, state: 'input-available' })
  }
  return parts
}

function cleanPart(p: unknown): MessagePart | undefined {
  if (!isObject(p) || typeof p.type !== 'string' || p.type === '') return undefined
  if (p.type === 'text') return { ...p, type: 'text', text: p.text === undefined || p.text === null ? '' : String(p.text) }
  if (p.type === 'dynamic-tool') {
    return {
      ...p,
      type: 'dynamic-tool',
      toolCallId: typeof p.toolCallId === 'string' ? p.toolCallId : `sanitized_${Date.now()}_${rand5()}`,
      toolName: p.toolName ?? 'unknown',
      state: p.state ?? 'input-available',
    } as MessagePart
  }
  return p as MessagePart
}

const LEGACY_ROLES = new Set(['user', 'assistant', 'system', 'tool'])

function legacyRecord(m: Obj): LegacyMessage {
  const stamp = typeof m.timestamp === 'string' && !Number.isNaN(Date.parse(m.timestamp)) ? m.timestamp : new Date().toISOString()
  const r: LegacyMessage = {
    id: typeof m.id === 'string' && m.id ? m.id : crypto.randomUUID(),
    role: m.role as LegacyMessage['role'],
    content: typeof m.content === 'string' ? m.content : '',
    timestamp: stamp,
  }
  if (Array.isArray(m.files) && m.files.length > 0) r.files = m.files as LegacyMessage['files']
  if (Array.isArray(m.tool_calls)) r.tool_calls = m.tool_calls as StoredToolCall[]
  if (typeof m.tool_call_id === 'string') r.tool_call_id = m.tool_call_id
  if (typeof m.name === 'string') r.name = m.name
  if (r.role === 'system' && r.content!.includes('## Goal') && r.content!.includes('## Accomplished')) {
    r.source = 'compaction'
    r.compaction = { compacted_count: 0, kept_count: 0 }
  }
  return r
}

/** The `messages` of a ConversationDetail as ChatMessages. */
export function toChatMessages(messages: unknown[]): ChatMessage[] {
  if (isChatForm(messages)) {
    const out: ChatMessage[] = []
    for (const m of messages) {
      if (!isObject(m) || typeof m.role !== 'string') continue
      if (!hasTypedPart(m)) {
        out.push(legacyToChatMessage(m as unknown as LegacyMessage))
        continue
      }
      const parts = (m.parts as unknown[]).map(cleanPart).filter((p): p is MessagePart => p !== undefined)
      if (parts.length === 0) parts.push({ type: 'text', text: '' })
      const msg: ChatMessage = { id: typeof m.id === 'string' && m.id ? m.id : `deser_${out.length}`, role: m.role as ChatRole, parts }
      if (isObject(m.metadata)) msg.metadata = m.metadata as MessageMetadata
      out.push(msg)
    }
    return out
  }

  const records = messages.filter((m): m is Obj => isObject(m) && LEGACY_ROLES.has(m.role as string)).map(legacyRecord)
  const out: ChatMessage[] = []
  for (let i = 0; i < records.length; i++) {
    const r = records[i]
    if (r.role === 'tool') continue
    if (r.role !== 'assistant' || !r.tool_calls || r.tool_calls.length === 0) {
      out.push(legacyToChatMessage(r))
      continue
    }
    const position = i
    const tools: LegacyMessage[] = []
    while (records[i + 1]?.role === 'tool') tools.push(records[++i])
    let taken = ''
    const next = records[i + 1]
    if (next?.role === 'assistant' && next.content && !(next.tool_calls && next.tool_calls.length > 0)) {
      taken = next.content
      i++
    }
    const parts = toolCallsToParts(r, tools)
    if (taken.trim()) parts.push({ type: 'text', text: taken })
    if (parts.length === 0) parts.push({ type: 'text', text: '' })
    const metadata: MessageMetadata = {}
    if (r.source !== undefined) metadata.source = r.source
    if (r.files !== undefined) metadata.files = r.files
    if (r.snapshot_hash !== undefined) metadata.snapshot_hash = r.snapshot_hash
    out.push(withMetadata({ id: r.id ?? `msg_assistant_${position}`, role: 'assistant', parts }, metadata))
  }
  return out
}
