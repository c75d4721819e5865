import { useQueryClient } from '@tanstack/react-query'
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { useLocation, useNavigate } from '@/lib/navigation'
import { toast } from 'sonner'
import { ConfirmDialog } from '@/components/ui/alert-dialog'
import { cachedConversationContexts, retrieveContexts } from '@/features/contexts'
import { useMediaActions, useMediaSocket } from '@/features/media'
import { refreshOnMemoryUpdated } from '@/features/memory'
import { TaskStreamsView, useTaskStreams } from '@/features/voice'
import { useI18n } from '@/i18n/i18n'
import { apiJson } from '@/lib/api'
import { appEvents, subscribe } from '@/lib/appEvents'
import { paths, ROUTES } from '@/lib/routes'
import { healthKeys, settingsKeys, useSettings, useTheme } from '@/lib/settings'
import { useWorkspaceId } from '@/lib/workspace'
import { conversationKeys } from './api'
import { useBackendSequences } from './backendSequences'
import { useSelectedModel } from './models'
import {
  ApprovalContext,
  ChatActionsContext,
  ChatIntegrationsProvider,
  ChatMessagesContext,
  ChatStatusContext,
  CLOSED_CANVAS,
  SettingsContext,
  UIContext,
  type ApprovalContextValue,
  type CanvasState,
  type PlanApproval,
  type TerminalApproval,
} from './chatContexts'
import { useChatCloud } from './chatCloud'
import { clearChatStorage } from './chatStorage'
import { useChatEngine, type ContextRetrieval } from './chatEngine'
import { ConversationProvider, useConversationContext, useConversationSelection, type ConversationContextValue } from './ConversationProvider'
import { useEventSocket, type EventHandlers, type EventSocket, type SocketLike } from './eventSocket'
import { canvasStateOf, usePanelDerivation } from './panels'

function isUtilityPage(): boolean {
  const hash = typeof window !== 'undefined' ? window.location.hash : ''
  return hash.startsWith('#/quick') || hash.startsWith('#/cards')
}

/** In the main window, "wyk:focus-conversation" selects the conversation and opens the chat on it. */
function FocusConversation() {
  const { selectConversation } = useConversationSelection()
  const navigate = useNavigate()
  const { pathname } = useLocation()
  useEffect(() => {
    if (isUtilityPage()) return
    return subscribe(
      appEvents.onFocusConversation((id) => {
        if (!id) return
        selectConversation(id)
        if (!window.location.pathname.startsWith(ROUTES.chat)) navigate(paths.conversation(id))
      }),
    )
  }, [selectConversation, navigate, pathname])
  return null
}

type Translate = ReturnType<typeof useI18n>['t']

/**
 * The panels and the sidebar's flag. The canvas takes the socket's canvas events, but only the user opens
 * it: what the agent draws while it is closed is offered (canvasOffers), from a message or a notice. The one
 * exception is the agent's own canvas call in the turn this page is running for the user (`ownTurn` of the
 * conversation the event names): that opens the panel, as the call's row shows.
 */
function useLayoutState(ownTurn: (conversationId?: string) => boolean) {
  const [sidebarCollapsed, setCollapsed] = useState(false)
  const [artifactUrl, setArtifactUrl] = useState<string | null>(null)
  const [isArtifactOpen, setIsArtifactOpen] = useState(false)
  const [diffPanelPath, setDiffPanelPath] = useState<string | null>(null)
  const [canvasState, setCanvasState] = useState<CanvasState>(CLOSED_CANVAS)
  const [canvasOffers, setCanvasOffers] = useState(0)
  const value = useMemo(
    () => ({
      sidebarCollapsed,
      toggleSidebar: () => setCollapsed((c) => !c),
      artifactUrl,
      isArtifactOpen,
      setArtifactUrl,
      setIsArtifactOpen,
      diffPanelPath,
      setDiffPanelPath,
      canvasState,
      setCanvasOpen: (open: boolean) => setCanvasState((c) => ({ ...c, isOpen: open })),
      navigateCanvasSlide: (index: number) => setCanvasState((c) => ({ ...c, currentSlide: index })),
      openCanvas: (canvas: Record<string, unknown>) => setCanvasState(canvasStateOf(canvas)),
      canvasOffers,
    }),
    [sidebarCollapsed, artifactUrl, isArtifactOpen, diffPanelPath, canvasState, canvasOffers],
  )
  const canvasOpen = useRef(false)
  canvasOpen.current = canvasState.isOpen
  const offered = (next: (c: CanvasState) => CanvasState) => {
    if (!canvasOpen.current) setCanvasOffers((n) => n + 1)
    setCanvasState(next)
  }
  const drawn = (conversationId: string | undefined, next: (c: CanvasState) => CanvasState) =>
    ownTurn(conversationId) ? setCanvasState((c) => ({ ...next(c), isOpen: true })) : offered(next)
  const canvasHandlers: Partial<EventHandlers> = {
    onCanvasOpen: (type, title, id) => drawn(id, (c) => ({ ...CLOSED_CANVAS, isOpen: c.isOpen, type: type === 'slides' ? 'slides' : 'html', title })),
    onCanvasUpdate: (content, id) => drawn(id, (c) => ({ ...c, content })),
    onCanvasAddSlide: (slide, index, id) => drawn(id, (c) => ({ ...c, type: 'slides', slides: [...c.slides, slide], currentSlide: index })),
    onCanvasNavigate: (index) => setCanvasState((c) => ({ ...c, currentSlide: index })),
    onCanvasClose: () => setCanvasState((c) => ({ ...c, isOpen: false })),
  }
  return { value, canvasHandlers, panelSetters: { setArtifactUrl, setIsArtifactOpen, setCanvasState } }
}

/** Approvals stay listed until their result arrives, also once answered. */
function useApprovalState() {
  const { t } = useI18n()
  const [pendingApprovals, setPending] = useState<TerminalApproval[]>([])
  const [pendingPlanApprovals, setPendingPlans] = useState<PlanApproval[]>([])
  const plansRef = useRef(pendingPlanApprovals)
  useEffect(() => {
    plansRef.current = pendingPlanApprovals
  }, [pendingPlanApprovals])
  const handlers: Partial<EventHandlers> = {
    onTerminalApprovalRequest: ({ approval_id, command, args }) =>
      setPending((list) => [...list.filter((a) => a.approval_id !== approval_id), { approval_id, command, origin: args.origin === 'tunnel' ? 'tunnel' : 'local' }]),
    onTerminalApprovalResult: (id) => setPending((list) => list.filter((a) => a.approval_id !== id)),
    onPlanApprovalRequest: ({ approval_id, plan, title, conversation_id }) =>
      setPendingPlans((list) => [
        ...list.filter((p) => p.approval_id !== approval_id),
        { approval_id, plan: typeof plan === 'string' ? plan : JSON.stringify(plan ?? ''), title: title ?? '', conversation_id },
      ]),
    onPlanApprovalResult: (id, success) => {
      const plan = plansRef.current.find((p) => p.approval_id === id)
      if (!success && plan) toast.warning(plan.status === 'deciding' ? t('approvals.decisionLost') : t('approvals.expired'))
      setPendingPlans((list) => list.filter((p) => p.approval_id !== id))
    },
  }
  return { pendingApprovals, setPending, pendingPlanApprovals, setPendingPlans, handlers }
}

/** The approval context: an answer sent while the socket is down is not lost (the approval stays, the user is told). */
function useApprovalValue(state: ReturnType<typeof useApprovalState>, socket: EventSocket): ApprovalContextValue {
  const { t } = useI18n()
  const { pendingApprovals, setPending, pendingPlanApprovals, setPendingPlans } = state
  const decide = useCallback(
    (send: (id: string) => boolean, setList: typeof setPending | typeof setPendingPlans, id: string) => {
      if (!send(id)) {
        toast.error(t('approvals.notConnected'))
        return false
      }
      ;(setList as (change: (l: { approval_id: string; status?: 'deciding' }[]) => unknown[]) => void)((list) =>
        list.map((a) => (a.approval_id === id ? { ...a, status: 'deciding' as const } : a)),
      )
      return true
    },
    [t],
  )
  return useMemo<ApprovalContextValue>(
    () => ({
      pendingApprovals,
      approveTerminalCommand: (id) => decide(socket.approveTerminalCommand, setPending, id),
      rejectTerminalCommand: (id) => decide(socket.rejectTerminalCommand, setPending, id),
      submitUserInput: (requestId, answer) => socket.submitUserInput(requestId, answer),
      pendingPlanApprovals,
      approvePlan: (id) => decide(socket.approvePlanCommand, setPendingPlans, id),
      rejectPlan: (id) => decide(socket.rejectPlanCommand, setPendingPlans, id),
    }),
    [pendingApprovals, pendingPlanApprovals, decide, socket, setPending, setPendingPlans],
  )
}

function revertSnapshot(messageId: string, t: Translate) {
  apiJson<{ success?: boolean; error?: string }>('/snapshots/revert', { method: 'POST', body: JSON.stringify({ message_id: messageId }) }).then(
    (res) => {
      if (res?.success === true) toast.success(t('revert.done'))
      else {
        console.error('Revert failed:', res?.error)
        toast.error(t('revert.failed', { error: res?.error ?? '' }))
      }
    },
    (e: unknown) => {
      console.error('Revert failed:', e)
      toast.error(t('revert.failed', { error: e instanceof Error ? e.message : String(e) }))
    },
  )
}

/** Revert asks first and tells how it went. */
function useRevert() {
  const { t } = useI18n()
  const [revertTarget, setRevertTarget] = useState<string | null>(null)
  // made again only when it changes, not with every chunk of an answer
  const revertDialog = useMemo(
    () => (
      <ConfirmDialog
        open={revertTarget !== null}
        onOpenChange={(open) => !open && setRevertTarget(null)}
        title={t('revert.title')}
        description={t('revert.description')}
        cancelLabel={t('revert.cancel')}
        confirmLabel={t('revert.confirm')}
        onConfirm={() => revertTarget && revertSnapshot(revertTarget, t)}
      />
    ),
    [revertTarget, t],
  )
  return { setRevertTarget, revertDialog }
}

/** The /ws socket: the backend's sequences, media, task streams and the handlers given. */
function useChatSocket(store: ConversationContextValue, engine: ReturnType<typeof useChatEngine>, handlers: Partial<EventHandlers>) {
  const client = useQueryClient()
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
  const media = useMediaActions()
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
    ownRequestIds: engine.requestIds,
    ownRequestTexts: engine.requestTexts,
    ownSequenceIds: ownSequenceIds.current,
    startCamera: media.startCamera,
    startAudioStream: media.startAudioStream,
    setSttActive: media.setSttActive,
  })
  const mediaHandlers = useMediaSocket(wsRef)
  const tasks = useTaskStreams()
  const socket = useEventSocket({
    ...sequences,
    ...mediaHandlers,
    onTaskStreamStart: tasks.handleTaskStreamStart,
    onTaskStreamChunk: tasks.handleTaskStreamChunk,
    onTaskStreamDone: tasks.handleTaskStreamDone,
    onTaskStreamError: tasks.handleTaskStreamError,
    onConnect: () => {
      engine.dropIdleChats()
      void client.invalidateQueries({ queryKey: conversationKeys.all(workspaceId) })
      void client.invalidateQueries({ queryKey: settingsKeys.all })
      void client.invalidateQueries({ queryKey: healthKeys.all })
    },
    onSettingsUpdated: () => void client.invalidateQueries({ queryKey: settingsKeys.all }),
    onMemoryUpdated: (category) => void refreshOnMemoryUpdated(client, workspaceId, category),
    ...handlers,
  })
  useEffect(() => {
    wsRef.current = socket.wsRef.current
  })
  return { socket, tasks }
}

/**
 * The page's chat: the engine, the /ws socket with the backend sequences, approvals and canvas, and the
 * contexts the pages read.
 */
function ChatRuntime({ onSending, children }: { onSending: (sending: ReadonlySet<string>) => void; children: ReactNode }) {
  const client = useQueryClient()
  const navigate = useNavigate()
  const store = useConversationContext()
  const workspaceId = useWorkspaceId() ?? ''
  const settings = useSettings().data as Record<string, unknown> | undefined
  const { orgId, accessToken, tolmarChatUrl, isConnected } = useChatCloud()
  const { selectedModel, setSelectedModel } = useSelectedModel(settings, store)

  // before a message goes: the contexts attached to its conversation (as cached) are asked for hits
  const contexts = useMemo<ContextRetrieval>(
    () => ({ attached: (id) => cachedConversationContexts(client, workspaceId, id), retrieve: retrieveContexts }),
    [client, workspaceId],
  )
  const { capturePhoto } = useMediaActions()
  const engine = useChatEngine({
    store,
    contexts,
    camera: { capturePhoto },
    selectedModel,
    orgId,
    accessToken,
    tolmarChatUrl,
    settings: settings as { model_aliases?: Record<string, string> | null; reasoning_effort?: string | null } | undefined,
  })
  useEffect(() => onSending(engine.sending), [engine.sending, onSending])
  const { cleanupAllChats } = engine
  useEffect(() => cleanupAllChats, [cleanupAllChats])

  const sending = useRef(engine.sending)
  sending.current = engine.sending
  const layout = useLayoutState((id) => !!id && sending.current.has(id))
  // the artifact preview belongs to the chat: leaving its pages closes it
  const onChat = useLocation().pathname.startsWith(ROUTES.chat)
  const { setIsArtifactOpen } = layout.panelSetters
  useEffect(() => {
    if (!onChat) setIsArtifactOpen(false)
  }, [onChat, setIsArtifactOpen])
  usePanelDerivation(store.currentConversationId, engine.messages, engine.isLoading(store.currentConversationId), layout.panelSetters)

  const approvalState = useApprovalState()

  // The socket and the sequences the backend starts.
  const { socket, tasks } = useChatSocket(store, engine, { ...approvalState.handlers, ...layout.canvasHandlers })

  const approvals = useApprovalValue(approvalState, socket)

  const { setRevertTarget, revertDialog } = useRevert()

  const { send: socketSend } = socket
  const { deselectConversation } = store
  const actions = useMemo(
    () => ({
      sendMessage: engine.sendMessage,
      handleEditMessage: engine.handleEditMessage,
      handleRegenerateResponse: engine.handleRegenerateResponse,
      handleRevertToSnapshot: setRevertTarget,
      stopGeneration: engine.stopGeneration,
      handleNewChat: () => {
        deselectConversation()
        socketSend({ type: 'set_active_sequence', sequence_id: null })
      },
    }),
    [engine.sendMessage, engine.handleEditMessage, engine.handleRegenerateResponse, engine.stopGeneration, deselectConversation, socketSend, setRevertTarget],
  )

  const currentId = store.currentConversationId
  // not remade while the answer's text grows: only the flags change it
  const isLoading = engine.isLoading(currentId)
  const status = useMemo(() => ({ isLoading, chatStatus: engine.status, streamingConversationIds: engine.sending }), [isLoading, engine.status, engine.sending])
  const { messages } = engine
  const messagesValue = useMemo(() => ({ messages }), [messages])
  const ui = useMemo(() => ({ ...layout.value, wsConnected: socket.isConnected }), [layout.value, socket.isConnected])
  const settingsValue = useMemo(() => ({ settings, isConnected, selectedModel, setSelectedModel }), [settings, isConnected, selectedModel, setSelectedModel])

  return (
    <SettingsContext.Provider value={settingsValue}>
      <UIContext.Provider value={ui}>
        <ApprovalContext.Provider value={approvals}>
          <ChatIntegrationsProvider>
          <ChatStatusContext.Provider value={status}>
            <ChatActionsContext.Provider value={actions}>
              <ChatMessagesContext.Provider value={messagesValue}>
                {children}
                {revertDialog}
                {!window.location.hash.startsWith('#/quick') && (
                  <TaskStreamsView
                    streams={tasks.streams}
                    onDismiss={tasks.clearStream}
                    onOpenConversation={(id) => {
                      store.selectConversation(id)
                      navigate(paths.conversation(id))
                    }}
                  />
                )}
              </ChatMessagesContext.Provider>
            </ChatActionsContext.Provider>
          </ChatStatusContext.Provider>
          </ChatIntegrationsProvider>
        </ApprovalContext.Provider>
      </UIContext.Provider>
    </SettingsContext.Provider>
  )
}

/**
 * Conversation store, chat engine, /ws socket and the chat's contexts of the main window and the quick-chat
 * bar; it keeps the window's theme in step with the settings. Signing out clears the chat's stored drafts.
 */
export function ChatInfrastructure({ children }: { children: ReactNode }) {
  useTheme()
  const [sending, setSending] = useState<ReadonlySet<string>>(() => new Set())
  // after the page below has saved its draft on unmount
  useEffect(() => () => queueMicrotask(clearChatStorage), [])
  return (
    <ConversationProvider sending={sending}>
      <ChatRuntime onSending={setSending}>
        <FocusConversation />
        {children}
      </ChatRuntime>
    </ConversationProvider>
  )
}
