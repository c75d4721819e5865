// Layout state of the chat area (sidebar width, side panels, event-socket connection), its actions and
// the streaming status the history reads.
import { useQueryClient } from '@tanstack/react-query'
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react'
import { backendWsUrl } from '@/lib/api'
import { settingsKeys } from '@/lib/settings'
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

/** Keeps the page's /ws socket open (reconnecting with back-off) and reports whether it is connected. */
function useEventSocketConnected(): boolean {
  const client = useQueryClient()
  const [connected, setConnected] = useState(false)
  useEffect(() => {
    if (typeof WebSocket === 'undefined') return
    let ws: WebSocket | null = null
    let timer: ReturnType<typeof setTimeout> | undefined
    let attempt = 0
    let stopped = false
    const connect = () => {
      try {
        ws = new WebSocket(backendWsUrl('/ws'))
      } catch {
        schedule()
        return
      }
      ws.onopen = () => {
        attempt = 0
        setConnected(true)
        void client.invalidateQueries({ queryKey: settingsKeys.all })
      }
      ws.onmessage = (e) => {
        try {
          const msg = JSON.parse(String(e.data)) as { type?: string }
          if (msg.type === 'settings_updated') void client.invalidateQueries({ queryKey: settingsKeys.all })
        } catch {
          // not JSON: ignored
        }
      }
      ws.onclose = () => {
        setConnected(false)
        schedule()
      }
    }
    const schedule = () => {
      if (stopped) return
      const delay = Math.min(30_000, 1000 * 2 ** attempt++)
      timer = setTimeout(connect, delay)
    }
    connect()
    return () => {
      stopped = true
      clearTimeout(timer)
      if (ws) {
        ws.onclose = null
        ws.close()
      }
    }
  }, [client])
  return connected
}

export function UIProvider({ children }: { children: ReactNode }) {
  const [sidebarCollapsed, setCollapsed] = useState(false)
  const [isArtifactOpen, setIsArtifactOpen] = useState(false)
  const [diffPanelPath, setDiffPanelPath] = useState<string | null>(null)
  const [canvasState, setCanvasState] = useState<CanvasState>({ isOpen: false })
  const wsConnected = useEventSocketConnected()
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
