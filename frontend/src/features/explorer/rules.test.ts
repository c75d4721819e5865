import { describe, expect, it } from 'vitest'
import {
  agentFormValid,
  agentLimitsError,
  agentUpdateBody,
  contactBody,
  contactDisplayName,
  contactInitials,
  ELLIPSIS as E,
  EXPLORER_CONTACT_FIELDS,
  explorerDisplayName,
  explorerInitials,
  formatRecurrence,
  initialAgentForm,
  isValidAgentId,
  pageNumbers,
  safeWebUrl,
  sortContacts,
  toolsText,
} from './rules'
import type { Contact, Recurrence } from './api'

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
  ])('%j reads %j', (r, text) => expect(formatRecurrence(r)).toBe(text))
})

describe('agent tools and form', () => {
  const tools = (n: number) => Array.from({ length: n }, (_, i) => `t${i}`)
  it.each([
    [{ tools: null, effective_tools: tools(40), excluded_tools: tools(3) }, 'All tools (40) -3 excluded'],
    [{ tools: null, effective_tools: tools(5), excluded_tools: [] }, 'All tools (5)'],
    [{ tools: null, excluded_tools: [] }, 'All tools (0)'],
    [{ tools: tools(12), effective_tools: tools(12), excluded_tools: tools(1) }, '12 tools'],
  ])('tools text %#', (agent, text) => expect(toolsText(agent)).toBe(text))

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
    [0.75, 100, 'Temperature'],
    [2.1, 100, 'Temperature'],
    [-0.1, 100, 'Temperature'],
    [1, 0, 'Max tool calls'],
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

describe('contact names', () => {
  it.each<[Partial<Contact>, string, string]>([
    [{ first_name: 'Ada', last_name: 'Byron', name: 'Lady Lovelace' }, 'Ada Byron', 'AB'],
    [{ first_name: '—', last_name: '-', name: 'Grace Hopper' }, 'Grace Hopper', 'G'],
    [{ email: 'x@y.io' }, 'x@y.io', 'X'],
    [{ first_name: ' ', last_name: 'Stone' }, 'Stone', 'S'],
    [{}, 'Unknown', 'U'],
  ])('page: %j shows %j with %j', (c, name, initials) => {
    const shown = contactDisplayName(c)
    expect(shown).toBe(name)
    expect(contactInitials(c, shown)).toBe(initials)
  })

  it.each<[Partial<Contact>, string, string]>([
    [{ id: '1', name: 'Lady Lovelace', first_name: 'Ada', last_name: 'Byron' }, 'Lady Lovelace', 'AB'],
    [{ id: '1', first_name: 'Ada' }, 'Ada', 'A'],
    [{ id: '1', email: 'x@y.io' }, 'Sans nom', '?'],
  ])('explorer: %j shows %j with %j', (c, name, initials) => {
    expect(explorerDisplayName(c as Contact)).toBe(name)
    expect(explorerInitials(c as Contact)).toBe(initials)
  })
})

describe('contact bodies', () => {
  const stored: Contact = { id: '1', first_name: 'Ann', phone: '+33 1', linkedin: 'https://l.in/a' }
  it('sends filled fields trimmed and clears the ones emptied while editing', () => {
    const form = { first_name: ' Ann ', phone: '', linkedin: 'https://l.in/a', notes: '' }
    expect(contactBody(EXPLORER_CONTACT_FIELDS, form, stored, true)).toEqual({
      first_name: 'Ann',
      phone: null,
      linkedin: 'https://l.in/a',
    })
  })
  it('a new contact carries no empty field', () => {
    expect(contactBody(EXPLORER_CONTACT_FIELDS, { first_name: '', email: 'a@b.c ' }, undefined, false)).toEqual({
      email: 'a@b.c ',
    })
  })
})

describe('contacts sorting and pages', () => {
  const list: Contact[] = [
    { id: 'a', first_name: 'bob', enterprise: 'Beta', created_at: '2024-01-02' },
    { id: 'b', first_name: 'Ann', created_at: '2024-01-03' },
    { id: 'c', first_name: 'Bob', enterprise: 'Acme', created_at: '2024-01-01' },
  ]
  it.each([
    ['name', 'asc', ['b', 'a', 'c']],
    ['name', 'desc', ['a', 'c', 'b']],
    ['company', 'asc', ['b', 'c', 'a']],
    ['created', 'desc', ['b', 'a', 'c']],
  ] as const)('%s %s', (field, dir, ids) => expect(sortContacts(list, field, dir).map((c) => c.id)).toEqual(ids))

  it.each([
    [1, 1, [1]],
    [1, 7, [1, 2, 3, 4, 5, 6, 7]],
    [1, 8, [1, 2, E, 8]],
    [1, 10, [1, 2, E, 10]],
    [3, 10, [1, 2, 3, 4, E, 10]],
    [4, 10, [1, E, 3, 4, 5, E, 10]],
    [8, 10, [1, E, 7, 8, 9, 10]],
    [10, 10, [1, E, 9, 10]],
  ])('page %i of %i', (current, total, expected) => expect(pageNumbers(current, total)).toEqual(expected))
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
