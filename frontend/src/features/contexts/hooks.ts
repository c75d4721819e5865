// The contexts hooks: queries with their polling and freshness, mutations with what each refreshes.
import { useMutation, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query'
import { useWorkspaceId } from '@/lib/workspace'
import {
  addContextSource,
  attachContext,
  contextDetailOptions,
  contextKeys,
  contextsOptions,
  conversationContextsOptions,
  conversationDetailKey,
  createContext,
  deleteContext,
  detachContext,
  removeContextSource,
  reprocessContextSource,
  savedActionsOptions,
  updateContext,
  type Context,
} from './api'

function useScope() {
  const ws = useWorkspaceId()
  return { ws: ws ?? '', known: ws !== undefined }
}

export function useContexts() {
  const { ws, known } = useScope()
  return useQuery({ ...contextsOptions(ws), enabled: known })
}

export function useContextDetail(contextId: string | null | undefined) {
  const { ws, known } = useScope()
  const id = contextId ?? ''
  return useQuery({ ...contextDetailOptions(ws, id), enabled: known && id !== '' })
}

export function useConversationContexts(conversationId: string | null | undefined) {
  const { ws, known } = useScope()
  const id = conversationId ?? ''
  return useQuery({ ...conversationContextsOptions(ws, id), enabled: known && id !== '' })
}

export function useSavedActions() {
  const { ws, known } = useScope()
  return useQuery({ ...savedActionsOptions(ws), enabled: known })
}

export function useCreateContext() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: createContext,
    retry: false,
    onSuccess: () => client.invalidateQueries({ queryKey: contextKeys.all(ws) }),
  })
}

export function useUpdateContext() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: updateContext,
    retry: false,
    onSuccess: async (answer: Context) => {
      await client.invalidateQueries({ queryKey: contextKeys.all(ws) })
      await client.invalidateQueries({ queryKey: contextKeys.detail(ws, answer.id) })
    },
  })
}

export function useDeleteContext() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: deleteContext,
    retry: false,
    onSuccess: () => client.invalidateQueries({ queryKey: contextKeys.all(ws) }),
  })
}

function useSourceMutation<T extends { contextId: string }>(fn: (arg: T) => Promise<unknown>, listToo: boolean) {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: fn,
    retry: false,
    onSuccess: async (_answer, { contextId }) => {
      await client.invalidateQueries({ queryKey: contextKeys.detail(ws, contextId) })
      if (listToo) await client.invalidateQueries({ queryKey: contextKeys.all(ws) })
    },
  })
}

export const useAddContextSource = () => useSourceMutation(addContextSource, true)
export const useRemoveContextSource = () => useSourceMutation(removeContextSource, true)
export const useReprocessContextSource = () => useSourceMutation(reprocessContextSource, false)

function useAttachment(conversationId: string | null | undefined, call: typeof attachContext) {
  const client = useQueryClient()
  const { ws } = useScope()
  const id = conversationId ?? ''
  return useMutation({
    mutationFn: (contextId: string) =>
      id === '' ? Promise.reject(new Error('No conversation id')) : call(id, contextId),
    retry: false,
    onSuccess: async (list) => {
      client.setQueryData(contextKeys.forConversation(ws, id), list)
      await client.invalidateQueries({ queryKey: conversationDetailKey(ws, id) })
    },
  })
}

export const useAttachContext = (conversationId: string | null | undefined) => useAttachment(conversationId, attachContext)
export const useDetachContext = (conversationId: string | null | undefined) => useAttachment(conversationId, detachContext)

/** The conversation's attached contexts as the cache holds them, without fetching (what the chat reads before sending). */
export function cachedConversationContexts(client: QueryClient, ws: string, conversationId: string): Context[] {
  return client.getQueryData<Context[]>(contextKeys.forConversation(ws, conversationId)) ?? []
}
