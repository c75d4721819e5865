// Layout state of the chat area (sidebar width, side panels, event-socket connection), its actions and
// the streaming status the history reads.
import { useQueryClient } from '@tanstack/react-query'
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { useNavigate } from 'react-router'
import { paths, ROUTES } from '@/lib/routes'
import { settingsKeys } from '@/lib/settings'
import { useWorkspaceId } from '@/lib/workspace'
import { conversationKeys } from './api'
import { useBackendSequences } from './backendSequences'
import { useEventSocket, type SocketLike } from './eventSocket'
import { useConversationContext } from './ConversationProvider'

export interface CanvasState {
  isOpen: boolean
  [key: string]: unknown
}

export interface UIContextValue {
  sidebarCollapsed: boolean
  toggleSidebar: () => void
  artifactUrl: string | null
  isArtifactOpen: boolean
  setIsArtifactOpen: (open: boolean) => void
  diffPanelPath: string | null
  setDiffPanelPath: (path: string | null) => void
  canvasState: CanvasState
  setCanvasOpen: (open: boolean) => void
  navigateCanvasSlide: (index: number) => void
  wsConnected: boolean
}

const UIContext = createContext<UIContextValue | null>(null)

export function useUIContext(): UIContextValue {
  const value = useContext(UIContext)
  if (!value) throw new Error('useUIContext must be used within UIProvider')
  return value
}

/**
 * The page's /ws socket: backend sequences fill their conversations, settings pushes refresh the
 * settings; answers whether it is connected.
 */
function usePageEventSocket(): boolean {
  const client = useQueryClient()
  const store = useConversationContext()
  const navigate = useNavigate()
  const workspaceId = useWorkspaceId() ?? ''
  const wsRef = useRef<SocketLike | null>(null)
  const ownSequenceIds = useRef(new Set<string>())
  const { currentConversationIdRef, getMessages } = store
  const messagesRef = useMemo(
    () => ({
      get current() {
        const id = currentConversationIdRef.current
        return id ? getMessages(id) : []
      },
    }),
    [currentConversationIdRef, getMessages],
  )
  const sequences = useBackendSequences({
    currentConversationIdRef,
    messagesRef,
    messagesOf: getMessages,
    startNewConversation: store.startNewChat,
    updateMessages: store.updateMessages,
    selectConversation: store.selectConversation,
    navigateToChat: (id) => {
      if (!window.location.pathname.startsWith(ROUTES.chat)) navigate(id ? paths.conversation(id) : paths.chatHome)
    },
    invalidateConversations: (id) => {
      void client.invalidateQueries({ queryKey: conversationKeys.all(workspaceId) })
      if (id) void client.invalidateQueries({ queryKey: conversationKeys.detail(workspaceId, id) })
    },
    wsRef,
    ownRequestIds: NO_REQUESTS,
    ownSequenceIds: ownSequenceIds.current,
  })
  const socket = useEventSocket({
    ...sequences,
    onConnect: () => void client.invalidateQueries({ queryKey: settingsKeys.all }),
    onSettingsUpdated: () => void client.invalidateQueries({ queryKey: settingsKeys.all }),
  })
  useEffect(() => {
    wsRef.current = socket.wsRef.current
  })
  return socket.isConnected
}

const NO_REQUESTS: ReadonlySet<string> = new Set()

export function UIProvider({ children }: { children: ReactNode }) {
  const [sidebarCollapsed, setCollapsed] = useState(false)
  const [isArtifactOpen, setIsArtifactOpen] = useState(false)
  const [diffPanelPath, setDiffPanelPath] = useState<string | null>(null)
  const [canvasState, setCanvasState] = useState<CanvasState>({ isOpen: false })
  const wsConnected = usePageEventSocket()
  const toggleSidebar = useCallback(() => setCollapsed((c) => !c), [])
  const setCanvasOpen = useCallback((open: boolean) => setCanvasState((s) => ({ ...s, isOpen: open })), [])
  const navigateCanvasSlide = useCallback(
    (index: number) => setCanvasState((s) => ({ ...s, current_slide: index })),
    [],
  )
  const value = useMemo<UIContextValue>(
    () => ({
      sidebarCollapsed,
      toggleSidebar,
      artifactUrl: null,
      isArtifactOpen,
      setIsArtifactOpen,
      diffPanelPath,
      setDiffPanelPath,
      canvasState,
      setCanvasOpen,
      navigateCanvasSlide,
      wsConnected,
    }),
    [sidebarCollapsed, toggleSidebar, isArtifactOpen, diffPanelPath, canvasState, setCanvasOpen, navigateCanvasSlide, wsConnected],
  )
  return <UIContext.Provider value={value}>{children}</UIContext.Provider>
}

export interface ChatActionsValue {
  handleNewChat: () => void
}

const ChatActionsContext = createContext<ChatActionsValue | null>(null)

export function useChatActions(): ChatActionsValue {
  const value = useContext(ChatActionsContext)
  if (!value) throw new Error('useChatActions must be used within ChatActionsProvider')
  return value
}

export function ChatActionsProvider({ children }: { children: ReactNode }) {
  const { deselectConversation } = useConversationContext()
  const value = useMemo(() => ({ handleNewChat: deselectConversation }), [deselectConversation])
  return <ChatActionsContext.Provider value={value}>{children}</ChatActionsContext.Provider>
}

export interface ChatStatusValue {
  chatStatus: 'ready' | 'submitted' | 'streaming' | 'error'
  streamingConversationIds: ReadonlySet<string>
}

const idleStatus: ChatStatusValue = { chatStatus: 'ready', streamingConversationIds: new Set() }
const ChatStatusContext = createContext<ChatStatusValue | null>(null)

export function useChatStatus(): ChatStatusValue {
  const value = useContext(ChatStatusContext)
  if (!value) throw new Error('useChatStatus must be used within ChatStatusProvider')
  return value
}

export function ChatStatusProvider({ value = idleStatus, children }: { value?: ChatStatusValue; children: ReactNode }) {
  return <ChatStatusContext.Provider value={value}>{children}</ChatStatusContext.Provider>
}
