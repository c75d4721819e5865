// The bar's two searches: the cloud documents and the local files, through the backend.
import { queryOptions } from '@tanstack/react-query'
import { apiJson, pathSegment } from '@/lib/api'
import { MAX_DOCS, MAX_FILES } from './bar'

export interface QuickDoc {
  id: string
  title?: string
  filename?: string
  file_type?: string
}

export interface QuickFile {
  path: string
  name: string
  extension?: string
  parent?: string
  size?: number
}

export type ResultRow = { key: string; kind: 'doc'; doc: QuickDoc } | { key: string; kind: 'file'; file: QuickFile }

export const quickChatKeys = {
  docs: (q: string) => ['quick-chat', 'docs', q] as const,
  files: (q: string) => ['quick-chat', 'files', q] as const,
}

export const docsSearchOptions = (query: string) =>
  queryOptions({
    queryKey: quickChatKeys.docs(query),
    queryFn: async () => {
      const p = new URLSearchParams({ limit: String(MAX_DOCS), search: query })
      const page = await apiJson<{ files?: QuickDoc[] }>(`/api/orvik/docs/?${p.toString()}`)
      return (page.files ?? []).slice(0, MAX_DOCS)
    },
    enabled: query.length > 0,
    staleTime: 30_000,
    retry: false,
  })

interface SystemHit {
  path?: string
  name?: string
  extension?: string
  parent?: string
  size?: number
}

function baseName(path: string): string {
  const parts = path.split(/[\\/]/)
  return parts[parts.length - 1] || path
}

function parentOf(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return i > 0 ? path.slice(0, i) : ''
}

export const filesSearchOptions = (query: string) =>
  queryOptions({
    queryKey: quickChatKeys.files(query),
    queryFn: async () => {
      const answer = await apiJson<{ hits?: SystemHit[] }>(`/api/documents/search?q=${encodeURIComponent(query)}&limit=${MAX_FILES}`)
      const hits = (answer.hits ?? []).filter((h): h is SystemHit & { path: string } => typeof h.path === 'string' && h.path !== '')
      return hits.slice(0, MAX_FILES).map(
        (h): QuickFile => ({
          path: h.path,
          name: h.name ?? baseName(h.path),
          extension: h.extension ?? baseName(h.path).split('.').slice(1).pop(),
          parent: h.parent ?? parentOf(h.path),
          size: h.size,
        }),
      )
    },
    enabled: query.length >= 2,
    staleTime: 30_000,
    retry: false,
  })

export function resultRows(docs: QuickDoc[] | undefined, files: QuickFile[] | undefined): ResultRow[] {
  return [
    ...(docs ?? []).map((doc): ResultRow => ({ key: `doc:${doc.id}`, kind: 'doc', doc })),
    ...(files ?? []).map((file): ResultRow => ({ key: `file:${file.path}`, kind: 'file', file })),
  ]
}

// Recap and note records the bar's commands create, straight through the backend's routes.
export const createRecapRecord = (body: Record<string, unknown>) =>
  apiJson<{ id: string }>('/api/recap/create', { method: 'POST', body: JSON.stringify(body) })

export const createNoteRecord = () => apiJson<{ id: string }>('/api/notes/create', { method: 'POST', body: '{}' })

export const updateNoteRecord = (id: string, title: string, body: string) =>
  apiJson<unknown>(`/api/notes/${pathSegment(id)}`, { method: 'PATCH', body: JSON.stringify({ title, body }) })
