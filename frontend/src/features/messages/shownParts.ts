// Which parts of a message are shown, how tool rows are grouped and joined, and how a tool part's
// result, approval and special card are read.
import type { I18nValue } from '@/i18n/i18n'
import { isToolPart, lastPreviewUrl, toolPartInfo } from './assistantText'
import type { ChatMessage, MessagePart, ToolPart } from './messages'
import { ERROR_PREFIX, findDocumentPath, parseSkillsOutput, stripDisplayMarkers, stripToolPrefix } from './textMarkers'
import { knownToolDisplay } from './toolDisplay'

export interface TerminalApproval {
  approval_id: string
  command: string
}

export interface ToolResult {
  name: string
  output: string
  previewUrl?: string
}

export interface MessageLayout {
  groupStart: Map<number, number[]>
  grouped: Set<number>
  rail: Set<number>
}

export const documentTools: ReadonlySet<string> = new Set([
  'create_document',
  'create_spreadsheet',
  'create_presentation',
  'edit_document',
  'edit_presentation',
  'edit_spreadsheet',
  'convert_document',
  'merge_documents',
  'fill_pdf_form',
  'pdf_operations',
])

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

const asText = (v: unknown): string => (typeof v === 'string' ? v : JSON.stringify(v) ?? '')

/** The output of a finished call as text: its `result` member when it has one, else its JSON. */
export function toolOutputText(part: ToolPart): string | undefined {
  if (part.state !== 'output-available' || part.output === undefined || part.output === null) return undefined
  const out = part.output
  if (isObject(out) && 'result' in out) return asText(out.result)
  return asText(out)
}

export function fullText(message: ChatMessage): string {
  return message.parts.map((p) => (p.type === 'text' ? (p as { text: string }).text : '')).join('')
}

/** Scanning from the end, a tool part comes before any text part with non-blank text. */
export function endsWithTool(message: ChatMessage): boolean {
  for (let i = message.parts.length - 1; i >= 0; i--) {
    const p = message.parts[i]
    if (isToolPart(p)) return true
    if (p.type === 'text' && (p as { text: string }).text.trim() !== '') return false
  }
  return false
}

export function isEmptyAssistant(message: ChatMessage): boolean {
  return message.parts.every((p) => (p.type === 'text' && (p as { text: string }).text === '') || (p.type === 'reasoning' && !(p as { text?: string }).text?.trim()))
}

/** The special card a finished call gets, if any. */
export function specialKind(name: string, output: string | undefined): 'batch' | 'skills' | 'document' | 'media' | undefined {
  if (name === 'batch') return 'batch'
  if (output === undefined) return undefined
  if (output.includes('🔊AUDIO:') || output.includes('📷IMAGE:')) return 'media'
  if (name === 'search_skills' && parseSkillsOutput(output)) return 'skills'
  if (documentTools.has(name) && findDocumentPath(output) !== undefined) return 'document'
  return undefined
}

type Kind = { kind: 'skip' } | { kind: 'block' } | { kind: 'row'; name: string; generic: boolean }

export function classifyPart(part: MessagePart | undefined): Kind {
  if (!part) return { kind: 'skip' }
  if (isToolPart(part)) {
    const info = toolPartInfo(part)
    const name = stripToolPrefix(info.toolName)
    if (name === 'plan') return { kind: 'skip' }
    if (name === 'ask_user_input') return { kind: 'block' }
    const finished = info.state === 'output-available' || info.state === 'output-error'
    return { kind: 'row', name, generic: finished && specialKind(name, toolOutputText(part)) === undefined }
  }
  if (part.type === 'text') {
    const text = (part as { text: string }).text
    return stripDisplayMarkers(text) !== '' || text.includes('<think>') ? { kind: 'block' } : { kind: 'skip' }
  }
  if (part.type === 'reasoning') return (part as { text?: string }).text?.trim() ? { kind: 'block' } : { kind: 'skip' }
  return { kind: 'block' }
}

export function computeLayout(message: ChatMessage): MessageLayout {
  const layout: MessageLayout = { groupStart: new Map(), grouped: new Set(), rail: new Set() }
  if (message.role !== 'assistant') return layout
  const kinds = message.parts.map(classifyPart)
  let run: { index: number; name: string }[] = []
  const close = () => {
    if (run.length >= 2) {
      layout.groupStart.set(
        run[0].index,
        run.map((r) => r.index),
      )
      for (const r of run.slice(1)) layout.grouped.add(r.index)
    }
    run = []
  }
  kinds.forEach((k, index) => {
    if (k.kind === 'skip') return
    if (k.kind === 'row' && k.generic && run.length > 0 && run[run.length - 1].name === k.name) {
      run.push({ index, name: k.name })
      return
    }
    close()
    if (k.kind === 'row' && k.generic) run.push({ index, name: k.name })
  })
  close()
  const seq: { index: number; row: boolean }[] = []
  kinds.forEach((k, index) => {
    if (k.kind === 'skip' || layout.grouped.has(index)) return
    seq.push({ index, row: k.kind === 'row' })
  })
  for (let i = 0; i + 1 < seq.length; i++) if (seq[i].row && seq[i + 1].row) layout.rail.add(seq[i].index)
  return layout
}

/** "3× Read File"; a tool outside the table by its name with blanks: "3× mcp fetch page". */
export function groupLabel(count: number, firstName: string, t?: I18nValue['t']): string {
  return `${count}× ${knownToolDisplay(firstName, t)?.label ?? firstName.replace(/_/g, ' ')}`
}

/** What a failed call without any error text shows. */
export const TOOL_CALL_FAILED = `${ERROR_PREFIX} tool call failed`

/** The result a tool part shows, or undefined while it has none. */
export function toolResult(part: ToolPart): ToolResult | undefined {
  const info = toolPartInfo(part)
  if (info.state === 'output-available' && info.output !== undefined && info.output !== null) {
    const out = info.output
    const output = isObject(out) && 'result' in out ? asText(out.result) : asText(out)
    const member = isObject(out) && typeof out.previewUrl === 'string' && out.previewUrl !== '' ? out.previewUrl : undefined
    const previewUrl = member ?? lastPreviewUrl(output)
    return previewUrl ? { name: info.toolName, output, previewUrl } : { name: info.toolName, output }
  }
  if (info.state === 'output-error') {
    // the stream passes the error as it came: not always text
    const error: unknown = part.errorText
    const raw = error !== undefined && error !== null && error !== '' ? asText(error) : typeof info.output === 'string' ? info.output : ''
    const output = raw === '' ? TOOL_CALL_FAILED : raw.startsWith(ERROR_PREFIX) ? raw : `${ERROR_PREFIX} ${raw}`
    return { name: info.toolName, output }
  }
  return undefined
}

/**
 * The approval a call waits for: its own `pendingApprovalId`, else for a running terminal call the
 * pending approval whose command is exactly the call's command. Never a different command's approval,
 * and none once the call has ended (approved and run, rejected, or failed): its id stays in the input.
 */
export function approvalIdFor(part: ToolPart, pending: readonly TerminalApproval[]): string | undefined {
  const info = toolPartInfo(part)
  if (info.state === 'output-available' || info.state === 'output-error') return undefined
  const args = isObject(info.input) ? info.input : {}
  if (typeof args.pendingApprovalId === 'string' && args.pendingApprovalId !== '') return args.pendingApprovalId
  if (stripToolPrefix(info.toolName) !== 'execute_terminal' || pending.length === 0) return undefined
  const command = typeof args.command === 'string' ? args.command : ''
  return pending.find((a) => a.command === command)?.approval_id
}

/** Reasoning between the first "<think>" and "</think>" (or the end), trimmed; undefined without one. */
export function reasoningOf(text: string): { content: string; closed: boolean } | undefined {
  const open = text.indexOf('<think>')
  if (open < 0) return undefined
  const from = open + '<think>'.length
  const close = text.indexOf('</think>', from)
  return { content: (close < 0 ? text.slice(from) : text.slice(from, close)).trim(), closed: close >= 0 }
}

/** Display text of an agent text part; while streaming an unclosed reasoning is cut off at its "<think>". */
export function agentDisplayText(text: string, streaming: boolean): string {
  const stripped = stripDisplayMarkers(text, streaming)
  const open = stripped.indexOf('<think>')
  return open < 0 ? stripped : stripped.slice(0, open).trim()
}

export const imageAcceptTypes = 'image/jpeg,image/png,image/gif,image/webp'
export const documentAcceptTypes = '.pdf,.docx,.pptx,.txt,.md,.html,.csv,.json'

/** quarterly-report-final.pdf (max 15) → "quar...inal.pdf". */
export function shortenFileName(name: string, max = 15): string {
  if (name.length <= max) return name
  const dot = name.lastIndexOf('.')
  if (dot < 0) return `...${name}`
  const ext = name.slice(dot + 1)
  const rest = name.slice(0, dot)
  const room = max - ext.length - 4
  if (room <= 3) return `...${ext}`
  const head = Math.ceil(room / 2)
  const tail = Math.floor(room / 2)
  return `${rest.slice(0, head)}...${rest.slice(rest.length - tail)}.${ext}`
}
