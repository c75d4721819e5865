// Addresses shown in the preview panel: the page-wide version list, display names, zoom steps and
// the document-preview address grammar.
import { pathSegment } from '@/lib/api'

export const PREVIEW_HISTORY_MAX = 8
const DOC_PREVIEW = '/api/documents/preview/'
let previewHistory: string[] = []
const listeners = new Set<() => void>()

export const getPreviewHistory = (): readonly string[] => previewHistory
export function subscribePreviewHistory(cb: () => void): () => void {
  listeners.add(cb)
  return () => listeners.delete(cb)
}
const changed = () => listeners.forEach((cb) => cb())

export function recordPreviewUrl(url: string): void {
  const next = previewHistory.filter((u) => u !== url)
  next.push(url)
  if (next.length > PREVIEW_HISTORY_MAX) next.shift()
  previewHistory = next
  changed()
}

export function clearPreviewHistory(): void {
  previewHistory = []
  changed()
}

export function previewDisplayName(address: string): string {
  try {
    const u = new URL(address)
    const last = u.pathname.split('/').filter(Boolean).at(-1)
    if (last === undefined) return u.hostname
    try {
      return decodeURIComponent(last)
    } catch {
      return last
    }
  } catch {
    return address
  }
}


/** Whether the panel may load and open an address: http and https only (tool outputs name it). */
export function isWebAddress(address: string): boolean {
  try {
    const { protocol } = new URL(address)
    return protocol === 'http:' || protocol === 'https:'
  } catch {
    return false
  }
}

export interface PreviewDocument {
  filename: string
  root: string
}

/**
 * The document a preview address names, or undefined when it is not one: an address on the backend's own
 * origin (`base`, a path resolving there) whose path begins exactly with "/api/documents/preview/", then a
 * name. Its root is the `root` parameter, else "documents"; every other parameter is dropped.
 */
export function documentOf(address: string, base: string): PreviewDocument | undefined {
  try {
    const u = new URL(address, base)
    if (u.origin !== new URL(base).origin || !u.pathname.startsWith(DOC_PREVIEW)) return undefined
    const filename = decodeURIComponent(u.pathname.slice(DOC_PREVIEW.length))
    if (filename === '') return undefined
    return { filename, root: u.searchParams.get('root') || 'documents' }
  } catch {
    return undefined
  }
}

/** The backend path that shows a document: the one address its link token is asked for. */
export const documentPreviewPath = (doc: PreviewDocument) => `${DOC_PREVIEW}${pathSegment(doc.filename)}?root=${encodeURIComponent(doc.root)}`

export const zoomOut = (z: number) => Math.max(0.5, Math.round((z - 0.25) * 100) / 100)
export const zoomIn = (z: number) => Math.min(3, Math.round((z + 0.25) * 100) / 100)

/** A resize drag's width: window width less the pointer's x, held between 300 px and `maxShare` of the window. */
export const dragWidth = (windowWidth: number, clientX: number, maxShare: number) => Math.max(300, Math.min(windowWidth * maxShare, windowWidth - clientX))

/** Whether a fetched source is text the code view can show. */
export const isTextualType = (contentType: string) => contentType.startsWith('text/') || /json|javascript|svg/.test(contentType)
