// The explorer's wording and form rules: recurrences, tools text, agent and contact forms, display names,
// contact sorting and page numbers.
import type { Agent, AgentCreateBody, AgentUpdateBody, Contact, ContactBody, Recurrence } from './api'

const DAYS = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun']

const sameList = (a: number[], b: number[]) => a.length === b.length && a.every((v, i) => v === b[i])

export function formatRecurrence(r: Recurrence): string {
  switch (r.type) {
    case 'interval':
      return `every ${r.amount ?? ''} ${r.unit ?? ''}`
    case 'daily':
      return 'daily'
    case 'weekly':
      return `weekly ${DAYS[r.day_of_week ?? 0] ?? ''}`
    case 'specific_days': {
      const days = r.days_of_week ?? []
      if (sameList(days, [0, 1, 2, 3, 4])) return 'weekdays'
      if (sameList(days, [5, 6])) return 'weekends'
      return days.map((d) => DAYS[d] ?? '').join('/')
    }
    case 'cron':
      return 'cron'
    default:
      return r.type
  }
}

export function toolsText(agent: Pick<Agent, 'tools' | 'effective_tools' | 'excluded_tools'>): string {
  const n = agent.effective_tools?.length ?? 0
  const m = agent.excluded_tools?.length ?? 0
  if (agent.tools === null) return `All tools (${n})${m > 0 ? ` -${m} excluded` : ''}`
  return `${n} tools`
}

export const AGENT_ID_PATTERN = /^[a-z0-9_-]{1,64}$/
export const isValidAgentId = (id: string) => AGENT_ID_PATTERN.test(id)

export interface AgentForm {
  agentId: string
  name: string
  description: string
  prefix: string
  model: string
  temperature: number
  maxToolCalls: number
  autoStart: boolean
}

export function initialAgentForm(agent?: Agent): AgentForm {
  return {
    agentId: agent?.agent_id ?? '',
    name: agent?.name ?? '',
    description: agent?.description ?? '',
    prefix: agent?.system_prompt_prefix ?? '',
    model: agent?.model ?? '',
    temperature: agent?.temperature ?? 0.7,
    maxToolCalls: agent?.max_tool_calls ?? 100,
    autoStart: agent?.auto_start ?? false,
  }
}

/** The limits of the temperature (0 to 2 in steps of 0.1) and the tool calls (a whole number from 1). */
export function agentLimitsError(form: Pick<AgentForm, 'temperature' | 'maxToolCalls'>): string | null {
  const t = form.temperature
  if (!Number.isFinite(t) || t < 0 || t > 2 || Math.abs(t * 10 - Math.round(t * 10)) > 1e-9)
    return 'Temperature must be between 0 and 2, in steps of 0.1'
  if (!Number.isInteger(form.maxToolCalls) || form.maxToolCalls < 1) return 'Max tool calls must be at least 1'
  return null
}

export function agentFormValid(form: AgentForm, mode: 'create' | 'edit'): boolean {
  if (form.name.trim() === '') return false
  return mode === 'edit' || isValidAgentId(form.agentId)
}

export function agentUpdateBody(form: AgentForm): AgentUpdateBody {
  const orNull = (s: string) => (s.trim() === '' ? null : s.trim())
  return {
    name: form.name.trim(),
    description: form.description.trim(),
    system_prompt_prefix: orNull(form.prefix),
    model: orNull(form.model),
    temperature: form.temperature,
    max_tool_calls: form.maxToolCalls,
    auto_start: form.autoStart,
  }
}

export const agentCreateBody = (form: AgentForm): AgentCreateBody => ({ agent_id: form.agentId, ...agentUpdateBody(form) })

/** The number an input holds: the decimal (or whole) number read from its text, 0 when there is none. */
export function readNumber(text: string, whole: boolean): number {
  const n = whole ? parseInt(text, 10) : parseFloat(text)
  return Number.isNaN(n) ? 0 : n
}

// ---- contacts

export function isMeaningful(text: string | null | undefined): text is string {
  if (typeof text !== 'string') return false
  const t = text.trim()
  return t !== '' && t !== '-' && t !== '—'
}

export function contactDisplayName(c: Pick<Contact, 'first_name' | 'last_name' | 'name' | 'email'>): string {
  const parts = [c.first_name, c.last_name].filter(isMeaningful).map((s) => s.trim())
  if (parts.length > 0) return parts.join(' ')
  if (isMeaningful(c.name)) return c.name.trim()
  if (isMeaningful(c.email)) return c.email.trim()
  return 'Unknown'
}

export function contactInitials(c: Pick<Contact, 'first_name' | 'last_name'>, displayName: string): string {
  const parts = [c.first_name, c.last_name].filter(isMeaningful).map((s) => s.trim()[0])
  if (parts.length > 0) return parts.join('').toUpperCase()
  const first = displayName.trim()[0]
  return first ? first.toUpperCase() : '?'
}

/** The explorer card's name: the full name, else first and last name, else "Sans nom". */
export function explorerDisplayName(c: Contact): string {
  if (c.name) return c.name
  const parts = [c.first_name, c.last_name].filter((s): s is string => !!s)
  return parts.length > 0 ? parts.join(' ') : 'Sans nom'
}

export function explorerInitials(c: Contact): string {
  const a = (c.first_name ?? '').charAt(0)
  const b = (c.last_name ?? '').charAt(0)
  return a || b ? (a + b).toUpperCase() : '?'
}

export const EXPLORER_CONTACT_FIELDS = [
  'first_name',
  'last_name',
  'email',
  'phone',
  'enterprise',
  'job_title',
  'contact_type',
  'relation_with_me',
  'linkedin',
  'website',
  'address',
  'description',
  'notes',
] as const

export const PAGE_CONTACT_FIELDS = ['first_name', 'last_name', 'email', 'phone', 'enterprise', 'job_title', 'relation_with_me'] as const

/**
 * The body of a save: the filled fields (trimmed when asked), and, for an existing contact, null for a
 * field that held a value and was cleared, so the clearing is saved too.
 */
export function contactBody(
  fields: readonly string[],
  form: Record<string, string>,
  original: Contact | undefined,
  trim: boolean,
): ContactBody {
  const body: ContactBody = {}
  for (const key of fields) {
    const text = form[key] ?? ''
    if (text.trim() !== '') body[key] = trim ? text.trim() : text
    else if (original && (original as unknown as Record<string, unknown>)[key]) body[key] = null
  }
  return body
}

export type SortField = 'name' | 'email' | 'company' | 'created'
export type SortDirection = 'asc' | 'desc'

export const CONTACT_SORTS: { value: string; label: string }[] = [
  { value: 'name-asc', label: 'Name A-Z' },
  { value: 'name-desc', label: 'Name Z-A' },
  { value: 'company-asc', label: 'Company A-Z' },
  { value: 'company-desc', label: 'Company Z-A' },
  { value: 'created-desc', label: 'Newest first' },
  { value: 'created-asc', label: 'Oldest first' },
]

export function sortContacts(list: Contact[], field: SortField, direction: SortDirection): Contact[] {
  const key = (c: Contact): string => {
    if (field === 'name') return contactDisplayName(c).toLowerCase()
    if (field === 'company') return c.enterprise ?? ''
    if (field === 'email') return c.email ?? ''
    return c.created_at ?? ''
  }
  const sign = direction === 'desc' ? -1 : 1
  // Array.prototype.sort is stable, so ties keep the backend's order.
  return [...list].sort((a, b) => sign * key(a).localeCompare(key(b)))
}

export function companyOptions(list: Contact[]): string[] {
  const set = new Set<string>()
  for (const c of list) if (isMeaningful(c.enterprise)) set.add(c.enterprise)
  return [...set].sort((a, b) => a.localeCompare(b))
}

export const CONTACTS_PAGE_SIZE = 24
export const ELLIPSIS = '...'

export function pageNumbers(current: number, total: number): (number | typeof ELLIPSIS)[] {
  if (total <= 7) return Array.from({ length: total }, (_, i) => i + 1)
  const out: (number | typeof ELLIPSIS)[] = [1]
  if (current > 3) out.push(ELLIPSIS)
  for (let p = Math.max(2, current - 1); p <= Math.min(total - 1, current + 1); p++) out.push(p)
  if (current < total - 2) out.push(ELLIPSIS)
  out.push(total)
  return out
}

/** Links open only for web addresses. */
export function safeWebUrl(url: string | null | undefined): string | undefined {
  if (!url) return undefined
  try {
    const u = new URL(url)
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : undefined
  } catch {
    return undefined
  }
}
