// The page's single source of conversations: the backend list, the messages the page loaded or wrote,
// and conversations made here that the backend list does not show yet.
import { useIsMutating, useQueryClient } from '@tanstack/react-query'
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react'
import { toast } from 'sonner'
import type { ChatMessage } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { ApiError } from '@/lib/api'
import { appEvents, subscribe } from '@/lib/appEvents'
import { splitFolderSuffix } from '@/lib/folderBlock'
import { useWorkspaceId } from '@/lib/workspace'
import { conversationKeys, type ConversationSummary } from './api'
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
import { storeActions } from './storeActions'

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
    // what the user wrote, without the block of attached folders
    const text = splitFolderSuffix(textOf(user)).cleanText.trim()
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
  /** Registers what runs just before a delete (a conversation's id, or null for all); answers the unregistering. */
  onBeforeDelete: (run: (id: string | null) => void) => () => void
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

/** Loads the current conversation's detail: the first load shows in the render that brings it; later
 *  answers replace the held messages unless the conversation is sending or was just written here. */
function useCurrentDetail(o: {
  currentConversationId: string | null
  currentIsLocal: boolean
  messagesById: Map<string, ChatMessage[]>
  messagesRef: RefObject<Map<string, ChatMessage[]>>
  sending: ReadonlySet<string>
  sendingRef: RefObject<ReadonlySet<string>>
  lastWrite: RefObject<Map<string, number>>
  setMessages: (change: (m: Map<string, ChatMessage[]>) => Map<string, ChatMessage[]>) => void
  setCurrent: (id: string | null) => void
}) {
  const { t } = useI18n()
  const { currentConversationId, currentIsLocal, messagesById, messagesRef, sending, sendingRef, lastWrite, setMessages, setCurrent } = o
  const detail = useConversation(currentConversationId)
  const firstLoad =
    currentConversationId !== null && !messagesById.has(currentConversationId) && !sending.has(currentConversationId) && !detail.isPlaceholderData && isDetail(detail.data)
      ? convertedDetail(detail.data)
      : null
  const shownById = useMemo(
    () => (firstLoad && currentConversationId ? new Map(messagesById).set(currentConversationId, firstLoad) : messagesById),
    [messagesById, firstLoad, currentConversationId],
  )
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
  return { detail, shownById }
}

/** Local conversations the backend list now shows, or that failed to be made, go. */
function usePruning(list: ReturnType<typeof useConversations>, locals: Conversation[], setLocals: (change: (l: Conversation[]) => Conversation[]) => void, messagesRef: RefObject<Map<string, ChatMessage[]>>) {
  const creating = useIsMutating({ mutationKey: CREATE_CONVERSATION_KEY }) > 0
  useEffect(() => {
    if (!list.isSuccess || !list.data || creating || list.data.length === 0 || locals.length === 0) return
    const known = new Set(list.data.map((s) => s.id))
    const now = Date.now()
    const keep = (c: Conversation) => known.has(c.id) || now - c.createdAt.getTime() < LOCAL_KEEP_MS || (messagesRef.current.get(c.id)?.length ?? 0) > 0
    if (!locals.every(keep)) setLocals((l) => l.filter(keep))
  }, [list.isSuccess, list.data, creating, locals, setLocals, messagesRef])
}

/** Automatic titles go to the backend once. */
function useAutoTitles(conversations: Conversation[], backend: ConversationSummary[] | undefined, pushedTitles: RefObject<Set<string>>, rename: (v: { id: string; title: string }) => void) {
  useEffect(() => {
    const backendTitles = new Map((backend ?? []).map((s) => [s.id, s.title || NEW_CONVERSATION_TITLE]))
    for (const c of conversations) {
      if (backendTitles.get(c.id) !== NEW_CONVERSATION_TITLE || c.title === NEW_CONVERSATION_TITLE) continue
      if (c.messages.length === 0 || pushedTitles.current.has(c.id)) continue
      pushedTitles.current.add(c.id)
      rename({ id: c.id, title: c.title })
    }
  }, [conversations, backend, rename, pushedTitles])
}

/** The store's own state, with writers that keep the refs current at once, for code running before the next render. */
function useStoreState(sending: ReadonlySet<string>) {
  const [currentConversationId, setCurrentState] = useState<string | null>(null)
  const currentConversationIdRef = useRef<string | null>(null)
  const [messagesById, setMessagesState] = useState(() => new Map<string, ChatMessage[]>())
  const messagesRef = useRef(messagesById)
  const [locals, setLocalsState] = useState<Conversation[]>([])
  const localsRef = useRef(locals)
  const lastWrite = useRef(new Map<string, number>())
  const pushedTitles = useRef(new Set<string>())
  const beforeDelete = useRef<((id: string | null) => void) | null>(null)
  const sendingRef = useRef(sending)
  useEffect(() => {
    sendingRef.current = sending
  }, [sending])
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
  return { currentConversationId, currentConversationIdRef, messagesById, messagesRef, locals, localsRef, lastWrite, pushedTitles, beforeDelete, sendingRef, setCurrent, setMessages, setLocals }
}

/** The conversation store; `sending` holds the conversations the chat engine is sending or streaming. */
export function useConversationStore(sending: ReadonlySet<string>): ConversationStore {
  const client = useQueryClient()
  const { t } = useI18n()
  const workspaceId = useWorkspaceId() ?? ''
  const listKey = useMemo(() => conversationKeys.all(workspaceId), [workspaceId])
  const list = useConversations()
  const { mutate: create, mutateAsync: createAsync } = useCreateConversation()
  const { mutate: rename } = useRenameConversation()
  const { mutate: setFlags } = useSetConversationFlags()
  const { mutate: deleteOne } = useDeleteConversation()
  const { mutate: deleteAll } = useDeleteAllConversations()
  const state = useStoreState(sending)
  const { currentConversationId, currentConversationIdRef, messagesById, messagesRef, locals, localsRef, lastWrite, pushedTitles, beforeDelete, sendingRef, setCurrent, setMessages, setLocals } = state

  const currentIsLocal = currentConversationId !== null && locals.some((c) => c.id === currentConversationId)
  const { detail, shownById } = useCurrentDetail({ currentConversationId, currentIsLocal, messagesById, messagesRef, sending, sendingRef, lastWrite, setMessages, setCurrent })
  const conversations = useMemo(() => mergeList(list.data, locals, shownById), [list.data, locals, shownById])
  const isLoaded = list.isSuccess || list.isError || list.data !== undefined
  usePruning(list, locals, setLocals, messagesRef)
  useAutoTitles(conversations, list.data, pushedTitles, rename)

  useEffect(
    () =>
      subscribe(
        // the list's key is the prefix of every detail's, so this refreshes the named conversation too
        // (once: a second invalidation of the detail would cancel and repeat its refresh). The progress of
        // an answer this page streams is its own echo: the page reads the list again when the answer ends.
        appEvents.onConversationsUpdated((id) => {
          if (id && sendingRef.current.has(id)) return
          void client.invalidateQueries({ queryKey: listKey })
        }),
      ),
    [client, listKey, sendingRef],
  )

  const actions = useMemo(
    () =>
      storeActions({
        client,
        listKey,
        workspaceId,
        t,
        currentConversationIdRef,
        messagesRef,
        localsRef,
        lastWrite,
        pushedTitles,
        beforeDelete,
        setCurrent,
        setMessages,
        setLocals,
        create,
        createAsync,
        rename,
        setFlags,
        deleteOne,
        deleteAll,
        merged: () => mergeList(client.getQueryData<ConversationSummary[]>(listKey), localsRef.current, messagesRef.current),
        conversationTitle,
      }),
    [client, listKey, workspaceId, t, create, createAsync, rename, setFlags, deleteOne, deleteAll, setCurrent, setMessages, setLocals, currentConversationIdRef, messagesRef, localsRef, lastWrite, pushedTitles, beforeDelete],
  )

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
    [conversations, currentConversation, currentConversationId, currentMessages, currentConversationIdRef, isLoaded, isConversationHydrated, loadFailed, retryLoad, actions],
  )
}
