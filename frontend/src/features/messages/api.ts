// Requests of the message view: document export and the source text of a previewed page.
import { apiJson, backendBaseUrl } from '@/lib/api'
import { isTextualType } from './preview'

export const messagesKeys = {
  source: (url: string) => ['artifact-source', url] as const,
}

/** Copies a previewed document into the export folder; answers the exported file's path. */
export const exportDocument = (filename: string, root: string) =>
  apiJson<{ path: string }>('/api/documents/export', { method: 'POST', body: JSON.stringify({ filename, root }) })

/** The text behind a previewed address, or null when it cannot be had or is not textual. */
export async function fetchSourceText(url: string, signal?: AbortSignal): Promise<string | null> {
  try {
    const res = await fetch(url, { signal })
    if (!res.ok || !isTextualType(res.headers.get('content-type') ?? '')) return null
    return await res.text()
  } catch {
    return null
  }
}

/** Hands an agent page to the backend, which serves it as a document of its own; answers its address. */
export const publishCanvasPage = (html: string) =>
  apiJson<{ path: string }>('/api/canvas/pages', { method: 'POST', body: JSON.stringify({ html }) }).then((r) => backendBaseUrl() + r.path)

/** The status with which the backend refuses to preview a document, or null when it serves it (or cannot be
 *  reached: the frame then says so itself). Only the answer's head is read; the frame loads the body. */
export async function previewRefusal(url: string, signal: AbortSignal): Promise<number | null> {
  try {
    const res = await fetch(url, { signal })
    void res.body?.cancel()
    return res.ok ? null : res.status
  } catch {
    return null
  }
}
