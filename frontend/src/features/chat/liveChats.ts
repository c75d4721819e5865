// The engine's live chats: one per conversation it has answered in, holding the streamed messages while
// a request runs. The view reads a published copy that is refreshed at most every 50 ms, so a fast
// stream does not render the whole answer once per chunk.
import type { ChatMessage } from '@/features/messages'
import { Pacer, type Clock } from './pacer'

/** Idle live chats kept when older idle ones are evicted. */
export const MAX_LIVE_CHATS = 3
/** The view's refresh limit while a stream runs. */
export const VIEW_REFRESH_MS = 50

export interface LiveChat {
  readonly id: string
  /** The latest messages, changed on every chunk. */
  messages: ChatMessage[]
  /** What the view shows: the latest messages as of the last refresh. */
  shown: ChatMessage[]
  /** A request runs: the view shows this chat rather than the store. */
  active: boolean
}

export class LiveChats {
  private chats = new Map<string, LiveChat>()
  private listeners = new Set<() => void>()
  private dirty = new Set<string>()
  private readonly pacer: Pacer

  constructor(
    private isSending: (id: string) => boolean,
    clock?: Clock,
  ) {
    this.pacer = new Pacer(VIEW_REFRESH_MS, () => this.refresh(), clock)
  }

  get(id: string): LiveChat | undefined {
    return this.chats.get(id)
  }

  ids(): string[] {
    return [...this.chats.keys()]
  }

  /** The live chat of a conversation, made on first need; older idle ones go beyond the limit. */
  ensure(id: string, initial: ChatMessage[] = []): LiveChat {
    const existing = this.chats.get(id)
    if (existing) return existing
    const chat: LiveChat = { id, messages: initial, shown: initial, active: false }
    this.chats.set(id, chat)
    for (const other of [...this.chats.keys()]) {
      if (this.chats.size <= MAX_LIVE_CHATS) break
      if (other !== id && !this.isSending(other)) this.chats.delete(other)
    }
    return chat
  }

  /** A request starts: the view shows the chat's messages from now on, these first. */
  begin(id: string, messages: ChatMessage[]): void {
    const chat = this.ensure(id)
    chat.active = true
    chat.messages = messages
    this.dirty.add(id)
    this.flush()
  }

  /** The request ended with these messages; the view goes back to the store. */
  end(id: string, messages: ChatMessage[]): void {
    const chat = this.chats.get(id)
    if (!chat) return
    chat.messages = messages
    chat.active = false
    this.dirty.add(id)
    this.flush()
  }

  /** New messages for a live chat; the view sees them at the next refresh. */
  update(id: string, messages: ChatMessage[]): void {
    const chat = this.chats.get(id)
    if (!chat) return
    chat.messages = messages
    this.dirty.add(id)
    this.pacer.poke()
  }

  /** Shows every pending change now (a finish, a stop, a switch). */
  flush(): void {
    if (this.dirty.size > 0) this.pacer.run()
    else this.pacer.cancel()
  }

  /** The messages the view shows for a conversation while its request runs. */
  shown(id: string | null | undefined): ChatMessage[] | undefined {
    const chat = id ? this.chats.get(id) : undefined
    return chat?.active ? chat.shown : undefined
  }

  remove(id: string): void {
    this.dirty.delete(id)
    if (this.chats.delete(id)) this.notify()
  }

  /** Drops every live chat that is not sending (the socket came back: the store is the truth again). */
  dropIdle(): string[] {
    const dropped = [...this.chats.keys()].filter((id) => !this.isSending(id))
    for (const id of dropped) {
      this.chats.delete(id)
      this.dirty.delete(id)
    }
    if (dropped.length > 0) this.notify()
    return dropped
  }

  clear(): void {
    this.flush()
    this.chats.clear()
    this.notify()
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  private refresh() {
    for (const id of this.dirty) {
      const chat = this.chats.get(id)
      if (chat) chat.shown = chat.messages
    }
    this.dirty.clear()
    this.notify()
  }

  private notify() {
    for (const l of this.listeners) l()
  }
}
