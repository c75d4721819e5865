// The contexts routes of the backend: records, requests, query keys (inside the workspace scope) and options.
import { queryOptions } from '@tanstack/react-query'
import { apiJson, pathSegment } from '@/lib/api'
import { workspaceScope } from '@/lib/workspace'

export type ContextStatus = 'pending' | 'ready' | 'failed' | (string & {})

export interface ContextSource {
  id: string
  source_type: 'document' | 'action' | (string & {})
  source_ref: string
  display_name: string
  status: ContextStatus
  chunk_count: number
  char_count: number
  error?: string
}

export interface Context {
  id: string
  name: string
  description?: string
  status: ContextStatus
  source_count: number
  chunk_count: number
  sources?: ContextSource[]
}

export interface SavedAction {
  id: string
  title: string
  prompt: string
}

export interface ContextHit {
  display_name: string
  text: string
}

export interface AttachedContexts {
  attached_contexts: Context[]
}

export interface NewContext {
  name: string
  description?: string
}

export interface SourcePayload {
  source_type: 'document' | 'action'
  source_ref: string
  display_name: string
}

/** The extensions the file picker offers when documents are added to a context. */
export const contextDocumentExtensions = [
  'pdf',
  'docx',
  'doc',
  'pptx',
  'ppt',
  'xlsx',
  'xls',
  'csv',
  'md',
  'markdown',
  'txt',
  'json',
  'html',
  'htm',
] as const

/** Keys match by prefix: invalidating `all` marks every detail and per-conversation list stale too. */
export const contextKeys = {
  all: (ws: string) => [...workspaceScope(ws), 'contexts'] as const,
  detail: (ws: string, id: string) => [...workspaceScope(ws), 'contexts', id] as const,
  forConversation: (ws: string, conversationId: string) =>
    [...workspaceScope(ws), 'contexts', 'for-conversation', conversationId] as const,
  actions: (ws: string) => [...workspaceScope(ws), 'actions'] as const,
}

/** The chat's conversation record key (only invalidated here). */
export const conversationDetailKey = (ws: string, id: string) => [...workspaceScope(ws), 'conversations', id] as const

// Identifiers go into the paths as the backend gave them.
const body = (method: string, value?: unknown): RequestInit => ({
  method,
  ...(value === undefined ? {} : { body: JSON.stringify(value) }),
})

export const fetchContexts = () => apiJson<Context[]>('/api/contexts')
export const fetchContext = (id: string) => apiJson<Context>(`/api/contexts/${pathSegment(id)}`)
export const fetchSavedActions = () => apiJson<SavedAction[]>('/api/actions')
export const fetchConversationContexts = (conversationId: string) =>
  apiJson<AttachedContexts>(`/conversations/${pathSegment(conversationId)}/contexts`).then((a) => a.attached_contexts)

export const createContext = (payload: NewContext) => apiJson<Context>('/api/contexts', body('POST', payload))
export const updateContext = ({ contextId, payload }: { contextId: string; payload: { name: string; description: string } }) =>
  apiJson<Context>(`/api/contexts/${pathSegment(contextId)}`, body('PATCH', payload))
export const deleteContext = (contextId: string) => apiJson<unknown>(`/api/contexts/${pathSegment(contextId)}`, body('DELETE'))
export const addContextSource = ({ contextId, payload }: { contextId: string; payload: SourcePayload }) =>
  apiJson<unknown>(`/api/contexts/${pathSegment(contextId)}/sources`, body('POST', payload))
export const removeContextSource = ({ contextId, sourceId }: { contextId: string; sourceId: string }) =>
  apiJson<unknown>(`/api/contexts/${pathSegment(contextId)}/sources/${pathSegment(sourceId)}`, body('DELETE'))
export const reprocessContextSource = ({ contextId, sourceId }: { contextId: string; sourceId: string }) =>
  apiJson<unknown>(`/api/contexts/${pathSegment(contextId)}/sources/${pathSegment(sourceId)}/reprocess`, body('POST'))
export const attachContext = (conversationId: string, contextId: string) =>
  apiJson<AttachedContexts>(`/conversations/${pathSegment(conversationId)}/contexts/${pathSegment(contextId)}`, body('POST')).then(
    (a) => a.attached_contexts,
  )
export const detachContext = (conversationId: string, contextId: string) =>
  apiJson<AttachedContexts>(`/conversations/${pathSegment(conversationId)}/contexts/${pathSegment(contextId)}`, body('DELETE')).then(
    (a) => a.attached_contexts,
  )

/** Passages of the conversation's attached contexts for a query; failures reach the caller. */
export const retrieveContexts = (conversationId: string, query: string, topK = 8) =>
  apiJson<{ hits: ContextHit[] }>(
    '/api/contexts/retrieve',
    body('POST', { conversation_id: conversationId, query, top_k: topK }),
  )

export const POLL_PENDING_MS = 1_500

export const contextsOptions = (ws: string) =>
  queryOptions({ queryKey: contextKeys.all(ws), queryFn: fetchContexts, staleTime: 5_000 })

export const contextDetailOptions = (ws: string, id: string) =>
  queryOptions({
    queryKey: contextKeys.detail(ws, id),
    queryFn: () => fetchContext(id),
    // Polled while the backend still processes it; stops by itself at "ready" or "failed".
    refetchInterval: (query) => (query.state.data?.status === 'pending' ? POLL_PENDING_MS : false),
  })

export const conversationContextsOptions = (ws: string, conversationId: string) =>
  queryOptions({
    queryKey: contextKeys.forConversation(ws, conversationId),
    queryFn: () => fetchConversationContexts(conversationId),
    staleTime: 30_000,
  })

export const savedActionsOptions = (ws: string) =>
  queryOptions({ queryKey: contextKeys.actions(ws), queryFn: fetchSavedActions })
