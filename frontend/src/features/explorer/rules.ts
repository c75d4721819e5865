// The explorer's wording and form rules: recurrences, tools text, agent forms, numbers read from inputs
// and web links.
import type { I18nValue, TextKey } from '@/i18n/i18n'
import type { Agent, AgentCreateBody, AgentUpdateBody, Recurrence } from './api'

type T = I18nValue['t']

const sameList = (a: number[], b: number[]) => a.length === b.length && a.every((v, i) => v === b[i])

export function formatRecurrence(r: Recurrence, t: T): string {
  const days = t('explorer.agent.days').split(',')
  switch (r.type) {
    case 'interval':
      return t('explorer.agent.every', { amount: r.amount ?? '', unit: r.unit ?? '' })
    case 'daily':
      return t('explorer.agent.daily')
    case 'weekly':
      return t('explorer.agent.weekly', { day: days[r.day_of_week ?? 0] ?? '' })
    case 'specific_days': {
      const chosen = r.days_of_week ?? []
      if (sameList(chosen, [0, 1, 2, 3, 4])) return t('explorer.agent.weekdays')
      if (sameList(chosen, [5, 6])) return t('explorer.agent.weekends')
      return chosen.map((d) => days[d] ?? '').join('/')
    }
    case 'cron':
      return t('explorer.agent.cron')
    default:
      return r.type
  }
}

export function toolsText(agent: Pick<Agent, 'tools' | 'effective_tools' | 'excluded_tools'>, t: T): string {
  const count = agent.effective_tools?.length ?? 0
  const excluded = agent.excluded_tools?.length ?? 0
  if (agent.tools === null)
    return excluded > 0 ? t('explorer.agent.allToolsExcluded', { count, excluded }) : t('explorer.agent.allTools', { count })
  return t('explorer.agent.tools', { count })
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
export function agentLimitsError(form: Pick<AgentForm, 'temperature' | 'maxToolCalls'>): TextKey | null {
  const t = form.temperature
  if (!Number.isFinite(t) || t < 0 || t > 2 || Math.abs(t * 10 - Math.round(t * 10)) > 1e-9)
    return 'explorer.agentEditor.temperatureRange'
  if (!Number.isInteger(form.maxToolCalls) || form.maxToolCalls < 1) return 'explorer.agentEditor.maxCallsRange'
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
