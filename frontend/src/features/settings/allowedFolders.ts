// The extra allowed folders travel as one text, the paths joined by "," (a list from an older backend is read
// too). A path holding a comma cannot be kept in that text, so it is refused when added.
import type { Settings } from '@/lib/settings'

/** The folders shown: blank pieces dropped, the others kept as written, in order. */
export function allowedFolders(stored: Settings['extra_allowed_directories'] | unknown): string[] {
  const pieces = Array.isArray(stored) ? stored.filter((p): p is string => typeof p === 'string') : typeof stored === 'string' ? stored.split(',') : []
  return pieces.filter((p) => p.trim() !== '')
}

/** The text sent for these folders. */
export const foldersText = (folders: readonly string[]): string => folders.join(',')

/** The list with the path added: `null` when it is already there, 'comma' when the text could not keep it. */
export function withFolder(folders: string[], path: string): string[] | null | 'comma' {
  if (path.includes(',')) return 'comma'
  return folders.includes(path) ? null : [...folders, path]
}

export function withoutFolder(folders: string[], path: string): string[] {
  return folders.filter((f) => f !== path)
}

/** The fields a switch of the access mode sends: full access also turns command approval off, restricted access
 * on. `requireApproval` is whether commands ask now (an absent setting asks). */
export function modeUpdate(restricted: boolean, requireApproval: boolean): Partial<Settings> {
  const fields: Partial<Settings> = { filesystem_mode: restricted ? 'restricted' : 'full' }
  if (restricted && !requireApproval) fields.terminal_require_approval = true
  if (!restricted && requireApproval) fields.terminal_require_approval = false
  return fields
}
