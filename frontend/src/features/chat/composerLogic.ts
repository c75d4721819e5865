// Pure helpers of the composer: attachments, the "@" path picker, and the model menu's order and labels.
import { documentAcceptTypes, imageAcceptTypes } from '@/features/messages'
import { englishTexts, type I18nValue, type TextKey } from '@/i18n/i18n'
import { withFolderBlock } from '@/lib/folderBlock'

export interface ImageAttachment {
  data: string
  media_type: string
  preview_url: string
  filename: string
}

export interface ComposerFile {
  filename: string
  path?: string
  file_id?: string
  file?: File
  folder_path?: string
  type?: 'folder'
  status: 'uploading' | 'uploaded' | 'error'
}

export const MAX_INPUT_IMAGE_BYTES = 20 * 1024 * 1024
/** What the composer's file input accepts: the message view's picture types and document extensions. */
export const IMAGE_ACCEPT = imageAcceptTypes
export const DOCUMENT_ACCEPT = documentAcceptTypes
const COMPOSER_IMAGE_TYPES = new Set(IMAGE_ACCEPT.split(','))

/** The last segment of a path, with "/" and "\" both taken as separators. */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/)
  return parts.filter((p) => p !== '').at(-1) ?? path
}

/** The image type of a dropped path by its extension, or null for anything else. */
export function droppedImageType(path: string): string | null {
  const name = baseName(path).toLowerCase()
  const ext = name.slice(name.lastIndexOf('.'))
  return { '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.gif': 'image/gif', '.webp': 'image/webp' }[ext] ?? null
}

/** Whether a picked browser file goes in as an image (else as a file). */
export function isComposerImage(type: string): boolean {
  const t = type.toLowerCase()
  return t.startsWith('image/') && COMPOSER_IMAGE_TYPES.has(t)
}

export const fileFromPath = (path: string): ComposerFile => ({ filename: baseName(path), path, status: 'uploaded' })
export const folderFromPath = (path: string): ComposerFile => ({ filename: baseName(path), folder_path: path, status: 'uploaded', type: 'folder' })

/** What dropped paths add: images read through `read` (Base64), the rest, and unreadable images, as files. */
export async function droppedEntries(paths: readonly string[], read: ((path: string) => Promise<string>) | null): Promise<{ images: ImageAttachment[]; files: ComposerFile[] }> {
  const images: ImageAttachment[] = []
  const files: ComposerFile[] = []
  for (const path of paths) {
    const type = droppedImageType(path)
    if (type && read) {
      try {
        const data = await read(path)
        images.push({ data, media_type: type, preview_url: `data:${type};base64,${data}`, filename: baseName(path) })
        continue
      } catch (err) {
        console.warn('Failed to read image:', err)
      }
    }
    files.push(fileFromPath(path))
  }
  return { images, files }
}

/** Appends entries, skipping a folder or a cloud document already attached. */
export function addUnique(files: readonly ComposerFile[], added: readonly ComposerFile[]): ComposerFile[] {
  const out = [...files]
  for (const f of added) {
    if (f.folder_path && out.some((o) => o.folder_path === f.folder_path)) continue
    if (f.file_id && out.some((o) => o.file_id === f.file_id)) continue
    out.push(f)
  }
  return out
}

/** What a submit sends: the text with the folders appended, and the uploaded non-folder files. */
export function submission(text: string, files: readonly ComposerFile[]): { text: string; files: ComposerFile[] } {
  const folders = files.filter((f) => f.type === 'folder' && f.folder_path).map((f) => f.folder_path!)
  return { text: withFolderBlock(text, folders), files: files.filter((f) => f.status === 'uploaded' && f.type !== 'folder') }
}

/** The extension shown on a file tile, in capitals; none for folders and names without a ".". */
export function extensionBadge(file: ComposerFile): string | null {
  if (file.type === 'folder') return null
  const dot = file.filename.lastIndexOf('.')
  return dot > 0 && dot < file.filename.length - 1 ? file.filename.slice(dot + 1).toUpperCase() : null
}

/** The contexts button's label: none, the one name, or the first name and " +" the count of the others. */
export function contextsLabel(names: readonly string[]): string | null {
  if (names.length === 0) return null
  return names.length === 1 ? names[0]! : `${names[0]} +${names.length - 1}`
}

// ---- "@" path picker ----

/** The "@" mention that ends at the caret: its start and query, or null. */
export function mentionAt(text: string, caret: number): { start: number; query: string } | null {
  const m = /@(\S*)$/.exec(text.slice(0, caret))
  return m ? { start: m.index, query: m[1] ?? '' } : null
}

/** Replaces [from, to) with the path and a space; answers the new text, caret and inserted range. */
export function insertPath(text: string, from: number, to: number, path: string): { text: string; caret: number; range: [number, number] } {
  const inserted = `${path} `
  return { text: text.slice(0, from) + inserted + text.slice(to), caret: from + inserted.length, range: [from, from + inserted.length] }
}

/** The folder above a path ("/" at the top). */
export function parentPath(path: string): string {
  const cut = path.replace(/\/+$/, '').split('/').slice(0, -1).join('/')
  return cut === '' ? '/' : cut
}

export interface FsEntry {
  name: string
  path: string
  is_dir: boolean
}

/** One listing of the picker: the folder ("" for the list of allowed folders) and where ".." leads. */
export interface PickerListing {
  path: string
  entries: FsEntry[]
  /** The folder above, "" for the list of allowed folders, null at the top. */
  up: string | null
}

/** Where going up leads from an answer: its `parent` when it gives one, else the folder above ("/" is the top). */
export function upTarget(answer: { path: string; parent?: string | null }): string | null {
  if (answer.parent !== undefined) return answer.parent
  return answer.path === '/' || answer.path === '' ? null : parentPath(answer.path)
}

/** The picker's rows: ".." first when there is a way up, then the entries whose name holds the query. */
export function pickerRows(up: string | null, entries: readonly FsEntry[], query: string): (FsEntry | '..')[] {
  const q = query.toLowerCase()
  const shown = entries.filter((e) => e.name.toLowerCase().includes(q))
  return up !== null ? ['..', ...shown] : shown
}

export type PickerAction = { kind: 'move'; to: number } | { kind: 'up' } | { kind: 'open'; path: string } | { kind: 'select'; path: string; open: boolean } | { kind: 'close' } | { kind: 'none' }

/** What a key does in the picker (null: the key is not the picker's). */
export function pickerKey(key: string, rows: readonly (FsEntry | '..')[], highlight: number): PickerAction | null {
  const row = rows[highlight]
  const n = rows.length
  switch (key) {
    case 'ArrowDown':
      return { kind: 'move', to: n ? (highlight + 1) % n : 0 }
    case 'ArrowUp':
      return { kind: 'move', to: n ? (highlight - 1 + n) % n : 0 }
    case 'Enter':
      if (row === '..') return { kind: 'up' }
      return row ? { kind: 'select', path: row.path, open: row.is_dir } : { kind: 'none' }
    case 'Tab':
    case 'ArrowRight':
      if (row === '..' || !row?.is_dir) return { kind: 'none' }
      return { kind: 'open', path: row.path }
    case 'ArrowLeft':
      return { kind: 'up' }
    case 'Escape':
      return { kind: 'close' }
    default:
      return null
  }
}

// ---- models ----

export interface ModelEntry {
  id: string
  name: string
  provider: string
}

const PROVIDER_RANK: Record<string, number> = { anthropic: 0, openai: 1, google: 2, moonshot: 3, deepseek: 4, mistral: 5, meta: 6, qwen: 7, zhipu: 8 }
const FAMILY_RANK: Record<string, number> = { opus: 0, sonnet: 1, haiku: 2 }
export const providerRank = (provider: string) => PROVIDER_RANK[provider.toLowerCase()] ?? 99

export function parseModelFamily(text: string): { family: string; version: number; versionLabel: string } | null {
  let m = /^claude-(\d+(?:\.\d+)?)-(opus|sonnet|haiku)$/i.exec(text)
  if (m) return { family: m[2]!.toLowerCase(), version: Number(m[1]), versionLabel: m[1]! }
  m = /^claude-(opus|sonnet|haiku)-(\d+)(?:[-.](\d+))?$/i.exec(text)
  if (m) {
    const label = m[3] !== undefined ? `${m[2]}.${m[3]}` : m[2]!
    return { family: m[1]!.toLowerCase(), version: Number(label), versionLabel: label }
  }
  return null
}

export function modelShortLabel(name: string): string {
  const f = parseModelFamily(name)
  if (f) return `${f.family[0]!.toUpperCase()}${f.family.slice(1)} ${f.versionLabel}`
  return name.replace(/^(claude|gemini|gpt|llama|mistral|cohere|openai|anthropic|google)\s+/i, '')
}

/** The model badge of the header: a shorter list of leading words, no family reading. */
export function headerModelLabel(name: string): string {
  return name.replace(/^(claude|gemini|gpt|openai|anthropic|google)\s+/i, '')
}

const MODEL_FAMILIES: [string[], TextKey][] = [
  [['opus'], 'models.opus'],
  [['sonnet'], 'models.sonnet'],
  [['haiku'], 'models.haiku'],
  [['gpt-5', 'gpt5'], 'models.gpt5'],
  [['gpt-4'], 'models.gpt4'],
  [['o3', 'o4'], 'models.reasoning'],
  [['mini'], 'models.mini'],
  [['gemini'], 'models.gemini'],
  [['mistral', 'mixtral'], 'models.mistral'],
  [['llama'], 'models.llama'],
]

export function modelDescription(model: ModelEntry, t: I18nValue['t'] = englishTexts.t): string {
  const id = model.id.toLowerCase()
  const key = MODEL_FAMILIES.find(([words]) => words.some((w) => id.includes(w)))?.[1]
  return key ? t(key) : model.provider
}

/** The menu's order: provider, family, newest version, then the settings' order. */
export function sortModels(models: readonly ModelEntry[]): ModelEntry[] {
  const key = (m: ModelEntry): number[] => {
    const f = parseModelFamily(m.id)
    return [providerRank(m.provider), f ? (FAMILY_RANK[f.family] ?? 50) : 50, f ? -f.version : 0]
  }
  return models
    .map((m, i) => ({ m, i, k: key(m) }))
    .sort((a, b) => a.k[0]! - b.k[0]! || a.k[1]! - b.k[1]! || a.k[2]! - b.k[2]! || a.i - b.i)
    .map((e) => e.m)
}

export const FAVORITES_KEY = 'wyk.favoriteModels'

export function readFavorites(): string[] {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(FAVORITES_KEY) ?? '[]')
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []
  } catch {
    return []
  }
}

export function toggleFavorite(list: readonly string[], id: string): string[] {
  const next = list.includes(id) ? list.filter((x) => x !== id) : [...list, id]
  try {
    localStorage.setItem(FAVORITES_KEY, JSON.stringify(next))
  } catch {
    // a failed write keeps them for this menu only
  }
  return next
}
