// When the chat page shows its thinking indicator, and how it tells the time spent.
import { isToolPart, toolPartInfo, type ChatMessage } from '@/features/messages'
import { durationUnits, formatFixed } from '@/i18n/durations'
import type { Locale } from '@/i18n/i18n'

/**
 * Where the indicator shows while a reply is generated: below the list after the user's message, inside
 * the assistant's last message while it has nothing new to show (no parts, a finished tool, empty text or
 * another kind of part such as reasoning); nowhere while a tool runs or text is arriving.
 */
export function thinkingPlacement(messages: readonly ChatMessage[], generating: boolean): 'below' | 'inside' | null {
  const last = messages.at(-1)
  if (!generating || !last) return null
  if (last.role === 'user') return 'below'
  if (last.role !== 'assistant') return null
  const part = last.parts.at(-1)
  if (!part) return 'inside'
  if (isToolPart(part)) {
    const { state } = toolPartInfo(part)
    return state === 'output-available' || state === 'output-error' ? 'inside' : null
  }
  if (part.type === 'text') return (part as { text?: string }).text ? null : 'inside'
  return 'inside'
}

/** Elapsed time: "12.3s" under a minute, then "1m 5.0s". */
export function formatThinkingTime(ms: number, locale: Locale = 'en'): string {
  const tenths = Math.floor(Math.max(0, ms) / 100)
  const { s, m } = durationUnits(locale)
  if (tenths < 600) return `${formatFixed(tenths / 10, 1, locale)}${s}`
  return `${Math.floor(tenths / 600)}${m}${formatFixed((tenths % 600) / 10, 1, locale)}${s}`
}
