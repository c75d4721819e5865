// The contacts' wording and form rules: display names, the fields of a save, sorting and page numbers.
import type { TextKey } from '@/i18n/i18n'
import type { Contact, ContactBody } from './api'

export function isMeaningful(text: string | null | undefined): text is string {
  if (typeof text !== 'string') return false
  const t = text.trim()
  return t !== '' && t !== '-' && t !== '—'
}

/** The full name, else the name, else the e-mail address, else `unknown`. */
export function contactDisplayName(c: Pick<Contact, 'first_name' | 'last_name' | 'name' | 'email'>, unknown: string): string {
  const parts = [c.first_name, c.last_name].filter(isMeaningful).map((s) => s.trim())
  if (parts.length > 0) return parts.join(' ')
  if (isMeaningful(c.name)) return c.name.trim()
  if (isMeaningful(c.email)) return c.email.trim()
  return unknown
}

export function contactInitials(c: Pick<Contact, 'first_name' | 'last_name'>, displayName: string): string {
  const parts = [c.first_name, c.last_name].filter(isMeaningful).map((s) => s.trim()[0])
  if (parts.length > 0) return parts.join('').toUpperCase()
  const first = displayName.trim()[0]
  return first ? first.toUpperCase() : '?'
}

/** The explorer card's name: the full name, else first and last name, else `noName`. */
export function explorerDisplayName(c: Contact, noName: string): string {
  if (c.name) return c.name
  const parts = [c.first_name, c.last_name].filter((s): s is string => !!s)
  return parts.length > 0 ? parts.join(' ') : noName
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
 * The body of a save: the filled fields (trimmed when asked). Empty fields are left out, so a field
 * cleared while editing keeps its stored value.
 */
export function contactBody(fields: readonly string[], form: Record<string, string>, trim: boolean): ContactBody {
  const body: ContactBody = {}
  for (const key of fields) {
    const text = form[key] ?? ''
    if (text.trim() !== '') body[key] = trim ? text.trim() : text
  }
  return body
}

export type SortField = 'name' | 'email' | 'company' | 'created'
export type SortDirection = 'asc' | 'desc'

export const CONTACT_SORTS: { value: string; label: TextKey }[] = [
  { value: 'name-asc', label: 'contacts.sorts.nameAsc' },
  { value: 'name-desc', label: 'contacts.sorts.nameDesc' },
  { value: 'company-asc', label: 'contacts.sorts.companyAsc' },
  { value: 'company-desc', label: 'contacts.sorts.companyDesc' },
  { value: 'created-desc', label: 'contacts.sorts.newest' },
  { value: 'created-asc', label: 'contacts.sorts.oldest' },
]

/** Sorted by `field`; a contact without a name sorts under `unknown`, the name it shows. */
export function sortContacts(list: Contact[], field: SortField, direction: SortDirection, unknown: string): Contact[] {
  const key = (c: Contact): string => {
    if (field === 'name') return contactDisplayName(c, unknown).toLowerCase()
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
