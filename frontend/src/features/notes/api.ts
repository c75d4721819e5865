// Notes and note folders: records, the client of the backend's /api/notes routes, and their query keys.
import { queryOptions } from '@tanstack/react-query'
import { apiJson, pathSegment } from '@/lib/api'
import { workspaceScope } from '@/lib/workspace'

export interface Note {
  id: string
  title: string
  body: string
  folder_id: string | null
  created_at: string
  updated_at: string | null
}

export interface NoteFolder {
  id: string
  name: string
}

export type NoteFields = Partial<Pick<Note, 'title' | 'body' | 'folder_id'>>

/** Which notes a list holds: undefined for all, null for the unfiled ones, or a folder's id. */
export type NotesFilter = string | null | undefined

function request<T>(path: string, method = 'GET', body?: unknown): Promise<T> {
  return apiJson<T>(`/api/notes${path}`, body === undefined ? { method } : { method, body: JSON.stringify(body) })
}

// Ids go into paths encoded, so an id can never reach another route.
const seg = pathSegment

/** The query text of a notes list. */
export function listQuery(filter: NotesFilter): string {
  if (filter === undefined) return ''
  if (filter === null) return '?folder_id=null'
  return `?folder_id=${encodeURIComponent(filter)}`
}

export const notesApi = {
  createNote: (fields: NoteFields) => request<Note>('/create', 'POST', fields),
  listNotes: async (filter: NotesFilter) => (await request<{ items: Note[] }>(`/list${listQuery(filter)}`)).items,
  getNote: (id: string) => request<Note>(`/${seg(id)}`),
  updateNote: (id: string, fields: NoteFields) => request<Note>(`/${seg(id)}`, 'PATCH', fields),
  deleteNote: (id: string) => request<unknown>(`/${seg(id)}`, 'DELETE'),
  listFolders: async () => (await request<{ items: NoteFolder[] }>('/folders')).items,
  createFolder: (name: string) => request<NoteFolder>('/folders', 'POST', { name }),
  updateFolder: (id: string, name: string) => request<NoteFolder>(`/folders/${seg(id)}`, 'PATCH', { name }),
  deleteFolder: (id: string) => request<unknown>(`/folders/${seg(id)}`, 'DELETE'),
}

/** Keys of the active workspace's notes; every list key begins with `lists`. */
export const noteKeys = {
  all: (ws: string) => [...workspaceScope(ws), 'notes'] as const,
  lists: (ws: string) => [...workspaceScope(ws), 'notes', 'list'] as const,
  list: (ws: string, filter: NotesFilter) =>
    filter === undefined
      ? ([...noteKeys.lists(ws), 'all'] as const)
      : filter === null
        ? ([...noteKeys.lists(ws), 'unfiled'] as const)
        : ([...noteKeys.lists(ws), 'folder', filter] as const),
  detail: (ws: string, id: string | undefined) => [...workspaceScope(ws), 'notes', 'detail', id ?? 'none'] as const,
  folders: (ws: string) => [...workspaceScope(ws), 'notes', 'folders'] as const,
}

export const notesListOptions = (ws: string, filter: NotesFilter) =>
  queryOptions({
    queryKey: noteKeys.list(ws, filter),
    queryFn: () => notesApi.listNotes(filter),
    staleTime: 5000,
    refetchOnWindowFocus: false,
  })

export const noteOptions = (ws: string, id: string | undefined) =>
  queryOptions({
    queryKey: noteKeys.detail(ws, id),
    queryFn: () => (id ? notesApi.getNote(id) : Promise.reject(new Error('Missing note id'))),
    enabled: !!id,
    staleTime: 2000,
    refetchOnWindowFocus: false,
  })

export const noteFoldersOptions = (ws: string) =>
  queryOptions({ queryKey: noteKeys.folders(ws), queryFn: notesApi.listFolders, staleTime: 30_000, refetchOnWindowFocus: false })
