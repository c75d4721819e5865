// Reading the answer stream (server-sent events of UI message chunks) into an assistant message.
import type { ChatMessage, MessagePart, ToolPart } from '@/features/messages'

/** The error of an "error" chunk that names none. */
export const UNKNOWN_STREAM_ERROR = 'Unknown error'

export interface StreamChunk {
  type: string
  id?: string
  delta?: string
  toolCallId?: string
  toolName?: string
  input?: unknown
  output?: unknown
  errorText?: string
  messageId?: string
  data?: unknown
  [member: string]: unknown
}

/** Splits server-sent events into chunks; text may arrive in any pieces. */
export class SseParser {
  private buffer = ''
  done = false

  push(text: string): StreamChunk[] {
    this.buffer += text.replace(/\r\n/g, '\n')
    const out: StreamChunk[] = []
    let end: number
    while ((end = this.buffer.indexOf('\n\n')) >= 0) {
      const event = this.buffer.slice(0, end)
      this.buffer = this.buffer.slice(end + 2)
      const data = event
        .split('\n')
        .filter((l) => l.startsWith('data:'))
        .map((l) => l.slice(5).replace(/^ /, ''))
        .join('\n')
      if (!data) continue
      if (data === '[DONE]') {
        this.done = true
        continue
      }
      try {
        const chunk: unknown = JSON.parse(data)
        if (chunk && typeof chunk === 'object' && typeof (chunk as StreamChunk).type === 'string') out.push(chunk as StreamChunk)
      } catch {
        // a malformed event is skipped
      }
    }
    return out
  }
}

/** Builds one assistant message from the chunks of its answer. */
export class AnswerBuilder {
  readonly parts: MessagePart[] = []
  error: string | undefined
  finished = false
  private open = new Map<string, number>()

  constructor(public id: string) {}

  apply(chunk: StreamChunk): void {
    const key = (kind: string) => `${kind}:${chunk.id ?? ''}`
    switch (chunk.type) {
      case 'start':
        if (chunk.messageId) this.id = chunk.messageId
        break
      case 'text-start':
      case 'reasoning-start': {
        const kind = chunk.type === 'text-start' ? 'text' : 'reasoning'
        this.open.set(key(kind), this.parts.push({ type: kind, text: '' }) - 1)
        break
      }
      case 'text-delta':
      case 'reasoning-delta': {
        const kind = chunk.type === 'text-delta' ? 'text' : 'reasoning'
        let at = this.open.get(key(kind))
        if (at === undefined) {
          at = this.parts.push({ type: kind, text: '' }) - 1
          this.open.set(key(kind), at)
        }
        const part = this.parts[at] as { type: string; text: string }
        this.parts[at] = { ...part, text: part.text + (chunk.delta ?? '') }
        break
      }
      case 'text-end':
      case 'reasoning-end':
        this.open.delete(key(chunk.type === 'text-end' ? 'text' : 'reasoning'))
        break
      case 'tool-input-start':
        this.tool(chunk, { state: 'input-streaming' })
        break
      case 'tool-input-available':
        this.tool(chunk, { state: 'input-available', input: chunk.input })
        break
      case 'tool-output-available':
        this.tool(chunk, { state: 'output-available', output: chunk.output })
        break
      case 'tool-output-error':
      case 'tool-input-error':
        this.tool(chunk, { state: 'output-error', errorText: chunk.errorText })
        break
      case 'error':
        this.error = chunk.errorText ?? UNKNOWN_STREAM_ERROR
        break
      case 'finish':
        this.finished = true
        break
      default:
        if (chunk.type.startsWith('data-')) {
          const at = chunk.id ? this.parts.findIndex((p) => p.type === chunk.type && (p as { id?: string }).id === chunk.id) : -1
          const part = { type: chunk.type, ...(chunk.id ? { id: chunk.id } : {}), data: chunk.data }
          if (at >= 0) this.parts[at] = part
          else this.parts.push(part)
        }
    }
  }

  private tool(chunk: StreamChunk, change: Partial<ToolPart>) {
    if (!chunk.toolCallId) return
    const at = this.parts.findIndex((p) => (p as ToolPart).toolCallId === chunk.toolCallId)
    if (at < 0) {
      this.parts.push({ type: 'dynamic-tool', toolCallId: chunk.toolCallId, toolName: chunk.toolName ?? 'unknown', state: 'input-streaming', input: undefined, ...change } as ToolPart)
      return
    }
    this.parts[at] = { ...(this.parts[at] as ToolPart), ...change, ...(chunk.toolName ? { toolName: chunk.toolName } : {}) }
  }

  message(): ChatMessage {
    return { id: this.id, role: 'assistant', parts: this.parts.length > 0 ? [...this.parts] : [{ type: 'text', text: '' }] }
  }
}
