// The chat's contexts as the pages read them: settings and model, layout state, approvals, the chat's
// status, its actions and the shown messages. ChatRuntime fills them.
import { createContext, useContext, useMemo, useState, type ReactNode } from 'react'
import type { ChatMessage } from '@/features/messages'
import type { ChatStatus } from './chatEngine'
import type { CanvasSlide } from './eventSocket'

function required<T>(value: T | null, error: string): T {
  if (!value) throw new Error(error)
  return value
}

export { SettingsContext, useSettingsContext, type SettingsContextValue } from '@/lib/chatSettings'

export interface CanvasState {
  isOpen: boolean
  type: 'html' | 'slides'
  title: string
  content: string
  slides: CanvasSlide[]
  currentSlide: number
}
export const CLOSED_CANVAS: CanvasState = { isOpen: false, type: 'html', title: '', content: '', slides: [], currentSlide: 0 }

export interface UIContextValue {
  sidebarCollapsed: boolean
  toggleSidebar: () => void
  artifactUrl: string | null
  isArtifactOpen: boolean
  setArtifactUrl: (url: string | null) => void
  setIsArtifactOpen: (open: boolean) => void
  diffPanelPath: string | null
  setDiffPanelPath: (path: string | null) => void
  canvasState: CanvasState
  setCanvasOpen: (open: boolean) => void
  navigateCanvasSlide: (index: number) => void
  /** Opens the canvas a message carries (the user clicked it). */
  openCanvas: (canvas: Record<string, unknown>) => void
  /** Counts the canvases the agent drew while the panel was closed: each is offered, never opened by itself. */
  canvasOffers: number
  wsConnected: boolean
}
export const UIContext = createContext<UIContextValue | null>(null)
export const useUIContext = () => required(useContext(UIContext), 'useUIContext must be used within UIProvider')

/** An approval the agent waits for; `status` "deciding" once the user answered (until its result). */
export interface TerminalApproval {
  approval_id: string
  command: string
  origin: 'tunnel' | 'local'
  status?: 'deciding'
}
export interface PlanApproval {
  approval_id: string
  plan: string
  title: string
  conversation_id?: string
  status?: 'deciding'
}

export interface ApprovalContextValue {
  pendingApprovals: TerminalApproval[]
  /** False when the answer could not be sent (the socket is down): the approval stays to be answered. */
  approveTerminalCommand: (approvalId: string) => boolean
  rejectTerminalCommand: (approvalId: string) => boolean
  submitUserInput: (requestId: string, answer: string) => boolean
  pendingPlanApprovals: PlanApproval[]
  approvePlan: (approvalId: string) => boolean
  rejectPlan: (approvalId: string) => boolean
}
export const ApprovalContext = createContext<ApprovalContextValue | null>(null)
export const useApprovalContext = () => required(useContext(ApprovalContext), 'useApprovalContext must be used within ApprovalProvider')

/** The integrations switched off per conversation ("__new__" before it exists), in the page's memory only. */
export interface ChatIntegrationsValue {
  isEnabled: (conversationId: string | null | undefined, key: string) => boolean
  toggle: (conversationId: string | null | undefined, key: string, enabled: boolean) => void
}
export const ChatIntegrationsContext = createContext<ChatIntegrationsValue | null>(null)
export const useChatIntegrations = () => required(useContext(ChatIntegrationsContext), 'useChatIntegrations must be used within ChatIntegrationsProvider')

export function ChatIntegrationsProvider({ children }: { children: ReactNode }) {
  const [off, setOff] = useState<ReadonlyMap<string, ReadonlySet<string>>>(() => new Map())
  const value = useMemo<ChatIntegrationsValue>(
    () => ({
      isEnabled: (id, key) => !off.get(id ?? '__new__')?.has(key),
      toggle: (id, key, enabled) =>
        setOff((prev) => {
          const set = new Set(prev.get(id ?? '__new__'))
          if (enabled) set.delete(key)
          else set.add(key)
          return new Map(prev).set(id ?? '__new__', set)
        }),
    }),
    [off],
  )
  return <ChatIntegrationsContext.Provider value={value}>{children}</ChatIntegrationsContext.Provider>
}

export interface ChatStatusValue {
  isLoading: boolean
  chatStatus: ChatStatus
  streamingConversationIds: ReadonlySet<string>
}
const idleStatus: ChatStatusValue = { isLoading: false, chatStatus: 'ready', streamingConversationIds: new Set() }
export const ChatStatusContext = createContext<ChatStatusValue | null>(null)
export const useChatStatus = () => required(useContext(ChatStatusContext), 'useChatStatus must be used within ChatStatusProvider')

/** Outside a running chat (tests of other areas): nothing streams. */
export function ChatStatusProvider({ value = idleStatus, children }: { value?: ChatStatusValue; children: ReactNode }) {
  return <ChatStatusContext.Provider value={value}>{children}</ChatStatusContext.Provider>
}

export interface ChatActionsValue {
  sendMessage: (text: string, options?: import('./chatEngine').SendOptions) => string | undefined
  handleEditMessage: (messageId: string, text: string) => void
  handleRegenerateResponse: (messageId: string) => void
  handleRevertToSnapshot: (messageId: string) => void
  stopGeneration: () => void
  handleNewChat: () => void
}
export const ChatActionsContext = createContext<ChatActionsValue | null>(null)
export const useChatActions = () => required(useContext(ChatActionsContext), 'useChatActions must be used within ChatActionsProvider')

export const ChatMessagesContext = createContext<{ messages: ChatMessage[] } | null>(null)
export const useChatMessages = () => required(useContext(ChatMessagesContext), 'useChatMessages must be used within ChatMessagesProvider')
