// The quick-chat bar's state rules: modes, window heights, suggestions, highlight moves, time and size labels.
import type { Conversation } from '@/features/chat'
import { formatNumber, type I18nValue, type Locale, type TextKey } from '@/i18n/i18n'

export const BAR_WIDTH = 620
export const HEIGHT_COLLAPSED = 58
export const HEIGHT_EXPANDED = 440
export const HEIGHT_REPLY = 520
export const HEIGHT_NOTE = 440
export const MAX_RECENT = 5
export const MAX_DOCS = 5
export const MAX_FILES = 6
export const SEARCH_PAUSE_MS = 220
export const NOTE_SAVE_MS = 600
/** How long after a reply ends the bar keeps asking not to be hidden on losing the focus. */
export const BLUR_RELEASE_MS = 1200

export type BarMode = 'note' | 'reply' | 'docs' | 'suggestions'

export interface QuickChatStarter {
  id: 'summarize-day' | 'draft-standup' | 'new-chat'
  label: TextKey
  prompt: TextKey | null
}

export const quickChatStarters: readonly QuickChatStarter[] = [
  { id: 'summarize-day', label: 'quickChat.starters.summarizeDayLabel', prompt: 'quickChat.starters.summarizeDayPrompt' },
  { id: 'draft-standup', label: 'quickChat.starters.draftStandupLabel', prompt: 'quickChat.starters.draftStandupPrompt' },
  { id: 'new-chat', label: 'quickChat.starters.newChatLabel', prompt: null },
]

export type SuggestionRow = { kind: 'recent'; conversation: Conversation } | { kind: 'starter'; starter: QuickChatStarter }

/** The newest chats, then the starters. */
export function suggestionRows(conversations: Conversation[]): SuggestionRow[] {
  const recent = [...conversations].sort((a, b) => b.updatedAt.getTime() - a.updatedAt.getTime()).slice(0, MAX_RECENT)
  return [
    ...recent.map((conversation): SuggestionRow => ({ kind: 'recent', conversation })),
    ...quickChatStarters.map((starter): SuggestionRow => ({ kind: 'starter', starter })),
  ]
}

export const isWindowsAgent = (ua: string) => ua.includes('Windows')

/** Screenshots only where the shell can take them: macOS, and Linux through X11's root window. */
export const canCaptureScreen = (ua: string) => !isWindowsAgent(ua) && /Macintosh|Mac OS X|X11|Linux/.test(ua)

export function barMode(s: { noteId: string | null; replyShown: boolean; input: string }): BarMode {
  if (s.noteId) return 'note'
  if (s.replyShown) return 'reply'
  if (s.input.trim()) return 'docs'
  return 'suggestions'
}

export function barHeight(mode: BarMode, listOpen: boolean): number {
  if (mode === 'note') return HEIGHT_NOTE
  if (mode === 'reply') return HEIGHT_REPLY
  return mode === 'docs' || listOpen ? HEIGHT_EXPANDED : HEIGHT_COLLAPSED
}

export interface ListState {
  open: boolean
  highlight: number
}

/** An arrow key in the bar: `rows` is the number of rows of the current list. */
export function arrowMove(mode: BarMode, key: 'down' | 'up', s: ListState, rows: number): ListState {
  if (mode === 'reply' || mode === 'note') return s
  const last = Math.max(0, rows - 1)
  if (mode === 'docs') {
    const highlight = key === 'down' ? Math.min(s.highlight + 1, last) : Math.max(s.highlight - 1, 0)
    return { ...s, highlight }
  }
  if (key === 'down') {
    if (!s.open) return { open: true, highlight: 0 }
    return { open: true, highlight: Math.min(s.highlight + 1, last) }
  }
  if (!s.open) return s
  if (s.highlight <= 0) return { open: false, highlight: 0 }
  return { open: true, highlight: s.highlight - 1 }
}

/** The hint under the input. */
export function hintText(mode: BarMode, loading: boolean): TextKey | undefined {
  if (mode === 'reply') return loading ? 'quickChat.hintReplyLoading' : 'quickChat.hintReply'
  if (mode === 'docs') return 'quickChat.hintDocs'
  return undefined
}

export function timeAgo(when: Date, t: I18nValue['t'], now: Date = new Date()): string {
  const s = Math.max(0, Math.floor((now.getTime() - when.getTime()) / 1000))
  if (s < 60) return t('quickChat.ago.now')
  const m = Math.floor(s / 60)
  if (m < 60) return t('quickChat.ago.minutes', { count: m })
  const h = Math.floor(m / 60)
  if (h < 24) return t('quickChat.ago.hours', { count: h })
  const d = Math.floor(h / 24)
  if (d < 7) return t('quickChat.ago.days', { count: d })
  const w = Math.floor(d / 7)
  if (w < 5) return t('quickChat.ago.weeks', { count: w })
  return t('quickChat.ago.months', { count: Math.floor(d / 30) })
}

export function fileSizeText(bytes: number, locale: Locale = 'en'): string {
  const units = locale === 'fr' ? ['o', 'Ko', 'Mo', 'Go'] : ['B', 'KB', 'MB', 'GB']
  let v = bytes
  let i = 0
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024
    i++
  }
  const text = formatNumber(Number(v >= 10 || i === 0 ? v.toFixed(0) : v.toFixed(1)), locale)
  return `${text} ${units[i]}`
}
