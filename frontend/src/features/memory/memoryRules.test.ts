import type { AccountMemory, MemoryItem } from './api'
import {
  blankRecord,
  editFormOf,
  formatMemoryKey,
  initialsOf,
  isDirty,
  itemChanges,
  memoryKeyFromTitle,
  PROFILE_FIELDS,
  rebaseEdits,
  recordToSave,
  sizedAvatarUrl,
  touchedCategories,
} from './memoryRules'

describe('keys and titles', () => {
  it.each([
    ['client_preferences', 'Client preferences'],
    ['deep_memory', 'Deep memory'],
    ['API_Token', 'API Token'],
    ['', ''],
  ])('key %j shows as %j', (key, title) => {
    expect(formatMemoryKey(key)).toBe(title)
  })

  it.each([
    ['  Client   Preferences ', 'client_preferences'],
    ['a\tb\nc', 'a_b_c'],
    ['API Token', 'API_token'],
    ['Preferred PDF reader', 'preferred_PDF_reader'],
    ['Mon iPhone', 'mon_iPhone'],
    ['Élan', 'élan'],
  ])('title %j is stored as %j', (title, key) => {
    expect(memoryKeyFromTitle(title)).toBe(key)
  })

  it.each(['Preferred PDF reader', 'Client preferences', 'Mon iPhone'])('title %j comes back as typed', (title) => {
    expect(formatMemoryKey(memoryKeyFromTitle(title))).toBe(title)
  })
})

describe('saving an edited item', () => {
  const item: MemoryItem = { id: 7, key: 'API_Token', value: 'abc', category: 'knowledge', document_id: null, document_name: null }

  it('sends the key only when the title was edited', () => {
    const form = editFormOf(item)
    expect(form.title).toBe('API Token')
    expect(itemChanges(item, { ...form, value: '  new  ' })).toEqual({
      value: 'new',
      category: 'knowledge',
      document_id: null,
      document_name: null,
    })
    expect(itemChanges(item, { ...form, title: 'Api token v2' }).key).toBe('api_token_v2')
  })

  it('an item without a category is written as "general"; a move touches both lists', () => {
    expect(editFormOf({ ...item, category: undefined }).category).toBe('general')
    expect(touchedCategories('general', 'projects')).toEqual(['general', 'projects'])
    expect(touchedCategories('general', 'general')).toEqual(['general'])
    expect(touchedCategories('general')).toEqual(['general'])
  })
})

describe('a re-read of the stored record meets the form', () => {
  const base = { first_name: 'Ada', last_name: null, phone: '1' }
  it.each<[string, Record<string, string | null>, Record<string, string | null>, Record<string, string | null>]>([
    ['no edits: the form follows the store', { ...base }, { ...base, phone: '2' }, { ...base, phone: '2' }],
    ['an edit survives a change elsewhere', { ...base, last_name: 'L' }, { ...base, phone: '2' }, { ...base, last_name: 'L', phone: '2' }],
    ['an edit survives a change of the same field', { ...base, phone: 'mine' }, { ...base, phone: 'agent' }, { ...base, phone: 'mine' }],
    ['a cleared field stays cleared', { ...base, first_name: null }, { ...base, first_name: 'Ada L' }, { ...base, first_name: null }],
  ])('%s', (_name, form, next, want) => {
    expect(rebaseEdits(base, form, next)).toEqual(want)
  })

  it('the re-read after a save leaves the form clean', () => {
    const form = { ...base, phone: '2' }
    const after = rebaseEdits(base, form, { ...base, phone: '2' })
    expect(isDirty({ ...base, phone: '2' }, after)).toBe(false)
  })

  it('the first arrival replaces the empty form', () => {
    expect(rebaseEdits(undefined, blankRecord(['first_name']), { first_name: 'Ada' })).toEqual({ first_name: 'Ada' })
  })
})

describe('a whole-record save', () => {
  const fresh: AccountMemory = {
    profile: { ...blankRecord(PROFILE_FIELDS), first_name: null, phone: 'agent-set', bio: 'Mathematician' },
    company: { name: 'Engines', website: null },
    preferences: { tone: 'short' },
  }

  it('lays only the changed fields over the freshest record', () => {
    const base = { ...blankRecord(PROFILE_FIELDS), first_name: 'Ada', phone: 'old', bio: 'Mathematician' }
    const form = { ...base, title: 'Countess' }
    const sent = recordToSave(fresh, 'profile', base, form, { first_name: 'Ada' })
    expect(sent.profile).toMatchObject({ title: 'Countess', phone: 'agent-set', bio: 'Mathematician', first_name: 'Ada' })
    expect(sent.company).toBe(fresh.company)
    expect(sent.preferences).toBe(fresh.preferences)
  })

  it('saving the company sends the personal profile exactly as read', () => {
    const base = { ...blankRecord(['name', 'about', 'address', 'website', 'industry', 'tax_information']), name: 'Engines' }
    const sent = recordToSave(fresh, 'company', base, { ...base, website: 'https://e.example' })
    expect(sent.profile).toBe(fresh.profile)
    expect(sent.company).toMatchObject({ name: 'Engines', website: 'https://e.example' })
  })
})

describe('avatar', () => {
  it.each([
    ['Ada', 'Lovelace', 'AL'],
    ['ada', null, 'A'],
    [null, '', '?'],
    ['', undefined, '?'],
  ])('initials of %j %j', (first, last, want) => {
    expect(initialsOf(first, last)).toBe(want)
  })

  it.each([
    ['https://www.gravatar.com/avatar/abc?s=80&d=mp', 'https://www.gravatar.com/avatar/abc?s=112&d=mp'],
    ['https://gravatar.com/avatar/abc', 'https://gravatar.com/avatar/abc?s=112'],
    ['https://lh3.googleusercontent.com/a/xyz=s96-c', 'https://lh3.googleusercontent.com/a/xyz=s112-c'],
    ['https://lh3.googleusercontent.com/a/xyz', 'https://lh3.googleusercontent.com/a/xyz=s112-c'],
    ['https://example.com/me.png?s=80', 'https://example.com/me.png?s=80'],
    ['not an address', 'not an address'],
  ])('%s', (address, want) => {
    expect(sizedAvatarUrl(address)).toBe(want)
  })
})
