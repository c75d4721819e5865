// Addresses shown in the preview panel: the page-wide version list, display names, zoom steps and
// the document-preview address grammar.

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

export const isDocumentPreview = (address: string) => address.includes(DOC_PREVIEW)

/** Whether the panel may load and open an address: http and https only (tool outputs name it). */
export function isWebAddress(address: string): boolean {
  try {
    const { protocol } = new URL(address)
    return protocol === 'http:' || protocol === 'https:'
  } catch {
    return false
  }
}

/** The file name and root of a document-preview address (relative to `origin`), or undefined. */
export function documentOf(address: string, origin: string): { filename: string; root: string } | undefined {
  try {
    const u = new URL(address, origin)
    const at = u.pathname.indexOf(DOC_PREVIEW)
    if (at < 0) return undefined
    const filename = decodeURIComponent(u.pathname.slice(at + DOC_PREVIEW.length))
    return { filename, root: u.searchParams.get('root') || 'documents' }
  } catch {
    return undefined
  }
}

export const zoomOut = (z: number) => Math.max(0.5, Math.round((z - 0.25) * 100) / 100)
export const zoomIn = (z: number) => Math.min(3, Math.round((z + 0.25) * 100) / 100)

/** A resize drag's width: window width less the pointer's x, held between 300 px and `maxShare` of the window. */
export const dragWidth = (windowWidth: number, clientX: number, maxShare: number) => Math.max(300, Math.min(windowWidth * maxShare, windowWidth - clientX))

/** Whether a fetched source is text the code view can show. */
export const isTextualType = (contentType: string) => contentType.startsWith('text/') || /json|javascript|svg/.test(contentType)
