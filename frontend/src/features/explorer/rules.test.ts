import { describe, expect, it } from 'vitest'
import {
  agentFormValid,
  agentLimitsError,
  agentUpdateBody,
  formatRecurrence,
  initialAgentForm,
  isValidAgentId,
  safeWebUrl,
  toolsText,
} from './rules'
import { englishTexts } from '@/i18n/i18n'
import type { Recurrence } from './api'

describe('formatRecurrence', () => {
  it.each<[Recurrence, string]>([
    [{ type: 'interval', amount: 2, unit: 'hours' }, 'every 2 hours'],
    [{ type: 'daily' }, 'daily'],
    [{ type: 'weekly', day_of_week: 6 }, 'weekly sun'],
    [{ type: 'weekly' }, 'weekly mon'],
    [{ type: 'specific_days', days_of_week: [0, 1, 2, 3, 4] }, 'weekdays'],
    [{ type: 'specific_days', days_of_week: [5, 6] }, 'weekends'],
    [{ type: 'specific_days', days_of_week: [0, 2, 4] }, 'mon/wed/fri'],
    [{ type: 'specific_days', days_of_week: [4, 3, 2, 1, 0] }, 'fri/thu/wed/tue/mon'],
    [{ type: 'specific_days', days_of_week: [6, 5] }, 'sun/sat'],
    [{ type: 'specific_days', days_of_week: [] }, ''],
    [{ type: 'specific_days' }, ''],
    [{ type: 'cron' }, 'cron'],
    [{ type: 'lunar' }, 'lunar'],
  ])('%j reads %j', (r, text) => expect(formatRecurrence(r, englishTexts.t)).toBe(text))
})

describe('agent tools and form', () => {
  const tools = (n: number) => Array.from({ length: n }, (_, i) => `t${i}`)
  it.each([
    [{ tools: null, effective_tools: tools(40), excluded_tools: tools(3) }, 'All tools (40) -3 excluded'],
    [{ tools: null, effective_tools: tools(5), excluded_tools: [] }, 'All tools (5)'],
    [{ tools: null, excluded_tools: [] }, 'All tools (0)'],
    [{ tools: tools(12), effective_tools: tools(12), excluded_tools: tools(1) }, '12 tools'],
    [{ tools: tools(1), effective_tools: tools(1), excluded_tools: [] }, '1 tool'],
  ])('tools text %#', (agent, text) => expect(toolsText(agent, englishTexts.t)).toBe(text))

  it.each([
    ['my-agent', true],
    ['a_1', true],
    ['My-Agent', false],
    ['my agent', false],
    ['', false],
    ['a'.repeat(64), true],
    ['a'.repeat(65), false],
  ])('agent id %j valid: %j', (id, valid) => expect(isValidAgentId(id)).toBe(valid))

  it.each([
    [0.7, 100, null],
    [0, 1, null],
    [2, 5, null],
    [0.75, 100, 'temperatureRange'],
    [2.1, 100, 'temperatureRange'],
    [-0.1, 100, 'temperatureRange'],
    [1, 0, 'maxCallsRange'],
  ])('temperature %j, max tool calls %j', (temperature, maxToolCalls, error) => {
    const got = agentLimitsError({ temperature, maxToolCalls })
    if (error === null) expect(got).toBeNull()
    else expect(got).toContain(error)
  })

  it('needs a valid id only when creating, and trims what it sends', () => {
    const form = { ...initialAgentForm(), name: '  Bot ', model: '  ', prefix: ' Be brief ' }
    expect(agentFormValid(form, 'create')).toBe(false)
    expect(agentFormValid(form, 'edit')).toBe(true)
    expect(agentFormValid({ ...form, name: '   ' }, 'edit')).toBe(false)
    const body = agentUpdateBody(form)
    expect(body).toEqual({
      name: 'Bot',
      description: '',
      system_prompt_prefix: 'Be brief',
      model: null,
      temperature: 0.7,
      max_tool_calls: 100,
      auto_start: false,
    })
    expect('agent_id' in body).toBe(false)
  })
})

describe('safeWebUrl', () => {
  it.each([
    ['https://github.com/a/b', 'https://github.com/a/b'],
    ['http://x.io/', 'http://x.io/'],
    ['javascript:alert(1)', undefined],
    ['data:text/html,x', undefined],
    ['not a url', undefined],
    ['', undefined],
  ])('%j', (url, out) => expect(safeWebUrl(url)).toBe(out))
})
