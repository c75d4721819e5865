// Messages typed while their conversation is still answering. An entry keeps the whole prepared send
// (text, metadata and body), so a queued message goes out exactly as a direct send would.
import type { MessageMetadata } from '@/features/messages'
import type { SendBody } from './chatRequest'

export interface QueuedSend {
  conversationId: string
  text: string
  metadata?: MessageMetadata
  body: SendBody
  /** Settles once the body is complete (context hits asked for while the message waited). */
  prepared?: Promise<void>
}

export class SendQueue {
  private entries: QueuedSend[] = []

  push(entry: QueuedSend): void {
    this.entries.push(entry)
  }

  /** The first queued send of a conversation, taken out of the queue. */
  take(conversationId: string): QueuedSend | undefined {
    const i = this.entries.findIndex((e) => e.conversationId === conversationId)
    return i < 0 ? undefined : this.entries.splice(i, 1)[0]
  }

  drop(conversationId: string): void {
    this.entries = this.entries.filter((e) => e.conversationId !== conversationId)
  }

  clear(): void {
    this.entries = []
  }

  count(conversationId?: string): number {
    return conversationId === undefined ? this.entries.length : this.entries.filter((e) => e.conversationId === conversationId).length
  }
}

/** The body of a regenerated answer: like an edit, it names its conversation (and project). */
export function regenerateBody(conversationId: string, projectId?: string): Record<string, unknown> {
  return projectId ? { conversation_id: conversationId, project_id: projectId } : { conversation_id: conversationId }
}
