export type WindowMode = 'main' | 'quick-chat' | 'chat-cards' | 'meeting-card'

/** The window mode of a page, from its location's fragment (a prefix test). */
export function windowModeFromHash(hash: string): WindowMode {
  if (hash.startsWith('#/quick')) return 'quick-chat'
  if (hash.startsWith('#/cards')) return 'chat-cards'
  if (hash.startsWith('#/meeting-card')) return 'meeting-card'
  return 'main'
}
