// The chat page: the conversation through the message view, the approvals no tool row offers, the
// composer, and the preview and canvas panels beside the conversation.
import { ArrowDown } from '@phosphor-icons/react'
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react'
import { useSearchParams } from 'react-router'
import { Button } from '@/components/ui/button'
import { CanvasPanel, MessageView, PreviewPanel, useAutoScroll } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { useApprovalContext, useChatActions, useChatMessages, useChatStatus, useUIContext, type TerminalApproval } from './chatContexts'
import { loadDraft, saveDraft } from './chatStorage'
import { useConversationContext } from './ConversationProvider'
import type { ChatMessage } from './messages'
import { approvalsShownInRows } from './pageLogic'
import { WelcomeScreen } from './WelcomeScreen'

/** The approvals the agent waits for in this conversation (or in none). */
function Approvals({ conversationId, messages }: { conversationId: string | null; messages: readonly ChatMessage[] }) {
  const { pendingApprovals: all, approveTerminalCommand, rejectTerminalCommand, pendingPlanApprovals, approvePlan, rejectPlan } = useApprovalContext()
  const plans = pendingPlanApprovals.filter((p) => !p.conversation_id || p.conversation_id === conversationId)
  const inRows = approvalsShownInRows(messages, all)
  const pendingApprovals = all.filter((a) => !inRows.has(a.approval_id))
  if (pendingApprovals.length === 0 && plans.length === 0) return null
  const row = (id: string, label: string, deciding: boolean, approve: (id: string) => void, reject: (id: string) => void) => (
    <div key={id} data-testid="chat-approval" data-approval-id={id} className="flex items-center gap-2 rounded-md border border-warning/40 bg-warning/10 px-3 py-2 text-sm">
      <span className="flex-1 truncate font-mono">{label}</span>
      <Button size="xs" data-testid="chat-approval-reject" variant="ghost" disabled={deciding} onClick={() => reject(id)}>
        Reject
      </Button>
      <Button size="xs" data-testid="chat-approval-approve" disabled={deciding} onClick={() => approve(id)}>
        {deciding ? 'Approving...' : 'Approve'}
      </Button>
    </div>
  )
  return (
    <div className="flex flex-col gap-2">
      {plans.map((p) => row(p.approval_id, p.title || p.plan, p.status === 'deciding', approvePlan, rejectPlan))}
      {pendingApprovals.map((a) => row(a.approval_id, a.command, a.status === 'deciding', approveTerminalCommand, rejectTerminalCommand))}
    </div>
  )
}

const NO_APPROVALS: TerminalApproval[] = []

export default function ChatPage() {
  const { t } = useI18n()
  const store = useConversationContext()
  const { messages } = useChatMessages()
  const { isLoading } = useChatStatus()
  const { sendMessage, stopGeneration, handleEditMessage, handleRevertToSnapshot } = useChatActions()
  const { pendingApprovals, approveTerminalCommand, rejectTerminalCommand, submitUserInput } = useApprovalContext()
  const ui = useUIContext()
  const [params, setParams] = useSearchParams()
  const param = params.get('c')
  const { currentConversationId, selectConversation } = store
  const [draft, setDraft] = useState(() => loadDraft(currentConversationId))
  const list = useRef<HTMLDivElement>(null)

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
  // Each conversation keeps its unsent text: saved when leaving it (or the page), restored on return.
  const draftRef = useRef(draft)
  draftRef.current = draft
  const draftKey = useRef(currentConversationId)
  useEffect(() => {
    if (draftKey.current === currentConversationId) return
    saveDraft(draftKey.current, draftRef.current)
    draftKey.current = currentConversationId
    setDraft(loadDraft(currentConversationId))
  }, [currentConversationId])
  useEffect(() => () => saveDraft(draftKey.current, draftRef.current), [])
  const { showNewMessages, scrollToBottom } = useAutoScroll({ containerRef: list, deps: [messages], isStreaming: isLoading, key: currentConversationId })

  const shown = useMemo(() => messages.filter((m) => m.metadata?.source !== 'hidden'), [messages])
  const lastAssistant = shown.at(-1)?.role === 'assistant' ? shown.at(-1)!.id : null
  const approvals = pendingApprovals.length > 0 ? pendingApprovals : NO_APPROVALS
  const send = () => {
    if (!draft.trim()) return
    sendMessage(draft)
    setDraft('')
    saveDraft(currentConversationId, '')
  }
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault()
      send()
    }
  }
  const input = useRef<HTMLTextAreaElement>(null)
  const prefill = (text: string) => {
    setDraft(text)
    requestAnimationFrame(() => {
      const el = input.current
      if (!el) return
      el.focus()
      el.setSelectionRange(text.length, text.length)
    })
  }
  const openArtifact = (url: string) => {
    ui.setArtifactUrl(url)
    ui.setIsArtifactOpen(true)
  }

  return (
    <div data-testid="chat-page" className="flex h-full min-h-0">
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="relative min-h-0 flex-1">
          <div ref={list} className="h-full overflow-y-auto" data-testid="chat-messages">
            <div className="mx-auto flex max-w-3xl flex-col gap-4 px-6 py-6">
              {!store.isConversationHydrated && <div className="text-sm text-muted-foreground">{t('page.loading')}</div>}
              {store.loadFailed && (
                <div data-testid="chat-load-failed" className="flex items-center gap-2 text-sm text-destructive">
                  {t('page.loadFailed')}
                  <Button size="xs" variant="outline" onClick={store.retryLoad}>
                    {t('page.retry')}
                  </Button>
                </div>
              )}
              {shown.length === 0 && !currentConversationId && <WelcomeScreen onPrefill={prefill} />}
              {shown.length === 0 && currentConversationId && store.isConversationHydrated && <div className="py-16 text-center text-muted-foreground">{t('page.empty')}</div>}
              {shown.map((m) => (
                <div key={m.id} data-testid="chat-message" data-role={m.role} data-msg-id={m.id}>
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
              ))}
            </div>
          </div>
          {showNewMessages && (
            <button
              type="button"
              data-testid="chat-new-messages"
              className="absolute bottom-2 left-1/2 flex -translate-x-1/2 items-center gap-1 rounded-full border bg-background px-3 py-1 text-xs"
              onClick={() => scrollToBottom()}
            >
              {t('page.newMessages')} <ArrowDown />
            </button>
          )}
        </div>
        <div className="mx-auto flex w-full max-w-3xl flex-col gap-2 px-6 pb-6">
          <Approvals conversationId={currentConversationId} messages={shown} />
          <div className="flex items-end gap-2 rounded-xl border border-border bg-background p-2">
            <textarea
              ref={input}
              data-testid="chat-input"
              className="max-h-48 min-h-10 flex-1 resize-none bg-transparent px-2 py-2 text-sm outline-none"
              placeholder={t('page.placeholder')}
              value={draft}
              rows={1}
              onChange={(e) => setDraft(e.target.value)}
              onKeyDown={onKeyDown}
            />
            {isLoading && (
              <Button variant="outline" data-testid="chat-stop" onClick={stopGeneration}>
                {t('page.stop')}
              </Button>
            )}
            <Button data-testid="chat-send" disabled={!draft.trim()} onClick={send}>
              {t('page.send')}
            </Button>
          </div>
        </div>
      </div>
      {ui.isArtifactOpen && ui.artifactUrl && <PreviewPanel url={ui.artifactUrl} onClose={() => ui.setIsArtifactOpen(false)} />}
      {ui.canvasState.isOpen && <CanvasPanel state={ui.canvasState} onClose={() => ui.setCanvasOpen(false)} onNavigate={ui.navigateCanvasSlide} />}
    </div>
  )
}
