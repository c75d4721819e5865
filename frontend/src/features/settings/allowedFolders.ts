// The extra allowed folders: stored as a list; an older stored text is read by splitting it at ",".
import type { Settings } from '@/lib/settings'

/** The folders shown: blank entries dropped, the others kept as written, in order. */
export function allowedFolders(stored: Settings['extra_allowed_directories'] | unknown): string[] {
  const pieces = Array.isArray(stored) ? stored.filter((p): p is string => typeof p === 'string') : typeof stored === 'string' ? stored.split(',') : []
  return pieces.filter((p) => p.trim() !== '')
}

export function withFolder(folders: string[], path: string): string[] | null {
  return folders.includes(path) ? null : [...folders, path]
}

export function withoutFolder(folders: string[], path: string): string[] {
  return folders.filter((f) => f !== path)
}

/** The fields a switch of the access mode sends: full access also turns command approval off. */
export function modeUpdate(restricted: boolean, requireApproval: boolean | undefined): Partial<Settings> {
  const fields: Partial<Settings> = { filesystem_mode: restricted ? 'restricted' : 'full' }
  if (restricted && requireApproval !== true) fields.terminal_require_approval = true
  if (!restricted && requireApproval === true) fields.terminal_require_approval = false
  return fields
}
