// The conversation routes of the backend, their query keys (inside the workspace scope) and options.
import { queryOptions } from '@tanstack/react-query'
import { ApiError, apiJson, apiVoid, pathSegment } from '@/lib/api'
import { workspaceScope } from '@/lib/workspace'

/** One entry of GET /conversations. */
export interface ConversationSummary {
  id: string
  title: string
  created_at?: string
  updated_at?: string
  project_id?: string | null
  pinned?: boolean
  settled_at?: string | null
  message_count?: number
  chat_type?: string | null
  repo_path?: string | null
  folder?: string | null
  model?: string | null
}

export interface ConversationFlags {
  id: string
  pinned?: boolean
  settled?: boolean
  chatType?: string | null
  clearChatType?: boolean
  projectId?: string
  repoPath?: string
  folder?: string
  model?: string
}

export const conversationKeys = {
  all: (workspaceId: string) => [...workspaceScope(workspaceId), 'conversations'] as const,
  detail: (workspaceId: string, id: string) => [...conversationKeys.all(workspaceId), id] as const,
}

const conversationPath = (id: string) => `/conversations/${pathSegment(id)}`

/** POST /conversations; the backend inserts only when the id is new. */
export interface CreateConversationBody {
  id: string
  title: string
  wyk_activated: boolean
  project_id?: string
  recap_id?: string
  messages?: unknown[]
  created_at?: string
  updated_at?: string
}

export async function fetchConversations(): Promise<ConversationSummary[]> {
  const body = await apiJson<{ conversations?: ConversationSummary[] }>('/conversations')
  return Array.isArray(body?.conversations) ? body.conversations : []
}

/** The PATCH body: only the members given, plus `clear_chat_type` (false unless given). */
export function flagsBody(f: ConversationFlags): Record<string, unknown> {
  const body: Record<string, unknown> = {}
  if (f.pinned !== undefined) body.pinned = f.pinned
  if (f.settled !== undefined) body.settled = f.settled
  if (f.chatType !== undefined) body.chat_type = f.chatType
  body.clear_chat_type = f.clearChatType ?? false
  if (f.projectId !== undefined) body.project_id = f.projectId
  if (f.repoPath !== undefined) body.repo_path = f.repoPath
  if (f.folder !== undefined) body.folder = f.folder
  if (f.model !== undefined) body.model = f.model
  return body
}

/** GET /conversations/{id}, unchecked: the store tells a detail from any other shape. */
export const fetchConversation = (id: string) => apiJson<unknown>(conversationPath(id))

export const createConversation = (body: CreateConversationBody) =>
  apiJson('/conversations', { method: 'POST', body: JSON.stringify(body) })

export const renameConversation = (id: string, title: string) =>
  apiJson(`${conversationPath(id)}/title`, { method: 'PATCH', body: JSON.stringify({ title }) })

export const setConversationFlags = (f: ConversationFlags) =>
  apiJson(`${conversationPath(f.id)}/flags`, { method: 'PATCH', body: JSON.stringify(flagsBody(f)) })

export const deleteConversation = (id: string) => apiVoid(conversationPath(id), { method: 'DELETE' })

export const deleteAllConversations = () => apiVoid('/conversations', { method: 'DELETE' })

function listRetry(failureCount: number, error: unknown): boolean {
  if (error instanceof ApiError) {
    if (error.status === 401 || error.status === 403) return false
    if (error.status === 503) return failureCount < 3
  }
  return failureCount < 2
}

/** The conversation list (GET /conversations → `conversations`) of a workspace. */
export const conversationListOptions = (workspaceId: string) =>
  queryOptions({
    queryKey: conversationKeys.all(workspaceId),
    queryFn: fetchConversations,
    staleTime: 0,
    gcTime: 300_000,
    retry: listRetry,
    refetchInterval: (query) => (query.state.status === 'error' ? 10_000 : false),
  })

function detailRetry(failureCount: number, error: unknown): boolean {
  if (error instanceof ApiError && [401, 403, 404].includes(error.status)) return false
  return failureCount < 2
}

/** One conversation with its stored messages; idle without an id. */
export const conversationDetailOptions = (workspaceId: string, id: string | null | undefined) =>
  queryOptions({
    queryKey: conversationKeys.detail(workspaceId, id ?? ''),
    queryFn: () => fetchConversation(id!),
    enabled: !!id,
    staleTime: 0,
    gcTime: 300_000,
    retry: detailRetry,
  })

/** One folder for the "@" path picker, held inside the allowed folders; without a path the backend's start. */
export interface AllowedListing {
  path: string
  entries: { name: string; path: string; is_dir: boolean }[]
  parent?: string | null
}

export function browseAllowed(path?: string): Promise<AllowedListing> {
  const qs = new URLSearchParams({ include_files: 'true' })
  if (path) qs.set('path', path)
  return apiJson<AllowedListing>(`/explore/browse-allowed?${qs.toString()}`)
}

/** Asks the backend to fill the worker memory category "computer" (it gathers only once the user agreed). */
export const scanComputer = () => apiJson<unknown>('/api/orvik/worker-memory/computer/scan', { method: 'POST' })
