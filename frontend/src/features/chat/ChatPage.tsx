// The chat page, kept small: the conversation as plain text, its approvals, and a composer that sends,
// stops, queues while an answer streams, edits and regenerates.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react'
import { useSearchParams } from 'react-router'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { useApprovalContext, useChatActions, useChatMessages, useChatStatus } from './chatContexts'
import { loadDraft, saveDraft } from './chatStorage'
import { useConversationContext } from './ConversationProvider'
import { isToolPart, toolPartInfo } from './legacyText'
import type { ChatMessage, MessagePart } from './messages'

function partText(part: MessagePart): string {
  if (part.type === 'text') return (part as { text: string }).text
  if (part.type === 'reasoning') return `(${String((part as { text?: unknown }).text ?? '')})`
  if (isToolPart(part)) {
    const info = toolPartInfo(part)
    return `[${info.toolName}: ${info.state}]`
  }
  return ''
}

function MessageRow({ message, isLastAssistant, loading }: { message: ChatMessage; isLastAssistant: boolean; loading: boolean }) {
  const { t } = useI18n()
  const { handleEditMessage, handleRegenerateResponse, handleRevertToSnapshot } = useChatActions()
  const [editing, setEditing] = useState<string | null>(null)
  const text = message.parts.map(partText).filter(Boolean).join('\n')
  const user = message.role === 'user'
  return (
    <div data-testid="chat-message" data-role={message.role} data-msg-id={message.id} className={user ? 'ml-auto max-w-[80%]' : 'max-w-full'}>
      <div className="mb-1 text-xs text-muted-foreground">{user ? t('page.you') : t('page.agent')}</div>
      {editing !== null ? (
        <div className="flex flex-col gap-2">
          <textarea
            data-testid="chat-edit-input"
            className="min-h-16 w-full rounded-md border border-border bg-background p-2 text-sm"
            value={editing}
            onChange={(e) => setEditing(e.target.value)}
          />
          <div className="flex gap-2">
            <Button
              size="sm"
              data-testid="chat-edit-send"
              onClick={() => {
                if (editing.trim()) handleEditMessage(message.id, editing.trim())
                setEditing(null)
              }}
            >
              {t('page.save')}
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setEditing(null)}>
              {t('page.cancel')}
            </Button>
          </div>
        </div>
      ) : (
        <div data-testid="chat-message-text" className={user ? 'whitespace-pre-wrap rounded-lg bg-muted px-3 py-2 text-sm' : 'whitespace-pre-wrap text-sm'}>
          {text}
        </div>
      )}
      {!loading && editing === null && (
        <div className="mt-1 flex gap-1">
          {user && (
            <>
              <Button size="xs" variant="ghost" data-testid="chat-edit" title={t('message.editMessage')} onClick={() => setEditing(text)}>
                {t('page.edit')}
              </Button>
              <Button size="xs" variant="ghost" data-testid="chat-revert" title={t('message.revertTitle')} onClick={() => handleRevertToSnapshot(message.id)}>
                {t('page.revert')}
              </Button>
            </>
          )}
          {isLastAssistant && (
            <Button size="xs" variant="ghost" data-testid="chat-regenerate" title={t('message.refreshTitle')} onClick={() => handleRegenerateResponse(message.id)}>
              {t('page.regenerate')}
            </Button>
          )}
        </div>
      )}
    </div>
  )
}

/** The approvals the agent waits for in this conversation (or in none). */
function Approvals({ conversationId }: { conversationId: string | null }) {
  const { pendingApprovals, approveTerminalCommand, rejectTerminalCommand, pendingPlanApprovals, approvePlan, rejectPlan } = useApprovalContext()
  const plans = pendingPlanApprovals.filter((p) => !p.conversation_id || p.conversation_id === conversationId)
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

export default function ChatPage() {
  const { t } = useI18n()
  const store = useConversationContext()
  const { messages } = useChatMessages()
  const { isLoading } = useChatStatus()
  const { sendMessage, stopGeneration } = useChatActions()
  const [params, setParams] = useSearchParams()
  const param = params.get('c')
  const { currentConversationId, selectConversation } = store
  const [draft, setDraft] = useState(() => loadDraft(currentConversationId))
  const bottom = useRef<HTMLDivElement>(null)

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
  useEffect(() => {
    setDraft(loadDraft(currentConversationId))
  }, [currentConversationId])
  useEffect(() => {
    bottom.current?.scrollIntoView?.({ block: 'end' })
  }, [messages])

  const shown = messages.filter((m) => m.metadata?.source !== 'hidden')
  const lastAssistant = shown.at(-1)?.role === 'assistant' ? shown.at(-1)!.id : null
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

  return (
    <div data-testid="chat-page" className="flex h-full min-h-0 flex-col">
      <div className="min-h-0 flex-1 overflow-y-auto" data-testid="chat-messages">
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
          {shown.length === 0 && store.isConversationHydrated && <div className="py-16 text-center text-muted-foreground">{t('page.empty')}</div>}
          {shown.map((m) => (
            <MessageRow key={m.id} message={m} isLastAssistant={m.id === lastAssistant} loading={isLoading} />
          ))}
          <div ref={bottom} />
        </div>
      </div>
      <div className="mx-auto flex w-full max-w-3xl flex-col gap-2 px-6 pb-6">
        <Approvals conversationId={currentConversationId} />
        <div className="flex items-end gap-2 rounded-xl border border-border bg-background p-2">
          <textarea
            data-testid="chat-input"
            className="max-h-48 min-h-10 flex-1 resize-none bg-transparent px-2 py-2 text-sm outline-none"
            placeholder={t('page.placeholder')}
            value={draft}
            rows={1}
            onChange={(e) => {
              setDraft(e.target.value)
              saveDraft(currentConversationId, e.target.value)
            }}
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
  )
}
