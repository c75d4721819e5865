// One running chat filling the cards window: its header (the drag region) and its messages as they arrive.
import { useQueryClient } from '@tanstack/react-query'
import { ArrowDownLeft, CircleNotch, X } from '@phosphor-icons/react'
import { useEffect, useMemo, useRef } from 'react'
import { toChatMessages, useConversation } from '@/features/chat'
import { MessageView, type ChatMessage } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { appEvents, subscribe } from '@/lib/appEvents'
import { showMainWindow } from '@/lib/desktop'
import { NavigationContext, type Navigation } from '@/lib/navigation'
import { phaseText, type RunningEntry } from './cards'

export interface ChatCardProps {
  conversationId: string
  entry: RunningEntry
  onCollapse: () => void
  onOpen: () => void
  onDismiss: () => void
  onStop: () => void
}

const noEdit = () => {}

/** A link to a page of the interface in an answer opens it in the main window. */
const mainWindowPages: Navigation = {
  pathname: '/',
  navigate: (to) => {
    void appEvents.emitOpenPage(to).then(() => showMainWindow())
  },
}

function readMessages(data: unknown): ChatMessage[] {
  const raw = (data as { messages?: unknown } | undefined)?.messages
  if (!Array.isArray(raw)) return []
  try {
    return toChatMessages(raw).filter((m) => m.role !== 'system')
  } catch {
    return []
  }
}

function Status({ running }: { running: boolean }) {
  return running ? <CircleNotch className="size-4 shrink-0 animate-spin text-primary" /> : <span className="size-2 shrink-0 rounded-full bg-muted-foreground/50" />
}

export default function ChatCard({ conversationId, entry, onCollapse, onOpen, onDismiss, onStop }: ChatCardProps) {
  const { t } = useI18n()
  const detail = useConversation(conversationId)
  const client = useQueryClient()
  const messages = useMemo(() => readMessages(detail.data), [detail.data])
  const bodyRef = useRef<HTMLDivElement>(null)
  const detailTitle = (detail.data as { title?: unknown } | undefined)?.title

  useEffect(
    () =>
      subscribe(
        appEvents.onConversationsUpdated((id) => {
          if (!id || id === conversationId) void client.invalidateQueries({ queryKey: ['workspace'], predicate: (q) => q.queryKey.includes(conversationId) })
        }),
      ),
    [client, conversationId],
  )

  useEffect(() => {
    const el = bodyRef.current
    if (el) el.scrollTop = el.scrollHeight
  }, [messages])

  const last = messages[messages.length - 1]
  const phase = phaseText(entry, t)
  return (
    <div className="flex h-full flex-col" data-testid="chat-card">
      <div data-wyk-drag-region className="flex shrink-0 items-center gap-2 border-b px-3 py-2">
        <Status running={entry.running} />
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium">{entry.title || (typeof detailTitle === 'string' && detailTitle) || t('chatCards.chat')}</div>
          <div className="text-[10px] uppercase tracking-wider text-muted-foreground">{phase}</div>
        </div>
        {entry.running && (
          <button type="button" className="rounded-md px-2 py-1 text-xs hover:bg-muted" onClick={onStop}>
            {t('chatCards.stop')}
          </button>
        )}
        <button type="button" className="rounded-md px-2 py-1 text-xs hover:bg-muted" onClick={onOpen}>
          {t('chatCards.openInApp')}
        </button>
        <button type="button" title={t('chatCards.collapse')} aria-label={t('chatCards.collapse')} className="rounded-md p-1 hover:bg-muted" onClick={onCollapse}>
          <ArrowDownLeft className="size-3.5" />
        </button>
        <button type="button" title={t('chatCards.closeCard')} aria-label={t('chatCards.closeCard')} className="rounded-md p-1 hover:bg-muted" onClick={onDismiss}>
          <X className="size-3.5" />
        </button>
      </div>
      <div ref={bodyRef} className="min-h-0 flex-1 overflow-y-auto px-3 py-2">
        {detail.isLoading && detail.data === undefined ? (
          <div className="text-sm text-muted-foreground">{t('chatCards.loading')}</div>
        ) : messages.length === 0 ? (
          <div className="flex items-center gap-2 text-sm text-muted-foreground">
            {entry.running ? (
              <>
                <Status running /> {t('chatCards.waiting')}
              </>
            ) : (
              t('chatCards.empty')
            )}
          </div>
        ) : (
          <NavigationContext.Provider value={mainWindowPages}>
            {messages.map((m) => (
              <MessageView
                key={m.id}
                message={m}
                isLastAssistant={m === last && m.role === 'assistant'}
                isLoading={m === last && m.role === 'assistant' && entry.running}
                onEdit={noEdit}
              />
            ))}
          </NavigationContext.Provider>
        )}
      </div>
    </div>
  )
}
