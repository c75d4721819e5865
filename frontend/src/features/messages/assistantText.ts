// The parser of assistant texts as they are stored: their inline markers (tools, results, progress,
// audio, choices, learned skills) read into segments, and the small readers of preview addresses and tool parts.
import { backendBaseUrl } from '@/lib/api'
import type { MessagePart, ToolPart, ToolState } from './messages'
import { removeForms, STATUS_FORM } from './markerForms'

export interface SegmentTool {
  name: string
  args: Record<string, unknown>
  pendingApprovalId?: string
}
export interface SegmentResult {
  name: string
  output: string
  previewUrl?: string
}
export interface Choices {
  question: string
  choices: string[]
}

export type AssistantSegment =
  | { type: 'text'; content: string }
  | { type: 'interactive'; question: Choices }
  | { type: 'tool'; tool: SegmentTool }
  | { type: 'result'; result: SegmentResult }
  | { type: 'audio'; audio: { base64: string; duration: number } }
  | { type: 'tool-progress'; toolName: string }
  | { type: 'skill-learned'; data: unknown }
  | { type: 'tool-group'; toolName: string; items: { tool: SegmentTool; result: SegmentResult | null }[] }

const PROGRESS = /\n?⏳ (\w+)\.\.\.\n?/gu
const PROJECT = /\n?🔗PROJECT:[^🔗]+🔗\n?/gu
const CANVAS = /\n?🎨CANVAS:[^🎨]+🎨\n?/gu
const COMPACT = /\n?📦COMPACT:[^📦]+📦\n?/gu
// (a record ends at the first 🧠, as the display strips it: looking further made many openings quadratic)
const LEARNED = /\n?🧠LEARNED:(\{[^🧠]*\})🧠\n?/gu
// a status line with the blanks and the line break before it
const STATUS = new RegExp(STATUS_FORM, 'gu')
const statusLead = () => ({ blanks: true, newline: true })
const TOOL_BLOCK = /\n?(🔧|📋) \*\*(\w+)\*\*\n```(?:json)?\n([\s\S]*?)\n?```\n?/gu
const RESULT_PREVIEW = /🌐PREVIEW:([^\s🌐]+)🌐/u
const PREVIEW = /🌐PREVIEW:([^🌐]+)🌐/gu
const AUDIO = /🔊AUDIO:([A-Za-z0-9+/=]+):(\d+(?:\.\d+)?)🔊/u
const APPROVAL = /⏳ \*\*Awaiting approval\*\* \(ID: `([0-9a-f-]+)`\)/u
const APPROVALS = new RegExp(APPROVAL.source, 'gu')

/** The question and answer choices of a "::choices::" block, or nothing. */
export function parseChoices(text: string): Choices | undefined {
  const start = text.indexOf('::choices::\n')
  if (start < 0) return undefined
  const bodyStart = start + '::choices::\n'.length
  const end = text.indexOf('::end::', bodyStart)
  if (end < 0) return undefined
  const choices = text
    .slice(bodyStart, end)
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l.startsWith('-'))
    .map((l) => l.slice(1).trim())
    .filter((l) => l !== '')
  if (choices.length === 0) return undefined
  return { question: text.slice(0, text.indexOf('::choices::')).trim(), choices }
}

/** The identifier of the first awaiting-approval marker, or nothing. */
export function awaitingApprovalId(text: string): string | undefined {
  return APPROVAL.exec(text)?.[1]
}

function parseObject(json: string): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(json)
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
  } catch {
    return {}
  }
}

/** A piece of plain text between blocks: a question, nothing (approval notice) or text. */
function proseSegment(text: string): AssistantSegment | undefined {
  const choices = parseChoices(text)
  if (choices) return { type: 'interactive', question: choices }
  if (awaitingApprovalId(text) !== undefined) return undefined
  return { type: 'text', content: text }
}

function groupTools(segments: AssistantSegment[]): AssistantSegment[] {
  const out: AssistantSegment[] = []
  let i = 0
  const resultFor = (name: string) => {
    const next = segments[i]
    return next?.type === 'result' && next.result.name === name ? next : undefined
  }
  while (i < segments.length) {
    const s = segments[i]
    if (s.type !== 'tool') {
      out.push(s)
      i++
      continue
    }
    const name = s.tool.name
    if (s.tool.pendingApprovalId !== undefined) {
      out.push(s)
      i++
      const r = resultFor(name)
      if (r) {
        out.push(r)
        i++
      }
      continue
    }
    const run: { tool: SegmentTool; result: SegmentResult | null }[] = []
    for (let t = segments[i]; t?.type === 'tool' && t.tool.name === name && t.tool.pendingApprovalId === undefined; t = segments[i]) {
      i++
      const r = resultFor(name)
      if (r) i++
      run.push({ tool: t.tool, result: r ? r.result : null })
    }
    if (run.length >= 2) out.push({ type: 'tool-group', toolName: name, items: run })
    else {
      out.push({ type: 'tool', tool: run[0].tool })
      if (run[0].result) out.push({ type: 'result', result: run[0].result })
    }
  }
  return out
}

const CACHE_LIMIT = 500
const cache = new Map<string, AssistantSegment[]>()

/** The segments of one assistant text; the last 500 distinct texts are kept. */
export function parseAssistantText(input: string): AssistantSegment[] {
  const hit = cache.get(input)
  if (hit) return hit

  const progress = [...input.matchAll(PROGRESS)].map((m) => m[1])
  let text = input.replace(PROGRESS, '').replace(PROJECT, '').replace(CANVAS, '').replace(COMPACT, '')
  const skills: unknown[] = []
  for (const m of text.matchAll(LEARNED)) {
    try {
      skills.push(JSON.parse(m[1]))
    } catch {
      // a record that does not parse is skipped
    }
  }
  text = removeForms(text.replace(LEARNED, ''), STATUS, statusLead)

  const segments: AssistantSegment[] = []
  const addProse = (piece: string) => {
    const seg = piece ? proseSegment(piece) : undefined
    if (seg) segments.push(seg)
  }
  // a call awaits the first approval marker after it: the markers are found once, not once per call
  const approvals = [...text.matchAll(APPROVALS)]
  let approval = 0
  let last = 0
  for (const m of text.matchAll(TOOL_BLOCK)) {
    addProse(text.slice(last, m.index).trim())
    last = m.index + m[0].length
    const [, mark, name, body] = m
    if (mark === '🔧') {
      while (approval < approvals.length && approvals[approval].index < last) approval++
      segments.push({ type: 'tool', tool: { name, args: parseObject(body), pendingApprovalId: approvals[approval]?.[1] } })
    } else {
      const preview = RESULT_PREVIEW.exec(body)
      const output = (preview ? body.replace(preview[0], '').trim() : body).replace(/\\`\\`\\`/g, '```')
      const result: SegmentResult = { name, output }
      if (preview) result.previewUrl = preview[1]
      segments.push({ type: 'result', result })
    }
  }
  const rest = text.slice(last).trim()
  const audio = rest ? AUDIO.exec(rest) : null
  if (audio) {
    addProse(rest.replace(audio[0], '').trim())
    segments.push({ type: 'audio', audio: { base64: audio[1], duration: Math.trunc(Number(audio[2])) } })
  } else addProse(rest)
  if (segments.length === 0 && text.trim() !== '') {
    const trimmed = text.trim()
    segments.push(parseChoices(trimmed) ? { type: 'interactive', question: parseChoices(trimmed)! } : { type: 'text', content: trimmed })
  }

  const running = progress.at(-1)
  if (running !== undefined && running !== 'thinking') {
    const lines = progress.filter((p) => p === running).length
    const calls = segments.filter((s) => s.type === 'tool' && s.tool.name === running).length
    if (lines > calls) segments.push({ type: 'tool-progress', toolName: running })
  }
  for (const data of skills) segments.push({ type: 'skill-learned', data })

  const result = groupTools(segments)
  if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value as string)
  cache.set(input, result)
  return result
}

export function assistantTextCached(text: string): boolean {
  return cache.has(text)
}

/** A preview address as the page can load it: relative and document-preview addresses go to the backend. */
export function resolvePreviewUrl(address: string): string {
  const url = address.trim()
  if (url.startsWith('/')) return backendBaseUrl() + url
  try {
    const parsed = new URL(url)
    if (parsed.pathname.startsWith('/api/documents/preview/')) return backendBaseUrl() + parsed.pathname + parsed.search
  } catch {
    // not an address: shown as written
  }
  return url
}

export function previewUrls(text: string): string[] {
  return [...text.matchAll(PREVIEW)].map((m) => resolvePreviewUrl(m[1]))
}

export function lastPreviewUrl(text: string): string | undefined {
  return previewUrls(text).at(-1)
}

export function fileNameFromUrl(address: string): string {
  try {
    const segments = new URL(address, 'http://local.invalid/').pathname.split('/').filter(Boolean)
    const last = segments.at(-1)
    return last === undefined ? address : decodeURIComponent(last)
  } catch {
    return address
  }
}

export function isToolPart(part: MessagePart): part is ToolPart {
  if (part.type === 'dynamic-tool') return true
  return part.type.startsWith('tool-') && typeof (part as { toolCallId?: unknown }).toolCallId === 'string'
}

export function toolPartInfo(part: ToolPart): { toolName: string; toolCallId: string; state: ToolState; input: unknown; output: unknown } {
  const raw = (part as { toolName?: unknown }).toolName
  let toolName: string
  if (typeof raw === 'string') toolName = raw
  else if (raw && typeof raw === 'object' && typeof (raw as { name?: unknown }).name === 'string') toolName = (raw as { name: string }).name
  else toolName = part.type.replace(/^tool-/, '')
  return { toolName, toolCallId: part.toolCallId, state: part.state, input: part.input, output: part.output }
}
