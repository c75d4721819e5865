// The small bar under a message: copy, and retry and edit for the user's or revert for the agent's.
import { ArrowCounterClockwise, ArrowsClockwise, Check, Copy, PencilSimple } from '@phosphor-icons/react'
import { useState, type ReactNode } from 'react'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import type { ChatMessage } from './messages'

export function ActionButton({ label, onClick, disabled, children }: { label: string; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      className="rounded-md p-1 text-muted-foreground hover:bg-muted hover:text-foreground disabled:pointer-events-none disabled:opacity-40"
      onClick={onClick}
    >
      {children}
    </button>
  )
}

export function MessageActions({
  message,
  text,
  onEdit,
  onRevert,
  onStartEdit,
}: {
  message: ChatMessage
  /** the message's full text, copied and resent as it stands */
  text: string
  onEdit?: (messageId: string, text: string) => void
  onRevert?: (messageId: string) => void
  onStartEdit: () => void
}) {
  const { t } = useI18n()
  const [copied, setCopied] = useState(false)
  const isUser = message.role === 'user'
  const copy = () => {
    navigator.clipboard.writeText(text).then(
      () => {
        setCopied(true)
        setTimeout(() => setCopied(false), 2000)
      },
      (err: unknown) => console.error('Failed to copy message:', err),
    )
  }
  return (
    <div
      className={cn('mt-1 flex gap-0.5 opacity-0 transition-opacity group-focus-within/message:opacity-100 group-hover/message:opacity-100', copied && 'opacity-100', isUser ? 'justify-end' : 'justify-start')}
      data-slot="message-actions"
    >
      <ActionButton label={t('message.copy')} onClick={copy}>
        {copied ? <Check size={14} /> : <Copy size={14} />}
      </ActionButton>
      {isUser && (
        <>
          <ActionButton label={t('message.refreshTitle')} onClick={() => onEdit?.(message.id, text)}>
            <ArrowsClockwise size={14} />
          </ActionButton>
          <ActionButton label={t('message.editMessage')} onClick={onStartEdit}>
            <PencilSimple size={14} />
          </ActionButton>
        </>
      )}
      {!isUser && message.metadata?.snapshot_hash && onRevert && (
        <ActionButton label={t('message.revertTitle')} onClick={() => onRevert(message.id)}>
          <ArrowCounterClockwise size={14} />
        </ActionButton>
      )}
    </div>
  )
}
