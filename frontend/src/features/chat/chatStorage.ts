// What the chat keeps in the page's storage: unsent drafts, by conversation ("__new__" for a chat not
// created yet). Attachments stay in memory; only the text is written, the last 20 in insertion order. Signing out (and the
// shell's clear_webview_storage) removes all of it; transcript text is never kept here.
import type { ComposerFile, ImageAttachment } from './composerLogic'

const PREFIX = 'wyk.chat.'
export const DRAFTS_KEY = 'wyk.chatDrafts'
export const MAX_STORED_DRAFTS = 20
const NEW_CHAT = '__new__'

function local(): Storage | undefined {
  try {
    return typeof window !== 'undefined' ? window.localStorage : undefined
  } catch {
    return undefined
  }
}

export interface ChatDraft {
  text: string
  images: ImageAttachment[]
  files: ComposerFile[]
  /** Contexts kept with the draft; the composer writes none. Never stored. */
  contextIds: string[]
}
const textDraft = (text: string): ChatDraft => ({ text, images: [], files: [], contextIds: [] })

let drafts: Map<string, ChatDraft> | null = null

function store(): Map<string, ChatDraft> {
  if (drafts) return drafts
  drafts = new Map()
  try {
    const parsed: unknown = JSON.parse(local()?.getItem(DRAFTS_KEY) ?? '{}')
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed))
      for (const [key, text] of Object.entries(parsed)) if (typeof text === 'string' && text !== '') drafts.set(key, textDraft(text))
  } catch {
    // an unreadable item leaves the store empty
  }
  return drafts
}

function write(map: Map<string, ChatDraft>): void {
  const kept = [...map].filter(([, d]) => d.text.trim() !== '').slice(-MAX_STORED_DRAFTS)
  try {
    local()?.setItem(DRAFTS_KEY, JSON.stringify(Object.fromEntries(kept.map(([k, d]) => [k, d.text]))))
  } catch {
    // a full or disabled storage keeps the drafts in memory only
  }
}

export function loadDraft(conversationId: string | null): string {
  return loadChatDraft(conversationId).text
}

export function saveDraft(conversationId: string | null, text: string): void {
  saveChatDraft(conversationId, textDraft(text))
}

export function loadChatDraft(conversationId: string | null): ChatDraft {
  return store().get(conversationId ?? NEW_CHAT) ?? textDraft('')
}

/** Keeps a draft (an empty one is removed); an existing key keeps its place in the order. */
export function saveChatDraft(conversationId: string | null, draft: ChatDraft): void {
  const map = store()
  const key = conversationId ?? NEW_CHAT
  if (draft.text.trim() === '' && draft.images.length === 0 && draft.files.length === 0 && draft.contextIds.length === 0) map.delete(key)
  else map.set(key, draft)
  write(map)
}

/** Removes every chat entry from the page's session and local storage, and the drafts in memory. */
export function clearChatStorage(): void {
  drafts = new Map()
  const session = (() => {
    try {
      return typeof window !== 'undefined' ? window.sessionStorage : undefined
    } catch {
      return undefined
    }
  })()
  for (const s of [session, local()]) {
    if (!s) continue
    try {
      s.removeItem(DRAFTS_KEY)
      for (let i = s.length - 1; i >= 0; i--) {
        const key = s.key(i)
        if (key?.startsWith(PREFIX)) s.removeItem(key)
      }
    } catch {
      // nothing stored to clear
    }
  }
}

/** Forgets the in-memory drafts so the next use reads storage again (tests and a new page load). */
export function resetDraftStoreForTests(): void {
  drafts = null
}
