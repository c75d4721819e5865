// File kinds by extension, result categories, and the formatting of sizes, times and elapsed durations.
import { formatNumber, type Locale } from '@/i18n/i18n'
import type { DocumentHit } from './search'

export const THUMBNAIL_EXTENSIONS = new Set(['.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp', '.tiff', '.tif', '.pdf', '.svg'])
// Shown in a frame (PDFs drawn in the page): web pages rendered, office documents as the backend's page of their text.
export const DOCUMENT_PREVIEW_EXTENSIONS = new Set(['.pdf', '.docx', '.doc', '.xlsx', '.xls', '.pptx', '.ppt', '.odt', '.ods', '.odp', '.html', '.htm'])
export const IMAGE_EXTENSIONS = new Set(['.png', '.jpg', '.jpeg', '.gif', '.webp', '.heic', '.heif', '.bmp', '.tiff', '.tif', '.svg'])
export const VIDEO_EXTENSIONS = new Set(['.mp4', '.mov', '.m4v', '.webm', '.mkv', '.avi', '.ogv'])
export const AUDIO_EXTENSIONS = new Set(['.mp3', '.m4a', '.wav', '.flac', '.aac', '.ogg', '.oga', '.opus'])
const DOCUMENT_CATEGORY = new Set(['.pdf', '.docx', '.doc', '.xlsx', '.xls', '.pptx', '.ppt', '.odt', '.ods', '.odp', '.rtf', '.txt', '.md', '.pages', '.numbers', '.key'])
const CODE_CATEGORY = new Set(['.ts', '.tsx', '.js', '.jsx', '.py', '.go', '.rs', '.java', '.c', '.cpp', '.h', '.hpp', '.cs', '.rb', '.php', '.swift', '.kt', '.scala', '.sh', '.bash', '.zsh', '.lua', '.r', '.sql', '.html', '.css', '.scss'])
const DATA_CATEGORY = new Set(['.json', '.yaml', '.yml', '.toml', '.csv', '.xml', '.ini', '.cfg'])

export type PreviewKind = 'document' | 'image' | 'video' | 'audio' | 'text'

export function previewKind(extension: string): PreviewKind {
  if (DOCUMENT_PREVIEW_EXTENSIONS.has(extension)) return 'document'
  if (IMAGE_EXTENSIONS.has(extension)) return 'image'
  if (VIDEO_EXTENSIONS.has(extension)) return 'video'
  if (AUDIO_EXTENSIONS.has(extension)) return 'audio'
  return 'text'
}

/** The lower-cased extension after the path's last dot, with its dot; "" when the name has none. */
export function extensionOfPath(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1)
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot).toLowerCase() : ''
}

export const CATEGORIES = ['documents', 'orvik', 'images', 'code', 'data', 'media', 'other'] as const
export type Category = (typeof CATEGORIES)[number]

export function hitCategory(hit: DocumentHit): Category {
  if (!hit.path) return 'orvik'
  const name = hit.name ?? ''
  let ext = hit.extension || hit.file_type || (name.includes('.') ? name.slice(name.lastIndexOf('.')) : '')
  ext = ext.toLowerCase()
  if (ext && !ext.startsWith('.')) ext = `.${ext}`
  if (IMAGE_EXTENSIONS.has(ext)) return 'images'
  if (DOCUMENT_CATEGORY.has(ext)) return 'documents'
  if (CODE_CATEGORY.has(ext)) return 'code'
  if (DATA_CATEGORY.has(ext)) return 'data'
  if (AUDIO_EXTENSIONS.has(ext) || VIDEO_EXTENSIONS.has(ext)) return 'media'
  return 'other'
}

const UNITS: Record<Locale, string[]> = {
  en: ['B', 'KB', 'MB', 'GB', 'TB', 'PB'],
  fr: ['o', 'Ko', 'Mo', 'Go', 'To', 'Po'],
}

/** "0 B", "512 B", "1.5 KB", "1 GB", "2 TB" ("1,5 Ko", "1 Go" in French); sizes below one byte, negative or not
 * finite read "0 B". */
export function formatBytes(bytes: number, locale: Locale = 'en'): string {
  const units = UNITS[locale]
  if (!Number.isFinite(bytes) || bytes < 1) return `0 ${units[0]}`
  const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), units.length - 1)
  const value = Math.round((bytes / 1024 ** index) * 10) / 10
  return `${formatNumber(value, locale)} ${units[index]}`
}

const RELATIVE_UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ['second', 1000],
  ['minute', 60_000],
  ['hour', 3_600_000],
  ['day', 86_400_000],
  ['week', 7 * 86_400_000],
  ['month', 30 * 86_400_000],
  ['year', 365 * 86_400_000],
]

export function formatRelativeTime(value: Date | string | number, now = Date.now(), locale?: string): string {
  const date = value instanceof Date ? value : new Date(value)
  const time = date.getTime()
  if (Number.isNaN(time)) return ''
  const diff = time - now
  const abs = Math.abs(diff)
  let unit = 0
  const limits = [60_000, 3_600_000, 86_400_000, 7 * 86_400_000, 30 * 86_400_000, 365 * 86_400_000]
  while (unit < limits.length && abs >= limits[unit]) unit++
  const [name, length] = RELATIVE_UNITS[unit]
  return new Intl.RelativeTimeFormat(locale, { numeric: 'auto', style: 'short' }).format(Math.sign(diff) * Math.round(abs / length), name)
}

/** Time since a Unix start time in seconds: "42s", "3m 07s". */
export function formatElapsed(startSeconds: number, nowMs = Date.now()): string {
  const seconds = Math.max(0, Math.floor(nowMs / 1000 - startSeconds))
  if (seconds < 60) return `${seconds}s`
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, '0')}s`
}

/** The hit's excerpt: its snippet, else its chunk, else its summary. */
export function hitSnippet(hit: DocumentHit): string {
  return hit.snippet || hit.chunk_content || hit.summary || ''
}
