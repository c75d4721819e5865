// The chat page: the header, the conversation through the message view, the composer with its
// attachments, the plan card and approval, the outline of the user's turns, and the preview and canvas
// panels beside the conversation. Files dropped from the file manager arrive with their paths.
import { ArrowDown } from '@phosphor-icons/react'
import { useEffect, useMemo, useRef, useState, type DragEvent } from 'react'
import { useSearchParams } from 'react-router'
import { Button } from '@/components/ui/button'
import {
  CanvasPanel,
  MessageView,
  PreviewPanel,
  useAutoScroll,
  useMessageWindow,
  warmMarkdown,
  type ChatMessage,
} from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { ChatComposer, type ComposerHandle } from './ChatComposer'
import { useApprovalContext, useChatActions, useChatMessages, useChatStatus, useUIContext, type TerminalApproval } from './chatContexts'
import { ChatHeader } from './ChatHeader'
import { droppedEntries } from './composerLogic'
import { useComputerScan } from './computerScan'
import { useConversationContext } from './ConversationProvider'
import { approvalsShownInRows } from './pageLogic'
import { ConversationOutline, PlanApprovalCard, PlanCard, planApprovalFor, usePlanState } from './PlanPanel'
import { WelcomeScreen } from './WelcomeScreen'

/** The command approvals no tool row of this conversation offers. */
function CommandApprovals({ messages }: { messages: readonly ChatMessage[] }) {
  const { pendingApprovals: all, approveTerminalCommand, rejectTerminalCommand } = useApprovalContext()
  const inRows = approvalsShownInRows(messages, all)
  const pending = all.filter((a) => !inRows.has(a.approval_id))
  if (pending.length === 0) return null
  return (
    <div className="flex flex-col gap-2">
      {pending.map((a) => (
        <div key={a.approval_id} data-testid="chat-approval" data-approval-id={a.approval_id} className="flex items-center gap-2 rounded-md border border-warning/40 bg-warning/10 px-3 py-2 text-sm">
          <span className="flex-1 truncate font-mono">{a.command}</span>
          <Button size="xs" data-testid="chat-approval-reject" variant="ghost" disabled={a.status === 'deciding'} onClick={() => rejectTerminalCommand(a.approval_id)}>
            Reject
          </Button>
          <Button size="xs" data-testid="chat-approval-approve" disabled={a.status === 'deciding'} onClick={() => approveTerminalCommand(a.approval_id)}>
            {a.status === 'deciding' ? 'Approving...' : 'Approve'}
          </Button>
        </div>
      ))}
    </div>
  )
}

const NO_APPROVALS: TerminalApproval[] = []

/** Dropped paths into the composer: images read through the shell, everything else as a file. */
async function addDroppedPaths(composer: ComposerHandle | null, paths: string[]) {
  const desktop = getDesktopAPI()
  const { images, files } = await droppedEntries(paths, desktop ? (p) => desktop.readFileBase64(p) : null)
  if (images.length) composer?.addImages(images)
  if (files.length) composer?.addFiles(files)
}

/** After the page's first frames, before the user has finished typing a first message. */
const WARM_MARKDOWN_AFTER_MS = 300

export default function ChatPage() {
  const { t } = useI18n()
  const store = useConversationContext()
  const { messages } = useChatMessages()
  const { isLoading, chatStatus } = useChatStatus()
  const { sendMessage, handleEditMessage, handleRevertToSnapshot, handleNewChat } = useChatActions()
  const { pendingApprovals, approveTerminalCommand, rejectTerminalCommand, submitUserInput, pendingPlanApprovals, approvePlan, rejectPlan } = useApprovalContext()
  const ui = useUIContext()
  const [params, setParams] = useSearchParams()
  const param = params.get('c')
  const { currentConversationId, selectConversation } = store
  const list = useRef<HTMLDivElement>(null)
  const composer = useRef<ComposerHandle>(null)
  const [dragging, setDragging] = useState(false)
  const dragDepth = useRef(0)
  useComputerScan()

  // The address names the conversation: opening one from the history or a link selects it.
  useEffect(() => {
    if (param && param !== store.currentConversationIdRef.current) selectConversation(param)
    // only when the address changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [param])
  useEffect(() => {
    if (currentConversationId && currentConversationId !== param) setParams({ c: currentConversationId }, { replace: true })
    else if (!currentConversationId && param && store.currentConversationIdRef.current !== param) setParams({}, { replace: true })
    // only when the selection changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentConversationId])
  const { showNewMessages, scrollToBottom } = useAutoScroll({ containerRef: list, deps: [messages], isStreaming: isLoading, key: currentConversationId })
  // long conversations render their newest rows first and older ones as the reader scrolls up
  const rows = useMessageWindow({ containerRef: list, count: messages.length, key: currentConversationId })

  // the first answer's first block then renders without compiling the markdown parser first
  useEffect(() => {
    const timer = setTimeout(warmMarkdown, WARM_MARKDOWN_AFTER_MS)
    return () => clearTimeout(timer)
  }, [])

  // Files dragged in from the file manager: the shell hands over their paths.
  useEffect(() => {
    const desktop = getDesktopAPI()
    if (!desktop?.onDragDropEvent) return
    let off: (() => void) | null = null
    let gone = false
    desktop
      .onDragDropEvent((e) => {
        if (e.type === 'enter' || e.type === 'over') setDragging(true)
        else setDragging(false)
        if (e.type === 'drop') void addDroppedPaths(composer.current, e.paths)
      })
      .then(
        (u) => (gone ? u() : (off = u)),
        (err: unknown) => console.warn('File drop listener failed:', err),
      )
    return () => {
      gone = true
      off?.()
    }
  }, [])
  const onDragEnter = (e: DragEvent) => {
    if (!e.dataTransfer.types.includes('Files')) return
    dragDepth.current++
    setDragging(true)
  }
  const onDragLeave = () => {
    dragDepth.current = Math.max(0, dragDepth.current - 1)
    if (dragDepth.current === 0) setDragging(false)
  }
  const onDrop = (e: DragEvent) => {
    if (!e.dataTransfer.types.includes('Files')) return
    e.preventDefault()
    dragDepth.current = 0
    setDragging(false)
    composer.current?.addFiles([...e.dataTransfer.files].map((f) => ({ filename: f.name, status: 'uploaded' as const })))
  }

  const shown = useMemo(() => messages.filter((m) => m.metadata?.source !== 'hidden'), [messages])
  const lastAssistant = shown.at(-1)?.role === 'assistant' ? shown.at(-1)!.id : null
  const approvals = pendingApprovals.length > 0 ? pendingApprovals : NO_APPROVALS
  const welcome = messages.length === 0 && !currentConversationId
  const generating = chatStatus === 'streaming' || chatStatus === 'submitted'
  const planState = usePlanState(currentConversationId, messages, generating)
  const planRequest = planApprovalFor(pendingPlanApprovals, currentConversationId)

  // Ctrl+J (Cmd+J on macOS) starts a new chat from a conversation.
  useEffect(() => {
    if (welcome) return
    const mac = /Mac/i.test(navigator.platform)
    const onKey = (e: KeyboardEvent) => {
      if (e.code !== 'KeyJ' || (mac ? !e.metaKey || e.ctrlKey : !e.ctrlKey || e.metaKey)) return
      e.preventDefault()
      handleNewChat()
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [welcome, handleNewChat])

  const prefill = (text: string) => composer.current?.setText(text)
  const openArtifact = (url: string) => {
    ui.setArtifactUrl(url)
    ui.setIsArtifactOpen(true)
  }
  const jump = (index: number) => rows.reveal(index, (el) => el.scrollIntoView({ behavior: 'smooth', block: 'start' }))
  // the same element while an answer streams: the composer renders again only for its own changes
  const model = store.currentConversation?.model ?? null
  const { setModel } = store
  const composerBox = useMemo(
    () => <ChatComposer ref={composer} conversationId={currentConversationId} model={model} onModelChange={setModel} />,
    [currentConversationId, model, setModel],
  )
  const approvalsBox = (
    <>
      {planRequest && <PlanApprovalCard request={planRequest} onApprove={() => approvePlan(planRequest.approval_id)} onReject={() => rejectPlan(planRequest.approval_id)} />}
      <CommandApprovals messages={shown} />
    </>
  )

  return (
    <div data-testid="chat-page" className="relative flex h-full min-h-0" onDragEnter={onDragEnter} onDragLeave={onDragLeave} onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
      {dragging && (
        <div data-testid="chat-drop-overlay" className="pointer-events-none absolute inset-0 z-30 flex items-center justify-center border-2 border-dashed border-primary bg-background/70 text-lg font-medium">
          {t('composer.dropFiles')}
        </div>
      )}
      <div className="flex min-w-0 flex-1 flex-col">
        {!welcome && <ChatHeader messages={messages} onNewChat={handleNewChat} />}
        <div className="relative min-h-0 flex-1">
          <div ref={list} className="h-full overflow-y-auto" data-testid="chat-messages">
            {welcome ? (
              <div className="mx-auto flex max-w-3xl flex-col px-6">
                <WelcomeScreen
                  onPrefill={prefill}
                  composer={
                    <div className="flex flex-col gap-2">
                      {approvalsBox}
                      {composerBox}
                    </div>
                  }
                />
              </div>
            ) : (
              <div className="mx-auto flex max-w-[56rem] flex-col gap-4 px-6 pb-40 pt-6">
                {!store.isConversationHydrated && <div className="text-sm text-muted-foreground">{t('page.loading')}</div>}
                {store.loadFailed && (
                  <div data-testid="chat-load-failed" className="flex items-center gap-2 text-sm text-destructive">
                    {t('page.loadFailed')}
                    <Button size="xs" variant="outline" onClick={store.retryLoad}>
                      {t('page.retry')}
                    </Button>
                  </div>
                )}
                {shown.length === 0 && store.isConversationHydrated && !isLoading && <div className="py-16 text-center text-muted-foreground">{t('page.empty')}</div>}
                {messages.map((m, i) =>
                  i < rows.start || m.metadata?.source === 'hidden' ? null : (
                    <div key={m.id || `msg_${i}`} data-msg-index={i} data-testid="chat-message" data-role={m.role} data-msg-id={m.id}>
                      <MessageView
                        message={m}
                        isLastAssistant={m.id === lastAssistant}
                        isLoading={isLoading}
                        onEdit={handleEditMessage}
                        onRevert={handleRevertToSnapshot}
                        onChoiceClick={(choice) => sendMessage(choice)}
                        onApproveTerminal={approveTerminalCommand}
                        onRejectTerminal={rejectTerminalCommand}
                        onSubmitUserInput={(toolCallId, answer) => void submitUserInput(toolCallId, answer)}
                        onOpenArtifact={openArtifact}
                        pendingApprovals={approvals}
                      />
                    </div>
                  ),
                )}
              </div>
            )}
          </div>
          {showNewMessages && !welcome && (
            <button
              type="button"
              data-testid="chat-new-messages"
              className="absolute bottom-2 left-1/2 flex -translate-x-1/2 items-center gap-1 rounded-full border bg-background px-3 py-1 text-xs"
              onClick={() => scrollToBottom()}
            >
              {t('page.newMessages')} <ArrowDown />
            </button>
          )}
          {!welcome && shown.length > 0 && <ConversationOutline messages={messages} container={list} onJump={jump} />}
          {!welcome && <PlanCard plan={planState.plan} lifecycle={planState.lifecycle} identity={planState.identity} />}
        </div>
        {!welcome && (
          <div className="mx-auto flex w-full max-w-3xl flex-col gap-2 px-6 pb-6">
            {approvalsBox}
            {composerBox}
          </div>
        )}
      </div>
      {ui.isArtifactOpen && ui.artifactUrl && <PreviewPanel url={ui.artifactUrl} onClose={() => ui.setIsArtifactOpen(false)} />}
      {ui.canvasState.isOpen && <CanvasPanel state={ui.canvasState} onClose={() => ui.setCanvasOpen(false)} onNavigate={ui.navigateCanvasSlide} />}
    </div>
  )
}
