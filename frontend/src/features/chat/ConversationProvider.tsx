// The page's conversation list and current conversation, with the operations the history, the palette
// and the chat pages call. Changes show at once and are sent to the backend; failures roll back.
import { useQueryClient } from '@tanstack/react-query'
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { toast } from 'sonner'
import { appEvents, subscribe } from '@/lib/appEvents'
import { queryKeys } from '@/lib/queryKeys'
import {
  toConversation,
  useConversations,
  useDeleteAllConversations,
  useDeleteConversation,
  useRenameConversation,
  useSetConversationFlags,
  type Conversation,
  type ConversationSummary,
} from './conversations'

export interface ConversationContextValue {
  conversations: Conversation[]
  currentConversationId: string | null
  isLoaded: boolean
  selectConversation: (id: string) => void
  deselectConversation: () => void
  deleteConversation: (id: string) => void
  deleteAllConversations: () => void
  renameConversation: (id: string, title: string) => void
  setPinned: (id: string, pinned: boolean) => void
  setSettled: (id: string, settled: boolean) => void
  linkProject: (projectId: string, conversationId?: string) => void
  setFolder: (id: string, folder: string) => void
}

const ConversationContext = createContext<ConversationContextValue | null>(null)

export function useConversationContext(): ConversationContextValue {
  const value = useContext(ConversationContext)
  if (!value) throw new Error('useConversationContext must be used within ConversationProvider')
  return value
}

export function ConversationProvider({ children }: { children: ReactNode }) {
  const client = useQueryClient()
  const list = useConversations()
  const rename = useRenameConversation()
  const flags = useSetConversationFlags()
  const deleteOne = useDeleteConversation()
  const deleteAll = useDeleteAllConversations()
  const [currentConversationId, setCurrent] = useState<string | null>(null)
  const currentRef = useRef<string | null>(null)
  const setCurrentNow = useCallback((id: string | null) => {
    currentRef.current = id
    setCurrent(id)
  }, [])

  const conversations = useMemo(() => {
    const now = new Date()
    return (list.data ?? [])
      .map((s) => toConversation(s, now))
      .sort((a, b) => b.updatedAt.getTime() - a.updatedAt.getTime())
  }, [list.data])
  const isLoaded = list.isSuccess || list.isError || list.data !== undefined

  useEffect(
    () =>
      subscribe(
        appEvents.onConversationsUpdated((id) => {
          void client.invalidateQueries({ queryKey: queryKeys.conversations.all })
          if (id) void client.invalidateQueries({ queryKey: queryKeys.conversations.detail(id) })
        }),
      ),
    [client],
  )

  const selectConversation = useCallback((id: string) => setCurrentNow(id), [setCurrentNow])
  const deselectConversation = useCallback(() => setCurrentNow(null), [setCurrentNow])

  const deleteConversation = useCallback(
    (id: string) => {
      const wasCurrent = currentRef.current === id
      if (wasCurrent) setCurrentNow(null)
      deleteOne.mutate(id, {
        onError: () => {
          if (wasCurrent) setCurrentNow(id)
          toast.error('Failed to delete conversation.')
        },
      })
    },
    [deleteOne, setCurrentNow],
  )

  const deleteAllConversations = useCallback(() => {
    const savedCurrent = currentRef.current
    const savedList = client.getQueryData<ConversationSummary[]>(queryKeys.conversations.all)
    setCurrentNow(null)
    void client.cancelQueries({ queryKey: queryKeys.conversations.all, exact: true })
    client.setQueryData<ConversationSummary[]>(queryKeys.conversations.all, [])
    deleteAll.mutate(undefined, {
      onError: () => {
        if (savedList) client.setQueryData(queryKeys.conversations.all, savedList)
        setCurrentNow(savedCurrent)
        toast.error('Failed to delete conversations. They have been restored.')
      },
    })
  }, [client, deleteAll, setCurrentNow])

  const renameConversation = useCallback(
    (id: string, title: string) => {
      rename.mutate({ id, title })
    },
    [rename],
  )

  const setPinned = useCallback(
    (id: string, pinned: boolean) =>
      flags.mutate({ id, pinned }, { onError: () => toast.error('Failed to update conversation.') }),
    [flags],
  )
  const setSettled = useCallback(
    (id: string, settled: boolean) =>
      flags.mutate({ id, settled }, { onError: () => toast.error('Failed to update conversation.') }),
    [flags],
  )
  const linkProject = useCallback(
    (projectId: string, conversationId?: string) => {
      const id = conversationId ?? currentRef.current
      if (id) flags.mutate({ id, projectId })
    },
    [flags],
  )
  const setFolder = useCallback((id: string, folder: string) => flags.mutate({ id, folder }), [flags])

  const value = useMemo<ConversationContextValue>(
    () => ({
      conversations,
      currentConversationId,
      isLoaded,
      selectConversation,
      deselectConversation,
      deleteConversation,
      deleteAllConversations,
      renameConversation,
      setPinned,
      setSettled,
      linkProject,
      setFolder,
    }),
    [
      conversations,
      currentConversationId,
      isLoaded,
      selectConversation,
      deselectConversation,
      deleteConversation,
      deleteAllConversations,
      renameConversation,
      setPinned,
      setSettled,
      linkProject,
      setFolder,
    ],
  )
  return <ConversationContext.Provider value={value}>{children}</ConversationContext.Provider>
}
