// What the message display makes of machine markers, file paths, element references and the small
// grammars inside tool outputs (audio, images, skill lists, produced documents, batch results).

import { removeForms, STATUS_FORM, type Lead } from './markerForms'

/** The page's own word in front of a failed call's text. */
export const ERROR_PREFIX = 'Error:'

/** Whether a result's text reads as a failure. */
export const isFailedOutput = (text: string) => text.startsWith(ERROR_PREFIX) || text.includes('timed out')

export interface TextSegment {
  type: 'text' | 'path' | 'element-ref'
  value: string
}
export interface ElementReference {
  tag: string
  classes: string
  text: string
}
export interface AudioMarker {
  base64: string
  duration: number
  audioId: string
  wasStreamed: boolean
}
export interface BatchEntry {
  index: number
  toolName: string
  output: string
  isError: boolean
}

export const stripToolPrefix = (name: string) => name.replace(/^wyk_/, '')

// One scan; at each position the first form that matches wins.
const DISPLAY_MARKERS = new RegExp(
  [
    STATUS_FORM,
    String.raw`⏳ \w+\.\.\.\n?`,
    String.raw`(?:🔗PROJECT:[^🔗]+🔗|🎨CANVAS:[^🎨]+🎨|📦COMPACT:[^📦]+📦|🌐PREVIEW:[^🌐]+🌐)\n?`,
    String.raw`🧠LEARNED:[\s\S]*?🧠\n?`,
    String.raw`<Source\s+id=[^/<]*\/>`,
    // a reasoning block ends at its close, and is not looked for past the next opening
    String.raw`<think>(?:(?!<think>)[\s\S])*?<\/think>`,
    String.raw`📷IMAGE:\S+\n?`,
  ].join('|'),
  'gu',
)
// a status line takes the blanks before it; the other marks a line break, but the tags nothing
const displayLead = (match: string): Lead => {
  const status = /^[✓✗⊘]/u.test(match)
  return { blanks: status, newline: !status && match[0] !== '<' }
}
const MARKER_HINT = /[✓✗⊘⏳🔗🎨📦🧠🌐📷]|<Source|<think/u
const DISPLAY_CACHE_LIMIT = 500
const displayCache = new Map<string, string>()

/** The text the message view shows for an assistant text part. */
export function stripDisplayMarkers(text: string, streaming = false): string {
  if (!MARKER_HINT.test(text)) return text
  if (streaming) return removeForms(text, DISPLAY_MARKERS, displayLead).trim()
  const hit = displayCache.get(text)
  if (hit !== undefined) {
    displayCache.delete(text)
    displayCache.set(text, hit)
    return hit
  }
  const stripped = removeForms(text, DISPLAY_MARKERS, displayLead).trim()
  if (displayCache.size >= DISPLAY_CACHE_LIMIT) {
    const oldest = [...displayCache.keys()].slice(0, 100)
    for (const k of oldest) displayCache.delete(k)
  }
  displayCache.set(text, stripped)
  return stripped
}

export const displayCacheSize = () => displayCache.size

const PATH_CANDIDATE = /(?:\/(?:Users|home|etc|var|tmp|opt|srv|usr|mnt|media)\/|~\/|[A-Z]:[/\\])[^\s),;>"'`\]]+/g
const ELEMENT_REF = /\[element: <([^>]+)> at [^[\]"]+?(?:\s*"([^"]*)")?\]/
const ELEMENT_REF_LINE = new RegExp(ELEMENT_REF.source + String.raw`\n?`, 'g')

interface Found {
  start: number
  end: number
  type: TextSegment['type']
}

/** A candidate's accepted path (trailing ".", ":" and "," cut off) or nothing. */
function acceptPath(candidate: string, start: number, text: string): string | undefined {
  if (start >= 3 && text.slice(start - 3, start) === '://') return undefined
  if (candidate.split(/[/\\]/).filter(Boolean).length < 2) return undefined
  const trimmed = candidate.replace(/[.:,]+$/, '')
  return trimmed.length >= 3 ? trimmed : undefined
}

export function splitPathReferences(text: string): TextSegment[] {
  const refs: Found[] = [...text.matchAll(ELEMENT_REF_LINE)].map((m) => ({ start: m.index, end: m.index + m[0].length, type: 'element-ref' }))
  const found: Found[] = [...refs]
  for (const m of text.matchAll(PATH_CANDIDATE)) {
    const path = acceptPath(m[0], m.index, text)
    if (path === undefined) continue
    const span = { start: m.index, end: m.index + path.length, type: 'path' as const }
    if (!refs.some((r) => span.start < r.end && r.start < span.end)) found.push(span)
  }
  found.sort((a, b) => a.start - b.start)
  const out: TextSegment[] = []
  let at = 0
  for (const f of found) {
    if (f.start > at) out.push({ type: 'text', value: text.slice(at, f.start) })
    out.push({ type: f.type, value: text.slice(f.start, f.end) })
    at = f.end
  }
  if (at < text.length || out.length === 0) out.push({ type: 'text', value: text.slice(at) })
  return out
}

const PROTECTED = /```[\s\S]*?```|`[^`\n]+`|\[[^[\]]*\]\([^()]*\)/g

/** Markdown with bare paths turned into "filepath://" links; code and links are left alone. */
export function linkifyPaths(markdown: string): string {
  const linkify = (piece: string) =>
    piece.replace(PATH_CANDIDATE, (candidate: string, offset: number) => {
      const path = acceptPath(candidate, offset, piece)
      return path === undefined ? candidate : `[${path}](filepath://${path})${candidate.slice(path.length)}`
    })
  let out = ''
  let at = 0
  for (const m of markdown.matchAll(PROTECTED)) {
    out += linkify(markdown.slice(at, m.index)) + m[0]
    at = m.index + m[0].length
  }
  return out + linkify(markdown.slice(at))
}

export function parseElementReference(text: string): ElementReference | undefined {
  const m = ELEMENT_REF.exec(text)
  if (!m) return undefined
  const dot = m[1].indexOf('.')
  return { tag: dot < 0 ? m[1] : m[1].slice(0, dot), classes: dot < 0 ? '' : m[1].slice(dot), text: m[2] ?? '' }
}

export { splitFolderSuffix } from '@/lib/folderBlock'

const AUDIO_OPEN = '🔊AUDIO:'
const AUDIO_CLOSE = '🔊'

/** The spoken-audio marker of a tool output, with the output's text without it. */
export function parseAudioMarker(output: string, messageId?: string): { marker: AudioMarker; displayText: string } | undefined {
  const open = output.indexOf(AUDIO_OPEN)
  if (open < 0) return undefined
  const from = open + AUDIO_OPEN.length
  const close = output.lastIndexOf(AUDIO_CLOSE)
  if (close < from) return undefined
  const content = output.slice(from, close)
  const fields = content.split(':')
  if (content === '' || fields.length < 2) return undefined
  let audioId: string | undefined
  if (fields.length >= 3 && /[a-f]/.test(fields[fields.length - 1])) audioId = fields.pop()
  const durationField = fields.pop()!
  const base64 = fields.join(':')
  if (!/^\d/.test(durationField) || base64 === '') return undefined
  const duration = parseInt(durationField, 10)
  const marker: AudioMarker = {
    base64,
    duration,
    audioId: audioId ?? `audio_${messageId ?? 'unknown'}_${base64.slice(0, 20)}_${duration}`,
    wasStreamed: audioId !== undefined,
  }
  return { marker, displayText: (output.slice(0, open) + output.slice(close + AUDIO_CLOSE.length)).trim() }
}

const IMAGE_MARKER = /📷IMAGE:(\S+)/gu

export function extractImageMarkers(output: string): string[] {
  return [...output.matchAll(IMAGE_MARKER)].map((m) => m[1]).filter((src) => src.startsWith('data:image/'))
}

/** The output without its image markers, when it held at least one image; otherwise unchanged. */
export function imageDisplayText(output: string): string {
  return extractImageMarkers(output).length > 0 ? output.replace(IMAGE_MARKER, '').trim() : output
}

function skillList(json: string): Record<string, unknown>[] | undefined {
  try {
    const v: unknown = JSON.parse(json)
    if (!Array.isArray(v) || v.length === 0) return undefined
    const first = v[0] as { skill_id?: unknown } | null
    return first && typeof first.skill_id === 'string' && first.skill_id !== '' ? (v as Record<string, unknown>[]) : undefined
  } catch {
    return undefined
  }
}

export function parseSkillsOutput(output: string): Record<string, unknown>[] | undefined {
  let text = output
  if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) {
    try {
      const s: unknown = JSON.parse(text)
      if (typeof s === 'string') text = s
    } catch {
      // read as written
    }
  }
  const block = /🔎SKILLS:([\s\S]*?)🔎/u.exec(text)
  return block ? skillList(block[1]) : skillList(text)
}

const DOC_PATH = String.raw`(?:\/[^\s\`"']+|[A-Za-z]:[/\\][^\s\`"']+)`
const DOC_PATH_RULES = [/Path:\s*`([^`]+)`/, new RegExp(`Path:\\s*(${DOC_PATH})`), new RegExp(`characters to\\s+(${DOC_PATH})`)]
// A run of path characters from its first slash or drive, and a document's extension in it: only the
// run's first start can match (a later one sees less of it), so each run is read once.
const DOC_RUN = /(?:\/|[A-Za-z]:[/\\])[^\s`"']*/g
const DOC_EXT = /\.(?:pdf|docx|xlsx|pptx|csv|md|html|txt)\b/i

export function findDocumentPath(output: string): string | undefined {
  for (const rule of DOC_PATH_RULES) {
    const m = rule.exec(output)
    if (m) return m[1]
  }
  for (const [run] of output.matchAll(DOC_RUN)) {
    const from = run[0] === '/' ? 1 : 3
    const ext = DOC_EXT.exec(run.slice(from))
    if (ext) return run.slice(0, from + ext.index + ext[0].length)
  }
  return undefined
}

export function documentTitle(output: string, path: string | undefined): string {
  for (const m of output.matchAll(/\*\*([^*]+)\*\*/g)) if (/\.\w+$/.test(m[1])) return m[1]
  const last = path
    ?.split(/[/\\]/)
    .filter(Boolean)
    .at(-1)
  return last ?? 'Document'
}

export function parseBatchOutput(output: string): BatchEntry[] {
  const entries: BatchEntry[] = []
  for (const piece of output.split(/(?=\[\d+\] )/)) {
    const m = /^\[(\d+)\] (\w+):(?:\s([\s\S]*))?$/.exec(piece.trim())
    if (!m) continue
    const text = (m[3] ?? '').trim()
    entries.push({
      index: Number(m[1]),
      toolName: m[2],
      output: text,
      isError: isFailedOutput(text) || text.includes('Skipped'),
    })
  }
  return entries
}
