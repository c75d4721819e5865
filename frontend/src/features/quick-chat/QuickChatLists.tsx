// The list under the empty input: recent chats and starters; the row parts the result list shares.
import { ArrowRight, ChatCircle, Plus } from '@phosphor-icons/react'
import type { ReactNode } from 'react'
import { shownConversationTitle } from '@/features/chat'
import { useI18n } from '@/i18n/i18n'
import { timeAgo, type SuggestionRow } from './bar'

export function Heading({ children }: { children: ReactNode }) {
  return <div className="px-4 pb-1 pt-2 text-[10px] font-semibold uppercase tracking-wider text-muted-foreground">{children}</div>
}

export function Row({
  active,
  onHover,
  onClick,
  icon,
  children,
  trailing,
  testId,
}: {
  active: boolean
  onHover: () => void
  onClick: () => void
  icon: ReactNode
  children: ReactNode
  trailing?: ReactNode
  testId?: string
}) {
  return (
    <button
      type="button"
      data-testid={testId}
      data-active={active || undefined}
      className={`mx-2 flex w-[calc(100%-1rem)] items-center gap-2.5 rounded-lg px-2 py-1.5 text-left text-sm ${active ? 'bg-muted' : ''}`}
      onMouseMove={onHover}
      onClick={onClick}
    >
      <span className="shrink-0 text-muted-foreground">{icon}</span>
      <span className="min-w-0 flex-1 truncate">{children}</span>
      {trailing && <span className="shrink-0 text-xs text-muted-foreground">{trailing}</span>}
    </button>
  )
}

export function QuickChatSuggestions({
  rows,
  highlight,
  onHighlight,
  onActivate,
}: {
  rows: SuggestionRow[]
  highlight: number
  onHighlight: (i: number) => void
  onActivate: (row: SuggestionRow) => void
}) {
  const { t } = useI18n()
  const recent = rows.filter((r) => r.kind === 'recent')
  const starters = rows.filter((r) => r.kind === 'starter')
  const row = (r: SuggestionRow, i: number) => (
    <Row
      key={r.kind === 'recent' ? r.conversation.id : r.starter.id}
      testId="quick-chat-suggestion"
      active={highlight === i}
      onHover={() => onHighlight(i)}
      onClick={() => onActivate(r)}
      icon={
        r.kind === 'recent' ? (
          <ChatCircle className="size-4" />
        ) : r.starter.id === 'new-chat' ? (
          <Plus className="size-4" />
        ) : (
          <ArrowRight className="size-4" />
        )
      }
      trailing={r.kind === 'recent' ? timeAgo(r.conversation.updatedAt, t) : undefined}
    >
      {r.kind === 'recent' ? (r.conversation.title ? shownConversationTitle(r.conversation.title, t) : t('quickChat.untitledChat')) : t(r.starter.label)}
    </Row>
  )
  return (
    <div className="pb-2">
      {recent.length > 0 && <Heading>{t('quickChat.recent')}</Heading>}
      {recent.map((r, i) => row(r, i))}
      {starters.length > 0 && <Heading>{t('quickChat.try')}</Heading>}
      {starters.map((r, i) => row(r, recent.length + i))}
    </div>
  )
}
