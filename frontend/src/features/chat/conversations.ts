// Conversation records as the store keeps them, and the query-cache hooks that read and change them.
// Renames and flag changes show at once and roll back when the backend refuses them.
import { useMutation, useQuery, useQueryClient, type QueryClient, type QueryKey } from '@tanstack/react-query'
import type { ChatMessage } from '@/features/messages'
import type { I18nValue } from '@/i18n/i18n'
import { useWorkspaceId } from '@/lib/workspace'
import {
  conversationDetailOptions,
  conversationKeys,
  conversationListOptions,
  createConversation,
  deleteAllConversations,
  deleteConversation,
  renameConversation,
  setConversationFlags,
  type ConversationFlags,
  type ConversationSummary,
  type CreateConversationBody,
} from './api'

export { flagsBody, type ConversationFlags, type ConversationSummary } from './api'

/** The store's record of a conversation (without its messages). */
export interface Conversation {
  id: string
  title: string
  /** Loaded or locally written messages; empty until loaded. */
  messages: ChatMessage[]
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
  wykActivated?: boolean
}

export const NEW_CONVERSATION_TITLE = 'New conversation'

/** The title a conversation shows: the stored default and an empty one in the interface language. */
export function shownConversationTitle(title: string | null | undefined, t: I18nValue['t']): string {
  if (!title) return t('sidebar.newChatShort')
  return title === NEW_CONVERSATION_TITLE ? t('page.newConversation') : title
}
export const CREATE_CONVERSATION_KEY = ['create-conversation'] as const

function dateOr(text: string | null | undefined, fallback: Date): Date {
  if (!text) return fallback
  const d = new Date(text)
  return Number.isNaN(d.getTime()) ? fallback : d
}

export function toConversation(s: ConversationSummary, now = new Date()): Conversation {
  const c: Conversation = {
    id: s.id,
    title: s.title ? s.title : NEW_CONVERSATION_TITLE,
    messages: [],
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

/** The conversation list of the active workspace (waits until the workspace is known). */
export function useConversations() {
  const workspaceId = useWorkspaceId()
  const options = conversationListOptions(workspaceId ?? '')
  const hash = JSON.stringify(options.queryKey)
  return useQuery({
    ...options,
    enabled: workspaceId !== undefined,
    // The last list shows while a reset or collected query fetches again, unless it kept failing;
    // never another workspace's list.
    placeholderData: (previous, previousQuery) =>
      previousQuery && JSON.stringify(previousQuery.queryKey) === hash && previousQuery.state.fetchFailureCount <= 1 ? previous : undefined,
  })
}

/** One conversation's detail (GET /conversations/{id}); idle without an id. */
export function useConversation(id: string | null | undefined) {
  const workspaceId = useWorkspaceId() ?? ''
  return useQuery(conversationDetailOptions(workspaceId, id))
}

export function useCreateConversation() {
  const { client, key } = useListKey()
  return useMutation({
    mutationKey: CREATE_CONVERSATION_KEY,
    mutationFn: (body: CreateConversationBody) => createConversation(body),
    retry: 2,
    onSuccess: () => client.invalidateQueries({ queryKey: key }),
  })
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
  key: QueryKey,
  id: string,
  change: (s: ConversationSummary) => ConversationSummary,
): Promise<ConversationSummary[] | undefined> {
  await client.cancelQueries({ queryKey: key, exact: true })
  const previous = client.getQueryData<ConversationSummary[]>(key)
  if (previous) client.setQueryData<ConversationSummary[]>(key, previous.map((s) => (s.id === id ? change(s) : s)))
  return previous
}

function rollback(client: QueryClient, key: QueryKey, previous: ConversationSummary[] | undefined) {
  if (previous) client.setQueryData(key, previous)
}

function reapply(client: QueryClient, key: QueryKey, id: string, change: (s: ConversationSummary) => ConversationSummary) {
  const now = client.getQueryData<ConversationSummary[]>(key)
  if (now) client.setQueryData(key, now.map((s) => (s.id === id ? change(s) : s)))
}

/** The cache and the list key of the active workspace, for the mutations. */
function useListKey() {
  const client = useQueryClient()
  return { client, key: conversationKeys.all(useWorkspaceId() ?? '') }
}

export function useRenameConversation() {
  const { client, key } = useListKey()
  return useMutation({
    mutationFn: ({ id, title }: { id: string; title: string }) => renameConversation(id, title),
    onMutate: async ({ id, title }) => ({
      previous: await changeCachedEntry(client, key, id, (s) => ({ ...s, title, updated_at: new Date().toISOString() })),
    }),
    onError: (_e, _v, ctx) => rollback(client, key, ctx?.previous),
    onSuccess: (_d, { id, title }) => reapply(client, key, id, (s) => ({ ...s, title })),
  })
}

export function useSetConversationFlags() {
  const { client, key } = useListKey()
  return useMutation({
    mutationFn: setConversationFlags,
    onMutate: async (f: ConversationFlags) => {
      const nowIso = new Date().toISOString()
      return { previous: await changeCachedEntry(client, key, f.id, (s) => applyFlags(s, f, nowIso)), nowIso }
    },
    onError: (_e, _f, ctx) => rollback(client, key, ctx?.previous),
    onSuccess: (_d, f, ctx) => reapply(client, key, f.id, (s) => applyFlags(s, f, ctx?.nowIso ?? new Date().toISOString())),
  })
}

export function useDeleteConversation() {
  const { client, key } = useListKey()
  return useMutation({
    mutationFn: deleteConversation,
    onSuccess: () => client.invalidateQueries({ queryKey: key }),
  })
}

export function useDeleteAllConversations() {
  const { client, key } = useListKey()
  return useMutation({
    mutationFn: deleteAllConversations,
    onSuccess: () => client.invalidateQueries({ queryKey: key }),
  })
}
