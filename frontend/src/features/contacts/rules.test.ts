import { describe, expect, it } from 'vitest'
import type { Contact } from './api'
import {
  contactBody,
  contactDisplayName,
  contactInitials,
  ELLIPSIS as E,
  EXPLORER_CONTACT_FIELDS,
  explorerDisplayName,
  explorerInitials,
  pageNumbers,
  sortContacts,
} from './rules'

describe('contact names', () => {
  it.each<[Partial<Contact>, string, string]>([
    [{ first_name: 'Ada', last_name: 'Byron', name: 'Lady Lovelace' }, 'Ada Byron', 'AB'],
    [{ first_name: '—', last_name: '-', name: 'Grace Hopper' }, 'Grace Hopper', 'G'],
    [{ email: 'x@y.io' }, 'x@y.io', 'X'],
    [{ first_name: ' ', last_name: 'Stone' }, 'Stone', 'S'],
    [{}, 'Unknown', 'U'],
  ])('page: %j shows %j with %j', (c, name, initials) => {
    const shown = contactDisplayName(c, 'Unknown')
    expect(shown).toBe(name)
    expect(contactInitials(c, shown)).toBe(initials)
  })

  it.each<[Partial<Contact>, string, string]>([
    [{ id: '1', name: 'Lady Lovelace', first_name: 'Ada', last_name: 'Byron' }, 'Lady Lovelace', 'AB'],
    [{ id: '1', first_name: 'Ada' }, 'Ada', 'A'],
    [{ id: '1', email: 'x@y.io' }, 'No name', '?'],
  ])('explorer: %j shows %j with %j', (c, name, initials) => {
    expect(explorerDisplayName(c as Contact, 'No name')).toBe(name)
    expect(explorerInitials(c as Contact)).toBe(initials)
  })
})

describe('contact bodies', () => {
  it('sends filled fields trimmed and leaves out the ones emptied while editing', () => {
    const form = { first_name: ' Ann ', phone: '', linkedin: 'https://l.in/a', notes: '' }
    expect(contactBody(EXPLORER_CONTACT_FIELDS, form, true)).toEqual({ first_name: 'Ann', linkedin: 'https://l.in/a' })
  })
  it('a new contact carries no empty field', () => {
    expect(contactBody(EXPLORER_CONTACT_FIELDS, { first_name: '', email: 'a@b.c ' }, false)).toEqual({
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
  ] as const)('%s %s', (field, dir, ids) => expect(sortContacts(list, field, dir, 'Unknown').map((c) => c.id)).toEqual(ids))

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
