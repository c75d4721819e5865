// Rules of the memory sections: keys and titles, what an item edit sends and where, the profile forms'
// saved state, how a re-read meets unsaved edits, and what a whole-record save sends.
import type { AccountMemory, MemoryItem, MemoryItemChanges, ProfileRecord } from './api'

/** "client_preferences" → "Client preferences". */
export function formatMemoryKey(key: string): string {
  const spaced = key.replace(/_/g, ' ')
  return spaced.charAt(0).toUpperCase() + spaced.slice(1)
}

/**
 * "  Client   Preferences " → "client_preferences". Only capitalised words are lowered, so acronyms and
 * other casings come back as typed ("Preferred PDF reader" → "preferred_PDF_reader" → "Preferred PDF reader").
 */
export function memoryKeyFromTitle(title: string): string {
  return title
    .trim()
    .split(/\s+/)
    .map((word) => (/^\p{Lu}[^\p{Lu}]*$/u.test(word) ? word.toLowerCase() : word))
    .join('_')
}

export interface MemoryItemFormData {
  title: string
  value: string
  category: string
  document_id: MemoryItem['document_id']
  document_name: string | null
}

export const memoryCategories = [
  'general',
  'contacts',
  'documents',
  'preferences',
  'knowledge',
  'workflows',
  'projects',
  'deep_memory',
] as const

/** The category an item lives in, so the path its writes go to. */
export const categoryOf = (item: Pick<MemoryItem, 'category'>): string => item.category || 'general'

export function editFormOf(item: MemoryItem): MemoryItemFormData {
  return {
    title: formatMemoryKey(item.key),
    value: item.value,
    category: categoryOf(item),
    document_id: item.document_id ?? null,
    document_name: item.document_name ?? null,
  }
}

/**
 * What saving an edited item sends. The key goes only when the title was edited: an unchanged title
 * shown from a key such as "API_Token" would otherwise rename it to "api_token".
 */
export function itemChanges(item: MemoryItem, form: MemoryItemFormData): MemoryItemChanges {
  const changes: MemoryItemChanges = {
    value: form.value.trim(),
    category: form.category,
    document_id: form.document_id ?? null,
    document_name: form.document_name,
  }
  if (form.title !== formatMemoryKey(item.key)) changes.key = memoryKeyFromTitle(form.title)
  return changes
}

/** The categories whose lists a write changes: where the item was, where it is now. */
export function touchedCategories(pathCategory: string, newCategory?: string): string[] {
  return newCategory && newCategory !== pathCategory ? [pathCategory, newCategory] : [pathCategory]
}

export const PROFILE_FIELDS = ['first_name', 'last_name', 'email', 'phone', 'title', 'birthday', 'location', 'address', 'bio'] as const
export const COMPANY_FIELDS = ['name', 'about', 'address', 'website', 'industry', 'tax_information'] as const

export const blankRecord = (fields: readonly string[]): ProfileRecord => Object.fromEntries(fields.map((f) => [f, null]))

export interface CloudNames {
  first_name?: string | null
  last_name?: string | null
  email?: string | null
}

/** The personal profile as the form starts from it: names and e-mail from the cloud where memory has none. */
export function completedProfile(profile: ProfileRecord | undefined, cloud: CloudNames | undefined): ProfileRecord {
  const out: ProfileRecord = { ...blankRecord(PROFILE_FIELDS), ...(profile ?? {}) }
  for (const f of ['first_name', 'last_name', 'email'] as const) out[f] = out[f] || cloud?.[f] || null
  return out
}

/** The fields of the form that differ from the state it was loaded from. */
export function changedFields(base: ProfileRecord, form: ProfileRecord): ProfileRecord {
  const out: ProfileRecord = {}
  for (const [k, v] of Object.entries(form)) if ((base[k] ?? null) !== (v ?? null)) out[k] = v ?? null
  return out
}

/**
 * The form after its stored state was read again: fields the user edited keep the edit, the others show
 * the new stored value. A re-read after a save therefore leaves the form clean.
 */
export function rebaseEdits(oldBase: ProfileRecord | undefined, form: ProfileRecord, newBase: ProfileRecord): ProfileRecord {
  if (!oldBase) return { ...newBase }
  return { ...newBase, ...changedFields(oldBase, form) }
}

export const isDirty = (base: ProfileRecord | undefined, form: ProfileRecord) =>
  base !== undefined && Object.keys(changedFields(base, form)).length > 0

/**
 * The whole record a form's save sends: the freshest stored record with only the user's changes to that
 * part laid over it (the personal part also takes the cloud names it showed in place of empty ones).
 */
export function recordToSave(
  fresh: AccountMemory,
  part: 'profile' | 'company',
  base: ProfileRecord,
  form: ProfileRecord,
  cloud?: CloudNames,
): AccountMemory {
  const stored = part === 'profile' ? completedProfile(fresh.profile, cloud) : { ...blankRecord(COMPANY_FIELDS), ...(fresh.company ?? {}) }
  return { ...fresh, [part]: { ...stored, ...changedFields(base, form) } }
}

/** "A" + "L" → "AL"; "?" when neither name gives a letter. */
export function initialsOf(first: string | null | undefined, last: string | null | undefined): string {
  const initials = `${(first ?? '').charAt(0)}${(last ?? '').charAt(0)}`.toUpperCase()
  return initials || '?'
}

const GOOGLE_IMAGES = 'googleusercontent.com'
const GRAVATAR = 'gravatar.com'

/** The same avatar at 112 pixels where its host takes a size; any other address unchanged. */
export function sizedAvatarUrl(address: string): string {
  let url: URL
  try {
    url = new URL(address)
  } catch {
    return address
  }
  if (url.hostname.includes(GOOGLE_IMAGES)) {
    if (/=s\d+/.test(address)) return address.replace(/=s\d+/, '=s112')
    // without a size option the image is asked for at 112 pixels, square and cropped
    return url.pathname.includes('=') ? `${address}-s112-c` : `${address}=s112-c`
  }
  if (url.hostname.includes(GRAVATAR)) {
    url.searchParams.set('s', '112')
    return url.toString()
  }
  return address
}
