// The output of background task runs as it streams: one card per task, newest last, in the window's
// bottom-right corner; a finished card keeps its result until dismissed.
import { X } from '@phosphor-icons/react'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import type { TaskStream } from './taskStreams'

export const SHOWN_TEXT_MAX = 600

/** The last `SHOWN_TEXT_MAX` characters of a stream's text, behind "…" when longer. */
export function shownText(text: string): string {
  return text.length > SHOWN_TEXT_MAX ? `…${text.slice(-SHOWN_TEXT_MAX)}` : text
}

export function TaskStreamsView({
  streams,
  onDismiss,
  onOpenConversation,
}: {
  streams: ReadonlyMap<string, TaskStream>
  onDismiss: (taskId: string) => void
  onOpenConversation: (conversationId: string) => void
}) {
  const { t } = useI18n()
  if (streams.size === 0) return null
  return (
    <section
      aria-label={t('taskStreams.region')}
      data-testid="task-streams"
      className="fixed right-4 bottom-4 z-40 flex max-h-[60vh] w-80 flex-col gap-2 overflow-y-auto"
    >
      {[...streams.values()].map((s) => {
        const failed = s.status === 'error' || (s.status === 'done' && s.success === false)
        const label = s.status === 'streaming' ? t('taskStreams.running') : failed ? t('taskStreams.failed') : t('taskStreams.done')
        const body = s.status === 'error' ? s.error || t('taskStreams.unknownError') : s.status === 'done' ? (s.resultPreview || s.fullText) : s.fullText
        return (
          <article
            key={s.taskId}
            data-testid="task-stream"
            data-status={s.status}
            className="rounded-lg border bg-background/95 p-3 text-sm shadow-md"
          >
            <header className="flex items-center gap-2">
              <span className="min-w-0 flex-1 truncate font-medium">{s.title || t('taskStreams.untitled')}</span>
              <span role="status" className={cn('text-xs text-muted-foreground', failed && 'text-destructive')}>
                {label}
              </span>
              <Button
                variant="ghost"
                size="sm"
                className="h-6 w-6 p-0"
                aria-label={t('taskStreams.dismiss')}
                title={t('taskStreams.dismiss')}
                onClick={() => onDismiss(s.taskId)}
              >
                <X />
              </Button>
            </header>
            {body && (
              <p data-testid="task-stream-text" className={cn('mt-2 max-h-40 overflow-y-auto whitespace-pre-wrap break-words', failed && 'text-destructive')}>
                {shownText(body)}
              </p>
            )}
            {s.status === 'done' && s.conversationId && (
              <Button variant="link" size="sm" className="mt-1 h-auto p-0" onClick={() => onOpenConversation(s.conversationId!)}>
                {t('taskStreams.openConversation')}
              </Button>
            )}
          </article>
        )
      })}
    </section>
  )
}
