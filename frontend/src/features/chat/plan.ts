// Plans the agent's "plan" tool reports, in their two text forms, and the user turns of the outline.
import { isToolPart, parseAssistantText, stripToolPrefix, toolPartInfo, type ChatMessage } from '@/features/messages'

export type StepStatus = 'done' | 'in_progress' | 'pending' | 'skipped'
export interface PlanStep {
  status: StepStatus
  description: string
  note?: string
}
export interface Plan {
  title: string
  steps: PlanStep[]
}
export type PlanLifecycle = 'idle' | 'running' | 'completed' | 'stopped'

const STEP_LINE = /^\s*(?:✓|◉|○|-)\s*\d+\.\s*\[(done|in_progress|pending|skipped)\]\s*(.*?)(?:\s*—\s*(.*))?$/
const TICKED = /^- \[x\]\s+(.*)$/
const UNTICKED = /^- \[ \]\s+(.*)$/
const NOTE = /^\s*>\s*(.*)$/

export function parsePlanText(input: string): Plan | null {
  let text = input
  if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) {
    try {
      const s: unknown = JSON.parse(text)
      if (typeof s === 'string') text = s
    } catch {
      // kept as it is
    }
  }
  const lines = text.replace(/\\n/g, '\n').split('\n')
  const first = lines[0] ?? ''
  const steps: PlanStep[] = []
  let title: string
  if (first.startsWith('Plan: ')) {
    title = first.slice('Plan: '.length)
    for (const line of lines.slice(1)) {
      const m = STEP_LINE.exec(line)
      if (!m) continue
      const step: PlanStep = { status: m[1] as StepStatus, description: m[2]!.trim() }
      if (m[3] !== undefined && m[3].trim() !== '') step.note = m[3].trim()
      steps.push(step)
    }
  } else if (first.startsWith('### ')) {
    title = first.slice('### '.length)
    for (const line of lines.slice(1)) {
      let m = TICKED.exec(line)
      if (m) {
        const t = m[1]!.trim()
        const struck = t.length > 4 && t.startsWith('~~') && t.endsWith('~~')
        steps.push({ status: struck ? 'skipped' : 'done', description: t.replace(/~~/g, '').trim() })
        continue
      }
      m = UNTICKED.exec(line)
      if (m) {
        const t = m[1]!.trim()
        const bold = /^\*\*→\s*(.*?)\*\*$/.exec(t)
        steps.push(bold ? { status: 'in_progress', description: bold[1]!.trim() } : { status: 'pending', description: t })
        continue
      }
      m = NOTE.exec(line)
      if (m && steps.length > 0 && m[1]!.trim() !== '') steps[steps.length - 1]!.note = m[1]!.trim()
    }
  } else return null
  return steps.length > 0 ? { title: title.trim(), steps } : null
}

function outputText(output: unknown): string {
  if (output && typeof output === 'object' && 'result' in output) {
    const r = (output as { result: unknown }).result
    return typeof r === 'string' ? r : JSON.stringify(r)
  }
  return typeof output === 'string' ? output : JSON.stringify(output)
}

/** The plan outputs an older-style text holds: its "plan" result blocks, grouped or not. */
function legacyPlanOutputs(text: string): string[] {
  if (!text.includes('wyk_plan') && !text.includes('Plan: ')) return []
  const out: string[] = []
  const isPlan = (name: string) => stripToolPrefix(name.trim().toLowerCase()) === 'plan'
  for (const seg of parseAssistantText(text)) {
    if (seg.type === 'result' && isPlan(seg.result.name)) out.push(seg.result.output)
    else if (seg.type === 'tool-group' && isPlan(seg.toolName)) for (const item of seg.items) if (item.result) out.push(item.result.output)
  }
  return out
}

/** The last plan a message reports: its finished "plan" tool calls and the plan results written in its text. */
export function planOfMessage(message: ChatMessage | undefined): Plan | null {
  let found: Plan | null = null
  for (const part of message?.parts ?? []) {
    if (isToolPart(part)) {
      const info = toolPartInfo(part)
      if (stripToolPrefix(info.toolName) !== 'plan' || info.state !== 'output-available' || info.output == null) continue
      found = parsePlanText(outputText(info.output)) ?? found
    } else if (part.type === 'text' && typeof (part as { text?: unknown }).text === 'string') {
      for (const output of legacyPlanOutputs((part as { text: string }).text)) found = parsePlanText(output) ?? found
    }
  }
  return found
}

export interface PlanState {
  plan: Plan | null
  lifecycle: PlanLifecycle
  identity: string | null
}

/** The plan state from the last assistant message; `held` keeps the plan read while the reply streams. */
export function planState(conversationId: string | null, messages: readonly ChatMessage[], generating: boolean, held: { identity: string | null; plan: Plan | null }): PlanState {
  const last = [...messages].reverse().find((m) => m.role === 'assistant')
  if (!last || !conversationId) {
    held.identity = null
    held.plan = null
    return { plan: null, lifecycle: 'idle', identity: null }
  }
  const identity = `${conversationId}:${last.id}`
  if (held.identity !== identity) {
    held.identity = identity
    held.plan = null
  }
  const plan = planOfMessage(last)
  if (!plan) return held.plan && generating ? { plan: held.plan, lifecycle: 'running', identity } : { plan: null, lifecycle: 'idle', identity }
  if (generating) {
    held.plan = plan
    return { plan, lifecycle: 'running', identity }
  }
  const finished = plan.steps.every((s) => s.status === 'done' || s.status === 'skipped')
  return { plan, lifecycle: finished ? 'completed' : 'stopped', identity }
}

// ---- outline ----

/** The plain text of a message: its text parts joined, white space folded; at most `max` characters. */
export function messageText(message: ChatMessage | undefined, max = Infinity): string {
  if (!message) return ''
  const text = message.parts
    .filter((p): p is { type: 'text'; text: string } => p.type === 'text' && typeof (p as { text?: unknown }).text === 'string')
    .map((p) => p.text)
    .join(' ')
  // fold only as much of a long text as the first `max` characters need
  let end = Math.min(text.length, max)
  for (;;) {
    const folded = text.slice(0, end).replace(/\s+/g, ' ')
    if (end === text.length || folded.trim().length >= max) return folded.trim().slice(0, max).trimEnd()
    end = Math.min(text.length, end * 2)
  }
}

export interface OutlineTurn {
  index: number
  user: string
  answer: string
}

/** Characters of a turn's question and answer kept for its preview (a few lines show). */
export const OUTLINE_TEXT_CHARS = 300

// Message objects are replaced when they change, so a text once made stays right for its message.
const texts = new WeakMap<ChatMessage, string>()
function textOf(message: ChatMessage | undefined): string {
  if (!message) return ''
  let text = texts.get(message)
  if (text === undefined) {
    text = messageText(message, OUTLINE_TEXT_CHARS)
    texts.set(message, text)
  }
  return text
}

/** Each user message with the first answer after it; one pass from the end, so a long conversation stays linear. */
export function outlineTurns(messages: readonly ChatMessage[]): OutlineTurn[] {
  const turns: OutlineTurn[] = []
  let nextAnswer: ChatMessage | undefined
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i]
    if (m.role === 'user') turns.push({ index: i, user: textOf(m), answer: textOf(nextAnswer) })
    else if (m.role === 'assistant') nextAnswer = m
  }
  return turns.reverse()
}

export const outlineTrackHeight = (turns: number) => Math.min((turns - 1) * 8 + 16, 480)

/** The turn under the pointer at `fraction` (0..1) of the track. */
export const hoveredTurn = (fraction: number, turns: number) => Math.round(Math.min(1, Math.max(0, fraction)) * (turns - 1))

/** A mark's width in rem by its distance from the hovered turn. */
export function markWidth(turn: number, hovered: number | null): number {
  if (hovered === null) return 0.5
  const d = Math.abs(turn - hovered)
  return d === 0 ? 1.5 : d === 1 ? 1 : d === 2 ? 0.625 : 0.5
}
