// Conversation records as the backend keeps them, and the query-cache hooks that read and change them.
import { useMutation, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query'
import { ApiError, apiJson, apiVoid } from '@/lib/api'
import { queryKeys } from '@/lib/queryKeys'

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

/** The store's record of a conversation (without its messages). */
export interface Conversation {
  id: string
  title: string
  createdAt: Date
  updatedAt: Date
  projectId?: string
  pinned: boolean
  settledAt: Date | null
  messageCount?: number
  chatType: string | null
  repoPath: string | null
  folder: string | null
  model: string | null
}

export const NEW_CONVERSATION_TITLE = 'New conversation'

function dateOr(text: string | null | undefined, fallback: Date): Date {
  if (!text) return fallback
  const d = new Date(text)
  return Number.isNaN(d.getTime()) ? fallback : d
}

export function toConversation(s: ConversationSummary, now = new Date()): Conversation {
  const c: Conversation = {
    id: s.id,
    title: s.title ? s.title : NEW_CONVERSATION_TITLE,
    createdAt: dateOr(s.created_at, now),
    updatedAt: dateOr(s.updated_at, now),
    pinned: s.pinned ?? false,
    settledAt: s.settled_at ? dateOr(s.settled_at, now) : null,
    messageCount: s.message_count,
    chatType: s.chat_type ?? null,
    repoPath: s.repo_path ?? null,
    folder: s.folder ?? null,
    model: s.model ?? null,
  }
  if (s.project_id) c.projectId = s.project_id
  return c
}

function listRetry(failureCount: number, error: unknown): boolean {
  if (error instanceof ApiError) {
    if (error.status === 401 || error.status === 403) return false
    if (error.status === 503) return failureCount < 3
  }
  return failureCount < 2
}

/** The conversation list (GET /conversations → `conversations`). */
export function useConversations() {
  return useQuery({
    queryKey: queryKeys.conversations.all,
    queryFn: async () => {
      const body = await apiJson<{ conversations?: ConversationSummary[] }>('/conversations')
      return Array.isArray(body?.conversations) ? body.conversations : []
    },
    staleTime: 0,
    gcTime: 300_000,
    retry: listRetry,
    refetchInterval: (query) => (query.state.status === 'error' ? 10_000 : false),
  })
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

function applyFlags(s: ConversationSummary, f: ConversationFlags, nowIso: string): ConversationSummary {
  const next = { ...s }
  if (f.pinned !== undefined) next.pinned = f.pinned
  if (f.settled !== undefined) next.settled_at = f.settled ? nowIso : null
  if (f.clearChatType) next.chat_type = null
  else if (f.chatType !== undefined) next.chat_type = f.chatType
  if (f.projectId !== undefined) next.project_id = f.projectId
  if (f.repoPath !== undefined) next.repo_path = f.repoPath
  if (f.folder !== undefined) next.folder = f.folder === '' ? null : f.folder
  if (f.model !== undefined) next.model = f.model
  return next
}

/** Changes one cached list entry; answers the copy to roll back to (nothing when no list is cached). */
async function changeCachedEntry(
  client: QueryClient,
  id: string,
  change: (s: ConversationSummary) => ConversationSummary,
): Promise<ConversationSummary[] | undefined> {
  await client.cancelQueries({ queryKey: queryKeys.conversations.all, exact: true })
  const previous = client.getQueryData<ConversationSummary[]>(queryKeys.conversations.all)
  if (previous) {
    client.setQueryData<ConversationSummary[]>(
      queryKeys.conversations.all,
      previous.map((s) => (s.id === id ? change(s) : s)),
    )
  }
  return previous
}

function rollback(client: QueryClient, previous: ConversationSummary[] | undefined) {
  if (previous) client.setQueryData(queryKeys.conversations.all, previous)
}

function reapply(client: QueryClient, id: string, change: (s: ConversationSummary) => ConversationSummary) {
  const now = client.getQueryData<ConversationSummary[]>(queryKeys.conversations.all)
  if (now) client.setQueryData(queryKeys.conversations.all, now.map((s) => (s.id === id ? change(s) : s)))
}

export function useRenameConversation() {
  const client = useQueryClient()
  return useMutation({
    mutationFn: ({ id, title }: { id: string; title: string }) =>
      apiJson(`/conversations/${encodeURIComponent(id)}/title`, { method: 'PATCH', body: JSON.stringify({ title }) }),
    onMutate: async ({ id, title }) => ({
      previous: await changeCachedEntry(client, id, (s) => ({ ...s, title, updated_at: new Date().toISOString() })),
    }),
    onError: (_e, _v, ctx) => rollback(client, ctx?.previous),
    onSuccess: (_d, { id, title }) => reapply(client, id, (s) => ({ ...s, title })),
  })
}

export function useSetConversationFlags() {
  const client = useQueryClient()
  return useMutation({
    mutationFn: (f: ConversationFlags) =>
      apiJson(`/conversations/${encodeURIComponent(f.id)}/flags`, { method: 'PATCH', body: JSON.stringify(flagsBody(f)) }),
    onMutate: async (f) => {
      const nowIso = new Date().toISOString()
      return { previous: await changeCachedEntry(client, f.id, (s) => applyFlags(s, f, nowIso)), nowIso }
    },
    onError: (_e, _f, ctx) => rollback(client, ctx?.previous),
    onSuccess: (_d, f, ctx) => reapply(client, f.id, (s) => applyFlags(s, f, ctx?.nowIso ?? new Date().toISOString())),
  })
}

export function useDeleteConversation() {
  const client = useQueryClient()
  return useMutation({
    mutationFn: (id: string) => apiVoid(`/conversations/${encodeURIComponent(id)}`, { method: 'DELETE' }),
    onSuccess: () => client.invalidateQueries({ queryKey: queryKeys.conversations.all }),
  })
}

export function useDeleteAllConversations() {
  const client = useQueryClient()
  return useMutation({
    mutationFn: () => apiVoid('/conversations', { method: 'DELETE' }),
    onSuccess: () => client.invalidateQueries({ queryKey: queryKeys.conversations.all }),
  })
}
