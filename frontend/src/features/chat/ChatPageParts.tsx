// The chat page's pieces: the address that names the conversation, dropped files, the new-chat key, the
// command approvals and the message list.
import { useEffect, useRef, useState, type DragEvent, type RefObject } from 'react'
import { useSearchParams } from 'react-router'
import { Button } from '@/components/ui/button'
import { isConversationId, MessageView, SkillLearnedCard, type ChatMessage } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { isPrimaryModifier } from '@/lib/platform'
import type { ComposerHandle } from './ChatComposer'
import { useApprovalContext, useChatActions, type TerminalApproval } from './chatContexts'
import { droppedEntries } from './composerLogic'
import { useConversationContext } from './ConversationProvider'
import { approvalsShownInRows } from './pageLogic'
import { ThinkingIndicator } from './ThinkingIndicator'

/** The command approvals no tool row of this conversation offers. */
export function CommandApprovals({ messages }: { messages: readonly ChatMessage[] }) {
  const { t } = useI18n()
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
            {t('approvals.reject')}
          </Button>
          <Button size="xs" data-testid="chat-approval-approve" disabled={a.status === 'deciding'} onClick={() => approveTerminalCommand(a.approval_id)}>
            {a.status === 'deciding' ? t('approvals.approving') : t('approvals.approve')}
          </Button>
        </div>
      ))}
    </div>
  )
}

/** Any page may leave a message here in the window's session for the chat page to send. */
export const PENDING_MESSAGE_KEY = 'dashboard_pending_message'

/** Once per mount: a message left in the session is taken and sent as a new chat's first message. */
export function usePendingMessage() {
  const { handleNewChat, sendMessage } = useChatActions()
  const taken = useRef(false)
  useEffect(() => {
    if (taken.current) return
    taken.current = true
    const text = sessionStorage.getItem(PENDING_MESSAGE_KEY)
    if (text === null) return
    sessionStorage.removeItem(PENDING_MESSAGE_KEY)
    if (!text.trim()) return
    handleNewChat()
    sendMessage(text)
  }, [handleNewChat, sendMessage])
}

/** The conversation an address's "c" names, when it has the shape of an id. */
const linkedConversation = (params: URLSearchParams) => {
  const c = params.get('c')
  return c !== null && isConversationId(c) ? c : null
}

/** The address names the conversation: opening one from the history or a link selects it, and a selection made elsewhere is written back. */
export function useConversationAddress() {
  const store = useConversationContext()
  const [params, setParams] = useSearchParams()
  const param = linkedConversation(params)
  const { currentConversationId, selectConversation } = store
  // the id this page last wrote into the address: the router takes it in a transition, which can land after
  // a later change of selection (a new chat), and is then no request to open that conversation again
  const written = useRef<string | null>(null)
  useEffect(() => {
    const current = store.currentConversationIdRef.current
    if (param && param === written.current) {
      written.current = null
      if (param !== current) setParams(current ? { c: current } : {}, { replace: true })
    } else if (param && param !== current) selectConversation(param)
    // a "c" that is no conversation id (a crafted link) leaves the address
    else if (!param && params.has('c')) setParams({}, { replace: true })
    // only when the address changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [param])
  useEffect(() => {
    if (currentConversationId && currentConversationId !== param) {
      written.current = currentConversationId
      setParams({ c: currentConversationId }, { replace: true })
    } else if (!currentConversationId && param && store.currentConversationIdRef.current !== param) setParams({}, { replace: true })
    // only when the selection changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentConversationId])
}

/** Dropped paths into the composer: images read through the shell, everything else as a file. */
async function addDroppedPaths(composer: ComposerHandle | null, paths: string[]) {
  const desktop = getDesktopAPI()
  const { images, files } = await droppedEntries(paths, desktop ? (p) => desktop.readFileBase64(p) : null)
  if (images.length) composer?.addImages(images)
  if (files.length) composer?.addFiles(files)
}

/** Files dragged in: from the file manager the shell hands over their paths; the page's own drag events count nested enters. */
export function useFileDrop(composer: RefObject<ComposerHandle | null>) {
  const [dragging, setDragging] = useState(false)
  const dragDepth = useRef(0)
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
  }, [composer])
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
  return { dragging, handlers: { onDragEnter, onDragLeave, onDragOver: (e: DragEvent) => e.preventDefault(), onDrop } }
}

/** Ctrl+J (Cmd+J on macOS) starts a new chat from a conversation. */
export function useNewChatKey(enabled: boolean, handleNewChat: () => void) {
  useEffect(() => {
    if (!enabled) return
    const onKey = (e: KeyboardEvent) => {
      if (e.code !== 'KeyJ' || !isPrimaryModifier(e)) return
      e.preventDefault()
      handleNewChat()
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [enabled, handleNewChat])
}

const NO_APPROVALS: TerminalApproval[] = []

/** The centred notice left where earlier messages were summarized. */
function CompactionPill({ message }: { message: ChatMessage }) {
  const { t } = useI18n()
  return (
    <div className="flex justify-center" data-testid="chat-compaction">
      <span className="rounded-full border bg-muted px-3 py-1 text-xs text-muted-foreground">{t('chat.compacted', { count: message.metadata?.compaction?.compacted_count ?? 0 })}</span>
    </div>
  )
}

export interface MessageListProps {
  messages: readonly ChatMessage[]
  start: number
  /** A reply is being generated (for the last message only). */
  isLoading: boolean
  onOpenArtifact: (url: string) => void
  onOpenCanvas: (canvas: Record<string, unknown>) => void
  /** Where the thinking indicator shows, and since when. */
  thinking: 'below' | 'inside' | null
  thinkingSince?: number
  /** The last assistant message's minimum height, once a reply was generated in this conversation. */
  lastMinHeight?: string
}

/** The rows of the conversation from `start` on; hidden messages leave no block. */
export function MessageList({ messages, start, isLoading, onOpenArtifact, onOpenCanvas, thinking, thinkingSince, lastMinHeight }: MessageListProps) {
  const { sendMessage, handleEditMessage, handleRevertToSnapshot } = useChatActions()
  const { pendingApprovals, approveTerminalCommand, rejectTerminalCommand, submitUserInput } = useApprovalContext()
  const approvals = pendingApprovals.length > 0 ? pendingApprovals : NO_APPROVALS
  const lastIndex = messages.length - 1
  const view = (m: ChatMessage, last: boolean) => {
    const source = m.metadata?.source
    if (source === 'skill_learned' && m.metadata?.skill_learned) return <SkillLearnedCard data={m.metadata.skill_learned} />
    if (source === 'compaction') return <CompactionPill message={m} />
    return (
      <MessageView
        message={m}
        isLastAssistant={last && m.role === 'assistant'}
        isLoading={isLoading && last && m.role === 'assistant'}
        onEdit={handleEditMessage}
        onRevert={handleRevertToSnapshot}
        onChoiceClick={(choice) => sendMessage(choice)}
        onApproveTerminal={approveTerminalCommand}
        onRejectTerminal={rejectTerminalCommand}
        onSubmitUserInput={(toolCallId, answer) => {
          // the answer also goes as a hidden message; nothing goes when the socket is down
          const sent = submitUserInput(toolCallId, answer)
          if (sent) sendMessage(answer, { hidden: true })
          return sent
        }}
        onOpenArtifact={onOpenArtifact}
        onOpenCanvas={onOpenCanvas}
        pendingApprovals={approvals}
      />
    )
  }
  return (
    <>
      {messages.map((m, i) => {
        if (i < start || m.metadata?.source === 'hidden') return null
        const last = i === lastIndex
        return (
          <div
            key={m.id || `msg_${i}`}
            data-msg-index={i}
            data-testid="chat-message"
            data-role={m.role}
            data-msg-id={m.id}
            style={last && m.role === 'assistant' && lastMinHeight ? { minHeight: lastMinHeight } : undefined}
          >
            {view(m, last)}
            {last && thinking === 'inside' && <ThinkingIndicator since={thinkingSince} />}
          </div>
        )
      })}
      {thinking === 'below' && <ThinkingIndicator since={thinkingSince} />}
    </>
  )
}

/** The start of the current thinking spell: set when the indicator first shows, forgotten when it hides. */
export function useThinkingSince(visible: boolean): number | undefined {
  const [since, setSince] = useState<number | undefined>(undefined)
  if (visible && since === undefined) setSince(Date.now())
  if (!visible && since !== undefined) setSince(undefined)
  return since
}

/** Extra space under the last user message: the composer's area and the gaps around it. */
const CHAT_OFFSET_EXTRA = 24 + 160 + 8

/**
 * The last exchange stays in view: `--chat-offset` follows the last user message's height, and once a reply
 * was generated since the conversation was opened, the last assistant message fills the rest of the view.
 */
export function useLastExchange(list: RefObject<HTMLDivElement | null>, count: number, conversationId: string | null, isLoading: boolean): string | undefined {
  const [replied, setReplied] = useState<{ id: string | null; on: boolean }>({ id: conversationId, on: false })
  const [viewHeight, setViewHeight] = useState(0)
  if (replied.id !== conversationId) setReplied({ id: conversationId, on: false })
  else if (isLoading && !replied.on) setReplied({ id: conversationId, on: true })
  useEffect(() => {
    const el = list.current
    if (!el) return
    const users = el.querySelectorAll<HTMLElement>('[data-testid="chat-message"][data-role="user"]')
    const last = users[users.length - 1]
    if (last) el.style.setProperty('--chat-offset', `${last.offsetHeight + CHAT_OFFSET_EXTRA}px`)
    else el.style.removeProperty('--chat-offset')
    setViewHeight(el.clientHeight)
  }, [list, count])
  return replied.on && replied.id === conversationId && viewHeight > 0 ? `calc(${viewHeight}px - var(--chat-offset, 16rem))` : undefined
}

/**
 * The conversation shown: the store's, or until the store reports one, the one the address named when the
 * page mounted (a direct link never flashes the welcome screen). It counts as loading until its messages
 * are in.
 */
export function useDisplayedConversation(messageCount: number): { id: string | null; loading: boolean } {
  const store = useConversationContext()
  const [params] = useSearchParams()
  const [linked, setLinked] = useState(() => linkedConversation(params))
  if (store.currentConversationId && linked !== null) setLinked(null)
  const id = store.currentConversationId ?? linked
  const conv = store.currentConversation
  const hasMessages = (conv?.messages?.length ?? 0) > 0 || (conv?.messageCount ?? 0) > 0
  const loading = id !== null && (!store.currentConversationId || !store.isConversationHydrated || (hasMessages && messageCount === 0))
  return { id, loading }
}
