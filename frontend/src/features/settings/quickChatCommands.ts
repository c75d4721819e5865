// The quick-chat bar's typed commands as the agent page edits them.
import type { QuickChatCommand } from '@/lib/settings'

export const quickChatActions = [
  { value: 'record_with_notes', label: 'Record with notes' },
  { value: 'start_recap', label: 'Start recap' },
  { value: 'create_note', label: 'Create note' },
] as const

export const DEFAULT_QUICK_CHAT_COMMANDS: QuickChatCommand[] = [
  { trigger: '>record', action: 'record_with_notes' },
  { trigger: '>note', action: 'create_note' },
]

/** Triggers trimmed, rows without a trigger dropped, order kept. */
export function normaliseQuickChatCommands(rows: QuickChatCommand[]): QuickChatCommand[] {
  return rows.map((r) => ({ trigger: r.trigger.trim(), action: r.action })).filter((r) => r.trigger !== '')
}

export function sameQuickChatCommands(a: QuickChatCommand[], b: QuickChatCommand[]): boolean {
  return a.length === b.length && a.every((r, i) => r.trigger === b[i].trigger && r.action === b[i].action)
}
