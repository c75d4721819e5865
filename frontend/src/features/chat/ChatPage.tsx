// The chat page: the header, the conversation through the message view, the composer with its
// attachments, the plan card and approval and the outline of the user's turns (the preview and canvas
// panels are the shell's). Files dropped from the file manager arrive with their paths.
import { ArrowDown } from '@phosphor-icons/react'
import { useCallback, useEffect, useMemo, useRef } from 'react'
import { Button } from '@/components/ui/button'
import { useAutoScroll, useMessageWindow, warmMarkdown } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { ChatComposer, type ComposerHandle } from './ChatComposer'
import { useApprovalContext, useChatActions, useChatMessages, useChatStatus, useUIContext } from './chatContexts'
import { ChatHeader } from './ChatHeader'
import { ChatErrorBoundary } from './ChatErrorBoundary'
import { CommandApprovals, MessageList, useConversationAddress, useDisplayedConversation, useFileDrop, useLastExchange, useNewChatKey, usePendingMessage, useThinkingSince } from './ChatPageParts'
import { useComputerScan } from './computerScan'
import { useConversationContext, useConversationSelection } from './ConversationProvider'
import { thinkingPlacement } from './thinking'
import { ConversationOutline, PlanApprovalCard, PlanCard, planApprovalFor, usePlanState } from './PlanPanel'
import { EmptyConversation, WelcomeGreeting, WelcomeSuggestions } from './WelcomeScreen'

/** After the page's first frames, before the user has finished typing a first message. */
const WARM_MARKDOWN_AFTER_MS = 300

function ChatView() {
  const { t } = useI18n()
  const store = useConversationContext()
  const { messages } = useChatMessages()
  const { isLoading, chatStatus } = useChatStatus()
  const { handleNewChat } = useChatActions()
  const { pendingPlanApprovals, approvePlan, rejectPlan } = useApprovalContext()
  const ui = useUIContext()
  const { currentConversationId } = store
  const list = useRef<HTMLDivElement>(null)
  const composer = useRef<ComposerHandle>(null)
  useComputerScan()
  useConversationAddress()
  const drop = useFileDrop(composer)

  const { isAtBottom, scrollToBottom } = useAutoScroll({ containerRef: list, deps: [messages], isStreaming: isLoading, key: currentConversationId })
  // long conversations render their newest rows first and older ones as the reader scrolls up
  const rows = useMessageWindow({ containerRef: list, count: messages.length, key: currentConversationId })

  // the first answer's first block then renders without compiling the markdown parser first
  useEffect(() => {
    const timer = setTimeout(warmMarkdown, WARM_MARKDOWN_AFTER_MS)
    return () => clearTimeout(timer)
  }, [])

  const shown = useMemo(() => messages.filter((m) => m.metadata?.source !== 'hidden'), [messages])
  const displayed = useDisplayedConversation(messages.length)
  const welcome = messages.length === 0 && !displayed.id
  const generating = chatStatus === 'streaming' || chatStatus === 'submitted'
  const planState = usePlanState(currentConversationId, messages, generating)
  const planRequest = planApprovalFor(pendingPlanApprovals, currentConversationId)

  useNewChatKey(!welcome, handleNewChat)
  const thinking = thinkingPlacement(messages, isLoading)
  const thinkingSince = useThinkingSince(thinking !== null)
  const lastMinHeight = useLastExchange(list, messages.length, displayed.id, isLoading)

  const prefill = (text: string) => composer.current?.setText(text)
  // one function for the conversation's life: the settled tool rows it reaches are not drawn again
  const { setArtifactUrl, setIsArtifactOpen } = ui
  const openArtifact = useCallback(
    (url: string) => {
      setArtifactUrl(url)
      setIsArtifactOpen(true)
    },
    [setArtifactUrl, setIsArtifactOpen],
  )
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
    <div data-testid="chat-page" className="relative flex h-full min-h-0" {...drop.handlers}>
      {drop.dragging && (
        <div data-testid="chat-drop-overlay" className="pointer-events-none absolute inset-0 z-30 flex items-center justify-center border-2 border-dashed border-primary bg-background/70 text-lg font-medium">
          {t('chat.dropFiles')}
        </div>
      )}
      {/* The composer keeps its place in the tree on both screens: sending the first message moves it from
          between the welcome screen's halves to the conversation's foot without building it again. */}
      <div className={cn('flex min-w-0 flex-1 flex-col', welcome && 'overflow-y-auto')}>
        {!welcome && <ChatHeader messages={messages} onNewChat={handleNewChat} />}
        <div className={welcome ? undefined : 'relative min-h-0 flex-1'}>
          <div ref={list} className={welcome ? undefined : 'h-full overflow-y-auto'} data-testid="chat-messages">
            {welcome ? (
              <div className="mx-auto max-w-3xl px-6">
                <WelcomeGreeting />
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
                {shown.length === 0 && !displayed.loading && !isLoading && <EmptyConversation onPrefill={prefill} />}
                <ChatErrorBoundary conversationId={displayed.id} onNewChat={handleNewChat}>
                  <MessageList messages={messages} start={rows.start} isLoading={isLoading} onOpenArtifact={openArtifact} onOpenCanvas={ui.openCanvas} thinking={thinking} thinkingSince={thinkingSince} lastMinHeight={lastMinHeight} />
                </ChatErrorBoundary>
              </div>
            )}
            {!welcome && !isAtBottom && (
              // no height of its own: it floats over the list's end, just above the composer
              <div className="pointer-events-none sticky bottom-4 flex h-0 justify-center">
                <button
                  type="button"
                  data-testid="chat-scroll-to-bottom"
                  aria-label={t('chat.scrollToBottom')}
                  title={t('chat.scrollToBottom')}
                  className="pointer-events-auto flex size-9 -translate-y-full items-center justify-center rounded-full border bg-background shadow-md hover:bg-muted"
                  onClick={() => scrollToBottom('smooth')}
                >
                  <ArrowDown />
                </button>
              </div>
            )}
          </div>
          {!welcome && shown.length > 0 && <ConversationOutline messages={messages} container={list} onJump={jump} />}
          {!welcome && <PlanCard plan={planState.plan} lifecycle={planState.lifecycle} identity={planState.identity} />}
        </div>
        <div className={cn('mx-auto flex w-full max-w-3xl shrink-0 flex-col gap-2 px-6', !welcome && 'pb-6')}>
          {approvalsBox}
          {composerBox}
        </div>
        {welcome && (
          <div className="mx-auto w-full max-w-3xl px-6">
            <WelcomeSuggestions onPrefill={prefill} />
          </div>
        )}
      </div>
    </div>
  )
}

/** The page, kept by a boundary: a conversation that fails to render leaves the way to another. */
export default function ChatPage() {
  const { currentConversationId } = useConversationSelection()
  const { handleNewChat } = useChatActions()
  usePendingMessage()
  return (
    <ChatErrorBoundary conversationId={currentConversationId} onNewChat={handleNewChat}>
      <ChatView />
    </ChatErrorBoundary>
  )
}
