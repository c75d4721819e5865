// What the chat keeps in the page's storage: unsent drafts, by conversation. Signing out (and the shell's
// clear_webview_storage) removes all of it; transcript text is never kept here.
const PREFIX = 'wyk.chat.'
const draftKey = (conversationId: string | null) => `${PREFIX}draft:${conversationId ?? '__new__'}`

function storage(): Storage | undefined {
  try {
    return typeof window !== 'undefined' ? window.sessionStorage : undefined
  } catch {
    return undefined
  }
}

export function loadDraft(conversationId: string | null): string {
  return storage()?.getItem(draftKey(conversationId)) ?? ''
}

export function saveDraft(conversationId: string | null, text: string): void {
  const s = storage()
  if (!s) return
  try {
    if (text) s.setItem(draftKey(conversationId), text)
    else s.removeItem(draftKey(conversationId))
  } catch {
    // a full storage only loses the draft
  }
}

/** Removes every chat entry from the page's session and local storage. */
export function clearChatStorage(): void {
  for (const s of [storage(), typeof window !== 'undefined' ? window.localStorage : undefined]) {
    if (!s) continue
    for (let i = s.length - 1; i >= 0; i--) {
      const key = s.key(i)
      if (key?.startsWith(PREFIX)) s.removeItem(key)
    }
  }
}
