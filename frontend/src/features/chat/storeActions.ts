// The conversation store's operations: select, create, delete, rename and the flags, each with its
// immediate local effect and its mutation.
import type { QueryClient } from '@tanstack/react-query'
import type { RefObject } from 'react'
import { toast } from 'sonner'
import { newConversationId, type ChatMessage } from '@/features/messages'
import type { useI18n } from '@/i18n/i18n'
import { conversationDetailOptions, type ConversationSummary } from './api'
import {
  NEW_CONVERSATION_TITLE,
  type Conversation,
  type useCreateConversation,
  type useDeleteAllConversations,
  type useDeleteConversation,
  type useRenameConversation,
  type useSetConversationFlags,
} from './conversations'

/** What the operations need of the store. */
export interface StoreParts {
  client: QueryClient
  listKey: readonly unknown[]
  workspaceId: string
  t: ReturnType<typeof useI18n>['t']
  currentConversationIdRef: RefObject<string | null>
  messagesRef: RefObject<Map<string, ChatMessage[]>>
  localsRef: RefObject<Conversation[]>
  lastWrite: RefObject<Map<string, number>>
  pushedTitles: RefObject<Set<string>>
  beforeDelete: RefObject<((id: string | null) => void) | null>
  setCurrent: (id: string | null) => void
  setMessages: (change: (m: Map<string, ChatMessage[]>) => Map<string, ChatMessage[]>) => void
  setLocals: (change: (l: Conversation[]) => Conversation[]) => void
  create: ReturnType<typeof useCreateConversation>['mutate']
  createAsync: ReturnType<typeof useCreateConversation>['mutateAsync']
  rename: ReturnType<typeof useRenameConversation>['mutate']
  setFlags: ReturnType<typeof useSetConversationFlags>['mutate']
  deleteOne: ReturnType<typeof useDeleteConversation>['mutate']
  deleteAll: ReturnType<typeof useDeleteAllConversations>['mutate']
  /** The merged list as it stands (for rename). */
  merged: () => Conversation[]
  conversationTitle: (messages: ChatMessage[]) => string
}

function localHelpers(p: StoreParts) {
  const backendHas = (id: string) => p.client.getQueryData<ConversationSummary[]>(p.listKey)?.some((s) => s.id === id) ?? false
  const changeLocal = (id: string, change: (c: Conversation) => Conversation) => {
    if (p.localsRef.current.some((c) => c.id === id)) p.setLocals((l) => l.map((c) => (c.id === id ? change(c) : c)))
  }
  const dropMessages = (id: string) =>
    p.setMessages((m) => {
      const next = new Map(m)
      next.delete(id)
      return next
    })
  const forgetIfEmpty = (id: string | null) => {
    if (!id || (p.messagesRef.current.get(id)?.length ?? 0) > 0) return
    if (p.localsRef.current.some((c) => c.id === id)) p.setLocals((l) => l.filter((c) => c.id !== id))
    if (p.messagesRef.current.has(id)) dropMessages(id)
  }
  const addLocal = (c: Conversation) => p.setLocals((l) => [c, ...l.filter((x) => x.id !== c.id)])
  const record = (id: string, title: string, extra: Partial<Conversation> = {}): Conversation => {
    const now = new Date()
    return { id, title, messages: [], createdAt: now, updatedAt: now, pinned: false, settledAt: null, chatType: null, repoPath: null, folder: null, model: null, ...extra }
  }
  return { backendHas, changeLocal, dropMessages, forgetIfEmpty, addLocal, record }
}

/** Messages, selection and creation. */
function selectionActions(p: StoreParts, h: ReturnType<typeof localHelpers>) {
  const createConversation = (wykActivated: boolean) => {
    const id = newConversationId()
    h.forgetIfEmpty(p.currentConversationIdRef.current)
    h.addLocal(h.record(id, NEW_CONVERSATION_TITLE, { wykActivated }))
    p.setCurrent(id)
    p.create({ id, title: NEW_CONVERSATION_TITLE, wyk_activated: wykActivated })
    return id
  }
  return {
    getMessages: (id: string) => p.messagesRef.current.get(id) ?? [],
    updateMessages: (messages: ChatMessage[], id?: string) => {
      const target = id ?? p.currentConversationIdRef.current
      if (!target) return
      p.setMessages((m) => new Map(m).set(target, messages))
      p.lastWrite.current.set(target, Date.now())
      if (!p.localsRef.current.some((c) => c.id === target) && !h.backendHas(target)) h.addLocal(h.record(target, p.conversationTitle(messages)))
    },
    selectConversation: (id: string) => {
      if (id === p.currentConversationIdRef.current) return
      // asked for now, so the request runs while the page renders the selection
      if (!p.localsRef.current.some((c) => c.id === id)) void p.client.prefetchQuery(conversationDetailOptions(p.workspaceId, id))
      h.forgetIfEmpty(p.currentConversationIdRef.current)
      p.setCurrent(id)
    },
    deselectConversation: () => {
      h.forgetIfEmpty(p.currentConversationIdRef.current)
      p.setCurrent(null)
    },
    startNewChat: (wykActivated = true) => {
      const current = p.currentConversationIdRef.current
      const exists = current !== null && (p.localsRef.current.some((c) => c.id === current) || h.backendHas(current))
      if (current && exists && (p.messagesRef.current.get(current)?.length ?? 0) === 0) return current
      return createConversation(wykActivated)
    },
    createConversationInBackend: (title?: string, projectId?: string, recapId?: string) => {
      const id = newConversationId()
      const name = title || NEW_CONVERSATION_TITLE
      h.forgetIfEmpty(p.currentConversationIdRef.current)
      h.addLocal(h.record(id, name, { wykActivated: true, ...(projectId ? { projectId } : {}) }))
      p.setCurrent(id)
      return p.createAsync({ id, title: name, wyk_activated: true, ...(projectId ? { project_id: projectId } : {}), ...(recapId ? { recap_id: recapId } : {}) }).then(() => id)
    },
  }
}

/** Deletes and rename. */
function removalActions(p: StoreParts, h: ReturnType<typeof localHelpers>) {
  return {
    deleteConversation: (id: string) => {
      p.beforeDelete.current?.(id)
      const wasCurrent = p.currentConversationIdRef.current === id
      if (wasCurrent) p.setCurrent(null)
      p.deleteOne(id, {
        onSuccess: () => {
          p.setLocals((l) => l.filter((c) => c.id !== id))
          h.dropMessages(id)
        },
        onError: () => {
          if (wasCurrent) p.setCurrent(id)
          toast.error(p.t('conversations.deleteFailed'))
        },
      })
    },
    deleteAllConversations: () => {
      p.beforeDelete.current?.(null)
      const saved = { current: p.currentConversationIdRef.current, locals: p.localsRef.current, messages: p.messagesRef.current }
      const savedList = p.client.getQueryData<ConversationSummary[]>(p.listKey)
      p.setCurrent(null)
      p.setLocals(() => [])
      p.setMessages(() => new Map())
      void p.client.cancelQueries({ queryKey: p.listKey, exact: true })
      p.client.setQueryData<ConversationSummary[]>(p.listKey, [])
      p.deleteAll(undefined, {
        onError: () => {
          if (savedList) p.client.setQueryData(p.listKey, savedList)
          p.setLocals(() => saved.locals)
          p.setMessages(() => saved.messages)
          p.setCurrent(saved.current)
          toast.error(p.t('conversations.deleteAllFailed'))
        },
      })
    },
    renameConversation: (id: string, title: string) => {
      const merged = p.merged().find((c) => c.id === id)
      if (!merged) return
      h.addLocal({ ...merged, title, updatedAt: new Date() })
      p.pushedTitles.current.add(id)
      p.rename({ id, title })
    },
  }
}

/** The flags: a local change at once, the mutation with only its member. */
function flagActions(p: StoreParts, h: ReturnType<typeof localHelpers>) {
  const flagsFailed = () => toast.error(p.t('conversations.updateFailed'))
  return {
    setPinned: (id: string, pinned: boolean) => {
      h.changeLocal(id, (c) => ({ ...c, pinned }))
      p.setFlags(
        { id, pinned },
        {
          onError: () => {
            h.changeLocal(id, (c) => ({ ...c, pinned: !pinned }))
            flagsFailed()
          },
        },
      )
    },
    setSettled: (id: string, settled: boolean) => {
      h.changeLocal(id, (c) => ({ ...c, settledAt: settled ? new Date() : null }))
      p.setFlags(
        { id, settled },
        {
          onError: () => {
            h.changeLocal(id, (c) => ({ ...c, settledAt: settled ? null : new Date() }))
            flagsFailed()
          },
        },
      )
    },
    linkProject: (projectId: string, conversationId?: string) => {
      const id = conversationId ?? p.currentConversationIdRef.current
      if (!id) return
      h.changeLocal(id, (c) => ({ ...c, projectId, updatedAt: new Date() }))
      p.setFlags({ id, projectId })
    },
    setFolder: (id: string, folder: string) => {
      h.changeLocal(id, (c) => ({ ...c, folder: folder === '' ? null : folder }))
      p.setFlags({ id, folder })
    },
    setRepoPath: (id: string, repoPath: string) => {
      h.changeLocal(id, (c) => ({ ...c, repoPath }))
      p.setFlags({ id, repoPath })
    },
    setChatType: (id: string, chatType: string | null) => {
      h.changeLocal(id, (c) => ({ ...c, chatType }))
      p.setFlags(chatType === null ? { id, clearChatType: true } : { id, chatType })
    },
    setModel: (id: string, model: string) => {
      h.changeLocal(id, (c) => ({ ...c, model }))
      p.setFlags({ id, model })
    },
  }
}

export function storeActions(p: StoreParts) {
  const h = localHelpers(p)
  const onBeforeDelete = (run: (id: string | null) => void) => {
    p.beforeDelete.current = run
    return () => {
      if (p.beforeDelete.current === run) p.beforeDelete.current = null
    }
  }
  return { ...selectionActions(p, h), ...removalActions(p, h), ...flagActions(p, h), onBeforeDelete }
}
