// The page's conversation list and current conversation, with the operations the history, the palette
// and the chat pages call. Changes show at once and are sent to the backend; failures roll back.
import { useQueryClient } from '@tanstack/react-query'
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { toast } from 'sonner'
import { useI18n } from '@/i18n/i18n'
import { appEvents, subscribe } from '@/lib/appEvents'
import { useWorkspaceId } from '@/lib/workspace'
import { conversationKeys } from './api'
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

type ConversationActions = Omit<ConversationContextValue, 'conversations' | 'currentConversationId' | 'isLoaded'>

export function ConversationProvider({ children }: { children: ReactNode }) {
  const client = useQueryClient()
  const { t } = useI18n()
  const workspaceId = useWorkspaceId() ?? ''
  const list = useConversations()
  const { mutate: rename } = useRenameConversation()
  const { mutate: setFlags } = useSetConversationFlags()
  const { mutate: deleteOne } = useDeleteConversation()
  const { mutate: deleteAll } = useDeleteAllConversations()
  const [currentConversationId, setCurrent] = useState<string | null>(null)
  const currentRef = useRef<string | null>(null)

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
          void client.invalidateQueries({ queryKey: conversationKeys.all(workspaceId) })
          if (id) void client.invalidateQueries({ queryKey: conversationKeys.detail(workspaceId, id) })
        }),
      ),
    [client, workspaceId],
  )

  const actions = useMemo<ConversationActions>(() => {
    const setCurrentNow = (id: string | null) => {
      currentRef.current = id
      setCurrent(id)
    }
    const flagsFailed = () => toast.error(t('conversations.updateFailed'))
    return {
      selectConversation: (id) => setCurrentNow(id),
      deselectConversation: () => setCurrentNow(null),
      deleteConversation: (id) => {
        const wasCurrent = currentRef.current === id
        if (wasCurrent) setCurrentNow(null)
        deleteOne(id, {
          onError: () => {
            if (wasCurrent) setCurrentNow(id)
            toast.error(t('conversations.deleteFailed'))
          },
        })
      },
      deleteAllConversations: () => {
        const savedCurrent = currentRef.current
        const listKey = conversationKeys.all(workspaceId)
        const savedList = client.getQueryData<ConversationSummary[]>(listKey)
        setCurrentNow(null)
        void client.cancelQueries({ queryKey: listKey, exact: true })
        client.setQueryData<ConversationSummary[]>(listKey, [])
        deleteAll(undefined, {
          onError: () => {
            if (savedList) client.setQueryData(listKey, savedList)
            setCurrentNow(savedCurrent)
            toast.error(t('conversations.deleteAllFailed'))
          },
        })
      },
      renameConversation: (id, title) => rename({ id, title }),
      setPinned: (id, pinned) => setFlags({ id, pinned }, { onError: flagsFailed }),
      setSettled: (id, settled) => setFlags({ id, settled }, { onError: flagsFailed }),
      linkProject: (projectId, conversationId) => {
        const id = conversationId ?? currentRef.current
        if (id) setFlags({ id, projectId })
      },
      setFolder: (id, folder) => setFlags({ id, folder }),
    }
  }, [client, workspaceId, t, rename, setFlags, deleteOne, deleteAll])

  const value = useMemo<ConversationContextValue>(
    () => ({ conversations, currentConversationId, isLoaded, ...actions }),
    [conversations, currentConversationId, isLoaded, actions],
  )
  return <ConversationContext.Provider value={value}>{children}</ConversationContext.Provider>
}
