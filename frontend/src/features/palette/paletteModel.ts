import { isPrimaryModifier } from '@/lib/platform'

export const PALETTE_CONVERSATION_LIMIT = 12

/** With no search the first 12 active conversations; with one, every active one and the archive. */
export function paletteConversationLists<T extends { settledAt: Date | null }>(
  conversations: T[],
  search: string,
): { listed: T[]; archived: T[] } {
  const active = conversations.filter((c) => !c.settledAt)
  const archived = conversations.filter((c) => !!c.settledAt)
  if (search === '') return { listed: active.slice(0, PALETTE_CONVERSATION_LIMIT), archived: [] }
  return { listed: active, archived }
}

export type PaletteKeyAction = { kind: 'toggle' } | { kind: 'jump'; id: string } | null

type KeyState = Pick<KeyboardEvent, 'code' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey'>

/** Modifier+K toggles; modifier+1..9 (no Shift, no Alt) opens that entry of the jump order, if any; the order is
 * asked for only on a jump key. */
export function paletteKeyAction(e: KeyState, jumpOrder: () => readonly string[]): PaletteKeyAction {
  if (!isPrimaryModifier(e)) return null
  if (e.code === 'KeyK') return { kind: 'toggle' }
  const m = /^Digit([1-9])$/.exec(e.code)
  if (!m || e.shiftKey || e.altKey) return null
  const id = jumpOrder()[Number(m[1]) - 1]
  return id ? { kind: 'jump', id } : null
}
