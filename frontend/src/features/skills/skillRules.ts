// The skill editor's text rules: the identifier filter, the tag rule, the search match and the markdown
// operations on a selection. Pure functions, so the components only apply their results.
import { isBackendAddress } from '@/lib/api'
import type { LearnedSkill } from './api'

export const skillCategories = [
  'debugging',
  'configuration',
  'architecture',
  'performance',
  'deployment',
  'workflow',
  'other',
] as const

export const isSkillCategory = (c: string): c is (typeof skillCategories)[number] => (skillCategories as readonly string[]).includes(c)

/** What an identifier keeps of the typed text: lower case letters, digits, "_" and "-". */
export function sanitizeSkillId(typed: string): string {
  return typed.toLowerCase().replace(/[^a-z0-9_-]/g, '')
}

/** The tag a pending text commits to: trimmed, one trailing "," removed, trimmed again; "" commits nothing. */
export function tagOf(text: string): string {
  let t = text.trim()
  if (t.endsWith(',')) t = t.slice(0, -1)
  return t.trim()
}

/**
 * Commits a pending text: the tags with it appended unless the same tag (same case) is there, and whether
 * the pending field empties (it keeps its text when nothing was committed).
 */
export function commitTag(tags: readonly string[], pending: string): { tags: string[]; cleared: boolean } {
  const tag = tagOf(pending)
  if (!tag) return { tags: [...tags], cleared: false }
  return { tags: tags.includes(tag) ? [...tags] : [...tags, tag], cleared: true }
}

/** Whether a skill matches an applied search text (trimmed, case-insensitive; empty matches all). */
export function skillMatches(skill: Pick<LearnedSkill, 'title' | 'problem' | 'solution' | 'tags'>, search: string): boolean {
  const q = search.trim().toLowerCase()
  if (!q) return true
  return (
    skill.title.toLowerCase().includes(q) ||
    skill.problem.toLowerCase().includes(q) ||
    skill.solution.toLowerCase().includes(q) ||
    skill.tags.some((t) => t.toLowerCase().includes(q))
  )
}

/**
 * Whether the page may load an image from this address: https anywhere, plain http only from the backend
 * (what the page's image policy lets through); anything else stays unloaded.
 */
export function loadableImage(address: string | null | undefined): boolean {
  if (!address) return false
  let url: URL
  try {
    url = new URL(address)
  } catch {
    return false
  }
  if (url.protocol === 'https:') return true
  return url.protocol === 'http:' && isBackendAddress(address)
}

/** A text field's content with its selection (start <= end, offsets in UTF-16 units). */
export interface Selection {
  text: string
  start: number
  end: number
}

/** Replaces the selection by open + (selected text or placeholder) + close and selects the inner text. */
export function wrapSelection(s: Selection, open: string, close = open, placeholder = ''): Selection {
  const inner = s.start === s.end ? placeholder : s.text.slice(s.start, s.end)
  const text = s.text.slice(0, s.start) + open + inner + close + s.text.slice(s.end)
  const start = s.start + open.length
  return { text, start, end: start + inner.length }
}

/** Inserts a prefix at the start of the line that holds the selection's start; the selection moves with it. */
export function prefixLine(s: Selection, prefix: string): Selection {
  // lastIndexOf reads a negative position as 0, so a caret at 0 would find a line break right after it
  const lineStart = s.start === 0 ? 0 : s.text.lastIndexOf('\n', s.start - 1) + 1
  const text = s.text.slice(0, lineStart) + prefix + s.text.slice(lineStart)
  return { text, start: s.start + prefix.length, end: s.end + prefix.length }
}

/** Puts the selection (or "code") on its own lines between two fences and selects it. */
export function codeBlock(s: Selection, placeholder: string): Selection {
  return wrapSelection(s, '\n```\n', '\n```\n', placeholder)
}

/** Replaces the selection by a link "[text](url)" and selects "url". */
export function insertLink(s: Selection, placeholder: string): Selection {
  const label = s.start === s.end ? placeholder : s.text.slice(s.start, s.end)
  const before = s.text.slice(0, s.start) + '[' + label + ']('
  const text = before + 'url)' + s.text.slice(s.end)
  return { text, start: before.length, end: before.length + 3 }
}

export type MarkdownOp = 'h1' | 'h2' | 'bold' | 'italic' | 'code' | 'bullet' | 'numbered' | 'quote' | 'codeBlock' | 'link'

/** The words an operation inserts where nothing is selected, in the interface language. */
export interface MarkdownWords {
  heading: string
  bold: string
  italic: string
  code: string
  text: string
}

export function applyMarkdownOp(s: Selection, op: MarkdownOp, words: MarkdownWords): Selection {
  switch (op) {
    case 'h1':
      return wrapSelection(s, '# ', '', words.heading)
    case 'h2':
      return wrapSelection(s, '## ', '', words.heading)
    case 'bold':
      return wrapSelection(s, '**', '**', words.bold)
    case 'italic':
      return wrapSelection(s, '*', '*', words.italic)
    case 'code':
      return wrapSelection(s, '`', '`', words.code)
    case 'bullet':
      return prefixLine(s, '- ')
    case 'numbered':
      return prefixLine(s, '1. ')
    case 'quote':
      return prefixLine(s, '> ')
    case 'codeBlock':
      return codeBlock(s, words.code)
    case 'link':
      return insertLink(s, words.text)
  }
}

/** The operation of a Ctrl/Cmd shortcut in a markdown field (letter typed without Shift), if any. */
export function shortcutOp(e: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }): MarkdownOp | null {
  if (!(e.ctrlKey || e.metaKey) || e.shiftKey) return null
  switch (e.key.toLowerCase()) {
    case 'b':
      return 'bold'
    case 'i':
      return 'italic'
    case 'e':
      return 'code'
    case 'k':
      return 'link'
    default:
      return null
  }
}
