// The page's single source of conversations: the backend list, the messages the page loaded or wrote,
// and conversations made here that the backend list does not show yet.
import { useIsMutating, useQueryClient } from '@tanstack/react-query'
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react'
import { toast } from 'sonner'
import { newConversationId, type ChatMessage } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { ApiError } from '@/lib/api'
import { appEvents, subscribe } from '@/lib/appEvents'
import { useWorkspaceId } from '@/lib/workspace'
import { conversationDetailOptions, conversationKeys, type ConversationSummary } from './api'
import { toChatMessages } from './conversion'
import {
  CREATE_CONVERSATION_KEY,
  NEW_CONVERSATION_TITLE,
  toConversation,
  useConversation,
  useConversations,
  useCreateConversation,
  useDeleteAllConversations,
  useDeleteConversation,
  useRenameConversation,
  useSetConversationFlags,
  type Conversation,
} from './conversations'

const IMAGE_PREFIX = '📷 '
const TITLE_MAX = 40
/** A backend detail that arrives this soon after a local write does not replace the messages. */
export const LOCAL_WRITE_GRACE_MS = 3_000
/** Local conversations younger than this survive a backend list that does not show them yet. */
const LOCAL_KEEP_MS = 30_000

const textOf = (m: ChatMessage) =>
  m.parts
    .filter((p): p is { type: 'text'; text: string } => p.type === 'text')
    .map((p) => p.text)
    .join(' ')

/** The automatic title of a conversation from its messages. */
export function conversationTitle(messages: ChatMessage[]): string {
  const user = messages.find((m) => m.role === 'user')
  if (user) {
    const text = textOf(user).trim()
    const images = user.metadata?.images?.length ?? 0
    if (images === 0) return text.length <= TITLE_MAX ? text || NEW_CONVERSATION_TITLE : `${text.slice(0, TITLE_MAX)}...`
    if (!text) return images > 1 ? `${IMAGE_PREFIX}Images` : `${IMAGE_PREFIX}Image`
    if (IMAGE_PREFIX.length + text.length <= TITLE_MAX) return IMAGE_PREFIX + text
    return `${IMAGE_PREFIX}${text.slice(0, TITLE_MAX - IMAGE_PREFIX.length)}...`
  }
  const assistant = messages.find((m) => m.role === 'assistant')
  if (assistant) {
    const text = textOf(assistant).replace(/[#*_\n]/g, ' ').trim()
    if (text) return text.length <= TITLE_MAX ? text : `${text.slice(0, TITLE_MAX)}...`
  }
  return NEW_CONVERSATION_TITLE
}

export interface ConversationStore {
  conversations: Conversation[]
  currentConversation: Conversation | undefined
  currentConversationId: string | null
  /** The current conversation's messages as held or just loaded (also when the list does not show it yet). */
  currentMessages?: ChatMessage[]
  currentConversationIdRef: RefObject<string | null>
  isLoaded: boolean
  isConversationHydrated: boolean
  /** The current conversation's messages failed to load for a reason other than 404. */
  loadFailed: boolean
  retryLoad: () => void
  updateMessages: (messages: ChatMessage[], id?: string) => void
  /** The messages held for a conversation right now (written ones included, before the next render). */
  getMessages: (id: string) => ChatMessage[]
  selectConversation: (id: string) => void
  deselectConversation: () => void
  startNewChat: (wykActivated?: boolean) => string
  /** Answers the new id once the backend holds the conversation (its title and recap are then the ones given). */
  createConversationInBackend: (title?: string, projectId?: string, recapId?: string) => Promise<string>
  deleteConversation: (id: string) => void
  deleteAllConversations: () => void
  renameConversation: (id: string, title: string) => void
  setPinned: (id: string, pinned: boolean) => void
  setSettled: (id: string, settled: boolean) => void
  setChatType: (id: string, chatType: string | null) => void
  setRepoPath: (id: string, repoPath: string) => void
  setModel: (id: string, model: string) => void
  setFolder: (id: string, folder: string) => void
  linkProject: (projectId: string, conversationId?: string) => void
}

function mergeList(backend: ConversationSummary[] | undefined, locals: Conversation[], messages: Map<string, ChatMessage[]>): Conversation[] {
  let fromBackend: Conversation[] = []
  try {
    const now = new Date()
    fromBackend = (backend ?? []).map((s) => toConversation(s, now))
  } catch (e) {
    console.error('Failed to parse conversation list:', e)
  }
  const known = new Set(fromBackend.map((c) => c.id))
  return [...locals.filter((c) => !known.has(c.id)), ...fromBackend]
    .sort((a, b) => b.updatedAt.getTime() - a.updatedAt.getTime())
    .map((c) => {
      const held = messages.get(c.id)
      if (!held || held.length === 0) return c
      const title = c.title && c.title !== NEW_CONVERSATION_TITLE ? c.title : conversationTitle(held)
      return { ...c, messages: held, title }
    })
}

const isDetail = (d: unknown): d is { messages: unknown; title?: unknown } => typeof d === 'object' && d !== null && 'messages' in d

// Each answer is converted once, by whichever of the render and the effect reads it first; null when it
// could not be converted.
const convertedDetails = new WeakMap<object, ChatMessage[] | null>()
function convertedDetail(data: { messages: unknown }): ChatMessage[] | null {
  let messages = convertedDetails.get(data)
  if (messages === undefined) {
    try {
      messages = toChatMessages(Array.isArray(data.messages) ? data.messages : [])
    } catch (e) {
      console.error('Failed to parse conversation:', e)
      messages = null
    }
    convertedDetails.set(data, messages)
  }
  return messages
}

/** The conversation store; `sending` holds the conversations the chat engine is sending or streaming. */
export function useConversationStore(sending: ReadonlySet<string>): ConversationStore {
  const client = useQueryClient()
  const { t } = useI18n()
  const workspaceId = useWorkspaceId() ?? ''
  const listKey = useMemo(() => conversationKeys.all(workspaceId), [workspaceId])
  const list = useConversations()
  const { mutate: create, mutateAsync: createAsync } = useCreateConversation()
  const creating = useIsMutating({ mutationKey: CREATE_CONVERSATION_KEY }) > 0
  const { mutate: rename } = useRenameConversation()
  const { mutate: setFlags } = useSetConversationFlags()
  const { mutate: deleteOne } = useDeleteConversation()
  const { mutate: deleteAll } = useDeleteAllConversations()

  const [currentConversationId, setCurrentState] = useState<string | null>(null)
  const currentConversationIdRef = useRef<string | null>(null)
  const [messagesById, setMessagesState] = useState(() => new Map<string, ChatMessage[]>())
  const messagesRef = useRef(messagesById)
  const [locals, setLocalsState] = useState<Conversation[]>([])
  const localsRef = useRef(locals)
  const lastWrite = useRef(new Map<string, number>())
  const pushedTitles = useRef(new Set<string>())
  const sendingRef = useRef(sending)
  useEffect(() => {
    sendingRef.current = sending
  }, [sending])

  // Writers that keep the refs current at once, for code running before the next render.
  const setCurrent = useCallback((id: string | null) => {
    currentConversationIdRef.current = id
    setCurrentState(id)
  }, [])
  const setMessages = useCallback((change: (m: Map<string, ChatMessage[]>) => Map<string, ChatMessage[]>) => {
    messagesRef.current = change(messagesRef.current)
    setMessagesState(messagesRef.current)
  }, [])
  const setLocals = useCallback((change: (l: Conversation[]) => Conversation[]) => {
    localsRef.current = change(localsRef.current)
    setLocalsState(localsRef.current)
  }, [])

  // The current conversation's messages. A first load shows in the render that brings its answer; the
  // effect below then keeps the same messages.
  const detail = useConversation(currentConversationId)
  const firstLoad =
    currentConversationId !== null && !messagesById.has(currentConversationId) && !sending.has(currentConversationId) && !detail.isPlaceholderData && isDetail(detail.data)
      ? convertedDetail(detail.data)
      : null
  const shownById = useMemo(
    () => (firstLoad && currentConversationId ? new Map(messagesById).set(currentConversationId, firstLoad) : messagesById),
    [messagesById, firstLoad, currentConversationId],
  )
  const conversations = useMemo(() => mergeList(list.data, locals, shownById), [list.data, locals, shownById])
  const isLoaded = list.isSuccess || list.isError || list.data !== undefined
  const isLocal = (id: string | null) => id !== null && locals.some((c) => c.id === id)
  const currentIsLocal = isLocal(currentConversationId)
  useEffect(() => {
    const id = currentConversationId
    if (!id || !detail.isError || currentIsLocal) return
    if (detail.error instanceof ApiError && detail.error.status === 404) {
      toast.error(t('conversations.removedAfterLoadFailure'))
      setMessages((m) => {
        const next = new Map(m)
        next.delete(id)
        return next
      })
      setCurrent(null)
    } else {
      toast.error(t('conversations.loadFailedRetry'), {
        id: `conversation-load-${id}`,
        action: { label: t('conversations.retry'), onClick: () => void detail.refetch() },
      })
    }
    // once per failure
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [detail.errorUpdatedAt, detail.isError, currentConversationId, currentIsLocal])

  useEffect(() => {
    const id = currentConversationId
    if (!id || detail.data === undefined || detail.isPlaceholderData) return
    const data = detail.data
    if (!isDetail(data)) {
      console.error('Unexpected conversation detail shape:', data)
      toast.error(t('conversations.loadFailed'))
      if (!messagesRef.current.has(id)) setMessages((m) => new Map(m).set(id, []))
      return
    }
    if (sendingRef.current.has(id)) return
    if (Date.now() - (lastWrite.current.get(id) ?? 0) < LOCAL_WRITE_GRACE_MS) return
    let converted = convertedDetail(data)
    if (converted === null) {
      toast.error(t('conversations.loadCorrupted'))
      converted = []
    }
    if (messagesRef.current.get(id) === converted) return
    setMessages((m) => new Map(m).set(id, converted))
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [detail.data, detail.dataUpdatedAt, currentConversationId])

  // Local conversations the backend list now shows, or that failed to be made, go.
  useEffect(() => {
    if (!list.isSuccess || !list.data || creating || list.data.length === 0 || locals.length === 0) return
    const known = new Set(list.data.map((s) => s.id))
    const now = Date.now()
    const keep = (c: Conversation) => known.has(c.id) || now - c.createdAt.getTime() < LOCAL_KEEP_MS || (messagesRef.current.get(c.id)?.length ?? 0) > 0
    if (!locals.every(keep)) setLocals((l) => l.filter(keep))
  }, [list.isSuccess, list.data, creating, locals, setLocals])

  // Automatic titles go to the backend once.
  useEffect(() => {
    const backendTitles = new Map((list.data ?? []).map((s) => [s.id, s.title || NEW_CONVERSATION_TITLE]))
    for (const c of conversations) {
      if (backendTitles.get(c.id) !== NEW_CONVERSATION_TITLE || c.title === NEW_CONVERSATION_TITLE) continue
      if (c.messages.length === 0 || pushedTitles.current.has(c.id)) continue
      pushedTitles.current.add(c.id)
      rename({ id: c.id, title: c.title })
    }
  }, [conversations, list.data, rename])

  useEffect(
    () =>
      subscribe(
        // the list's key is the prefix of every detail's, so this refreshes the named conversation too
        // (once: a second invalidation of the detail would cancel and repeat its refresh)
        appEvents.onConversationsUpdated(() => void client.invalidateQueries({ queryKey: listKey })),
      ),
    [client, listKey],
  )

  const actions = useMemo(() => {
    const backendHas = (id: string) => client.getQueryData<ConversationSummary[]>(listKey)?.some((s) => s.id === id) ?? false
    const changeLocal = (id: string, change: (c: Conversation) => Conversation) => {
      if (localsRef.current.some((c) => c.id === id)) setLocals((l) => l.map((c) => (c.id === id ? change(c) : c)))
    }
    const dropMessages = (id: string) =>
      setMessages((m) => {
        const next = new Map(m)
        next.delete(id)
        return next
      })
    const forgetIfEmpty = (id: string | null) => {
      if (!id || (messagesRef.current.get(id)?.length ?? 0) > 0) return
      if (localsRef.current.some((c) => c.id === id)) setLocals((l) => l.filter((c) => c.id !== id))
      if (messagesRef.current.has(id)) dropMessages(id)
    }
    const addLocal = (c: Conversation) => setLocals((l) => [c, ...l.filter((x) => x.id !== c.id)])
    const record = (id: string, title: string, extra: Partial<Conversation> = {}): Conversation => {
      const now = new Date()
      return { id, title, messages: [], createdAt: now, updatedAt: now, pinned: false, settledAt: null, chatType: null, repoPath: null, folder: null, model: null, ...extra }
    }
    const flagsFailed = () => toast.error(t('conversations.updateFailed'))

    const createConversation = (wykActivated: boolean) => {
      const id = newConversationId()
      forgetIfEmpty(currentConversationIdRef.current)
      addLocal(record(id, NEW_CONVERSATION_TITLE, { wykActivated }))
      setCurrent(id)
      create({ id, title: NEW_CONVERSATION_TITLE, wyk_activated: wykActivated })
      return id
    }

    return {
      getMessages: (id: string) => messagesRef.current.get(id) ?? [],
      updateMessages: (messages: ChatMessage[], id?: string) => {
        const target = id ?? currentConversationIdRef.current
        if (!target) return
        setMessages((m) => new Map(m).set(target, messages))
        lastWrite.current.set(target, Date.now())
        if (!localsRef.current.some((c) => c.id === target) && !backendHas(target)) addLocal(record(target, conversationTitle(messages)))
      },
      selectConversation: (id: string) => {
        if (id === currentConversationIdRef.current) return
        // asked for now, so the request runs while the page renders the selection
        if (!localsRef.current.some((c) => c.id === id)) void client.prefetchQuery(conversationDetailOptions(workspaceId, id))
        forgetIfEmpty(currentConversationIdRef.current)
        setCurrent(id)
      },
      deselectConversation: () => {
        forgetIfEmpty(currentConversationIdRef.current)
        setCurrent(null)
      },
      startNewChat: (wykActivated = true) => {
        const current = currentConversationIdRef.current
        const exists = current !== null && (localsRef.current.some((c) => c.id === current) || backendHas(current))
        if (current && exists && (messagesRef.current.get(current)?.length ?? 0) === 0) return current
        return createConversation(wykActivated)
      },
      createConversationInBackend: (title?: string, projectId?: string, recapId?: string) => {
        const id = newConversationId()
        const name = title || NEW_CONVERSATION_TITLE
        forgetIfEmpty(currentConversationIdRef.current)
        addLocal(record(id, name, { wykActivated: true, ...(projectId ? { projectId } : {}) }))
        setCurrent(id)
        return createAsync({ id, title: name, wyk_activated: true, ...(projectId ? { project_id: projectId } : {}), ...(recapId ? { recap_id: recapId } : {}) }).then(() => id)
      },
      deleteConversation: (id: string) => {
        const wasCurrent = currentConversationIdRef.current === id
        if (wasCurrent) setCurrent(null)
        deleteOne(id, {
          onSuccess: () => {
            setLocals((l) => l.filter((c) => c.id !== id))
            dropMessages(id)
          },
          onError: () => {
            if (wasCurrent) setCurrent(id)
            toast.error(t('conversations.deleteFailed'))
          },
        })
      },
      deleteAllConversations: () => {
        const saved = { current: currentConversationIdRef.current, locals: localsRef.current, messages: messagesRef.current }
        const savedList = client.getQueryData<ConversationSummary[]>(listKey)
        setCurrent(null)
        setLocals(() => [])
        setMessages(() => new Map())
        void client.cancelQueries({ queryKey: listKey, exact: true })
        client.setQueryData<ConversationSummary[]>(listKey, [])
        deleteAll(undefined, {
          onError: () => {
            if (savedList) client.setQueryData(listKey, savedList)
            setLocals(() => saved.locals)
            setMessages(() => saved.messages)
            setCurrent(saved.current)
            toast.error(t('conversations.deleteAllFailed'))
          },
        })
      },
      renameConversation: (id: string, title: string) => {
        const merged = mergeList(client.getQueryData<ConversationSummary[]>(listKey), localsRef.current, messagesRef.current).find((c) => c.id === id)
        if (!merged) return
        addLocal({ ...merged, title, updatedAt: new Date() })
        pushedTitles.current.add(id)
        rename({ id, title })
      },
      setPinned: (id: string, pinned: boolean) => {
        changeLocal(id, (c) => ({ ...c, pinned }))
        setFlags(
          { id, pinned },
          {
            onError: () => {
              changeLocal(id, (c) => ({ ...c, pinned: !pinned }))
              flagsFailed()
            },
          },
        )
      },
      setSettled: (id: string, settled: boolean) => {
        changeLocal(id, (c) => ({ ...c, settledAt: settled ? new Date() : null }))
        setFlags(
          { id, settled },
          {
            onError: () => {
              changeLocal(id, (c) => ({ ...c, settledAt: settled ? null : new Date() }))
              flagsFailed()
            },
          },
        )
      },
      linkProject: (projectId: string, conversationId?: string) => {
        const id = conversationId ?? currentConversationIdRef.current
        if (!id) return
        changeLocal(id, (c) => ({ ...c, projectId, updatedAt: new Date() }))
        setFlags({ id, projectId })
      },
      setFolder: (id: string, folder: string) => {
        changeLocal(id, (c) => ({ ...c, folder: folder === '' ? null : folder }))
        setFlags({ id, folder })
      },
      setRepoPath: (id: string, repoPath: string) => {
        changeLocal(id, (c) => ({ ...c, repoPath }))
        setFlags({ id, repoPath })
      },
      setChatType: (id: string, chatType: string | null) => {
        changeLocal(id, (c) => ({ ...c, chatType }))
        setFlags(chatType === null ? { id, clearChatType: true } : { id, chatType })
      },
      setModel: (id: string, model: string) => {
        changeLocal(id, (c) => ({ ...c, model }))
        setFlags({ id, model })
      },
    }
  }, [client, listKey, workspaceId, t, create, createAsync, rename, setFlags, deleteOne, deleteAll, setCurrent, setMessages, setLocals])

  const { refetch } = detail
  const retryLoad = useCallback(() => void refetch(), [refetch])
  const currentConversation = conversations.find((c) => c.id === currentConversationId)
  const currentMessages = currentConversationId ? shownById.get(currentConversationId) : undefined
  const isConversationHydrated = !currentConversationId || shownById.has(currentConversationId) || currentIsLocal || detail.isError
  const loadFailed = !!currentConversationId && detail.isError && !currentIsLocal

  return useMemo(
    () => ({
      conversations,
      currentConversation,
      currentConversationId,
      currentMessages,
      currentConversationIdRef,
      isLoaded,
      isConversationHydrated,
      loadFailed,
      retryLoad,
      ...actions,
    }),
    [conversations, currentConversation, currentConversationId, currentMessages, isLoaded, isConversationHydrated, loadFailed, retryLoad, actions],
  )
}
