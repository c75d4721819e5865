// Small pieces of the contexts manager: status badge and label, the card, the empty states, a source row.
import {
  ArrowsClockwise,
  Books,
  CheckCircle,
  CircleNotch,
  FileText,
  Lightning,
  Plus,
  Trash,
  WarningCircle,
} from '@phosphor-icons/react'
import { m } from 'motion/react'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { useI18n, type TextKey } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import type { Context, ContextSource } from './api'

/** "1 source", "0 sources": the text of one or of many. */
const counted = (t: (key: TextKey, params?: { count: number }) => string, n: number, one: TextKey, many: TextKey) =>
  t(n === 1 ? one : many, { count: n })

const badgeLook: Record<string, { icon: React.ReactNode; label: TextKey; className: string }> = {
  pending: { icon: <CircleNotch className="animate-spin" />, label: 'contexts.status.pending', className: 'bg-warning/15 text-warning' },
  ready: { icon: <CheckCircle />, label: 'contexts.status.ready', className: 'bg-success/15 text-success' },
  failed: { icon: <WarningCircle />, label: 'contexts.status.failed', className: 'bg-destructive/15 text-destructive' },
}

export function ContextStatusBadge({ status }: { status: string }) {
  const { t } = useI18n()
  const look = badgeLook[status]
  return (
    <Badge variant="outline" data-status={status} className={cn('border-transparent', look?.className ?? 'bg-muted text-muted-foreground')}>
      {look?.icon}
      {look ? t(look.label) : status}
    </Badge>
  )
}

export function SourceStatusLabel({ status }: { status: string }) {
  const { t } = useI18n()
  if (status === 'pending')
    return (
      <span className="inline-flex items-center gap-1 text-warning">
        <CircleNotch className="size-3 animate-spin" />
        {t('contexts.status.pending')}
      </span>
    )
  if (status === 'failed')
    return (
      <span className="inline-flex items-center gap-1 text-destructive">
        <WarningCircle className="size-3" />
        {t('contexts.status.failed')}
      </span>
    )
  return (
    <span className="inline-flex items-center gap-1 text-success">
      <CheckCircle className="size-3" />
      {t('contexts.status.ready')}
    </span>
  )
}

export interface ContextCardProps {
  ctx: Context
  onOpen: () => void
  onDelete: () => void
  attached?: boolean
  onToggleAttach?: () => void
  attachLabel: string
  attachedLabel: string
}

export function ContextCard({ ctx, onOpen, onDelete, attached = false, onToggleAttach, attachLabel, attachedLabel }: ContextCardProps) {
  const { t } = useI18n()
  return (
    <m.div
      layout
      initial={{ opacity: 0, y: 8 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.2 }}
      data-testid="context-card"
      data-context-id={ctx.id}
      role="button"
      tabIndex={0}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) onOpen()
      }}
      className="group flex cursor-pointer flex-col gap-2 rounded-xl border border-border bg-card p-4 text-left transition-colors hover:border-primary/40"
    >
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-sm font-medium">{ctx.name || t('contexts.untitled')}</span>
        <Button
          variant="ghost"
          size="icon-xs"
          aria-label={t('contexts.deleteContext')}
          className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
          onClick={(e) => {
            e.stopPropagation()
            onDelete()
          }}
        >
          <Trash />
        </Button>
      </div>
      <p className="line-clamp-2 min-h-[2lh] text-xs text-muted-foreground">{ctx.description || t('contexts.noDescription')}</p>
      {onToggleAttach && (
        <Button
          size="xs"
          variant={attached ? 'secondary' : 'outline'}
          className="self-start"
          data-testid="context-attach"
          aria-pressed={attached}
          onClick={(e) => {
            e.stopPropagation()
            onToggleAttach()
          }}
        >
          {attached && <CheckCircle weight="fill" className="text-success" />}
          {attached ? attachedLabel : attachLabel}
        </Button>
      )}
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        <span className="flex-1" data-testid="context-counts">
          {counted(t, ctx.source_count, 'contexts.sourcesOne', 'contexts.sourcesMany')} ·{' '}
          {counted(t, ctx.chunk_count, 'contexts.chunksOne', 'contexts.chunksMany')}
        </span>
        <ContextStatusBadge status={ctx.status} />
      </div>
    </m.div>
  )
}

export function ContextsEmptyState({ onCreate }: { onCreate: () => void }) {
  const { t } = useI18n()
  return (
    <m.div initial={{ opacity: 0, y: 8 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.3 }}>
      <EmptyState
        icon={<Books />}
        title={t('contexts.noContexts')}
        description={t('contexts.noContextsDescription')}
        action={
          <Button size="sm" onClick={onCreate}>
            <Plus />
            {t('contexts.newContext')}
          </Button>
        }
      />
    </m.div>
  )
}

export function SourcesEmptyState({ onAddDocuments }: { onAddDocuments: () => void }) {
  const { t } = useI18n()
  return (
    <div className="flex flex-col items-center gap-2 py-10 text-center">
      <FileText className="size-10 text-muted-foreground/40" />
      <p className="text-sm font-medium">{t('contexts.noSources')}</p>
      <p className="max-w-sm text-xs text-muted-foreground">{t('contexts.noSourcesDescription')}</p>
      <Button size="sm" variant="outline" onClick={onAddDocuments}>
        <FileText />
        {t('contexts.addDocument')}
      </Button>
    </div>
  )
}

export interface ContextSourceRowProps {
  source: ContextSource
  onRemove: () => void
  onReprocess: () => void
  isReprocessing: boolean
}

export function ContextSourceRow({ source, onRemove, onReprocess, isReprocessing }: ContextSourceRowProps) {
  const { t, locale } = useI18n()
  const action = source.source_type === 'action'
  const canReprocess = source.status === 'failed' || source.status === 'ready'
  return (
    <m.div
      layout
      initial={{ opacity: 0, y: 4 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -4 }}
      transition={{ duration: 0.15 }}
      data-testid="context-source"
      data-status={source.status}
      className="group flex items-center gap-3 rounded-lg border border-border px-3 py-2"
    >
      <div
        className={cn(
          'flex size-9 shrink-0 items-center justify-center rounded-md',
          action ? 'bg-warning/15 text-warning' : 'bg-info/15 text-info',
        )}
      >
        {action ? <Lightning /> : <FileText />}
      </div>
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm">{source.display_name || source.source_ref}</p>
        <p className="flex min-w-0 items-center gap-1 text-xs text-muted-foreground">
          <SourceStatusLabel status={source.status} />
          {source.status === 'ready' && (
            <span>
              {' · '}
              {counted(t, source.chunk_count, 'contexts.chunksOne', 'contexts.chunksMany')}
              {source.char_count > 0 && ` · ${t('contexts.chars', { count: source.char_count.toLocaleString(locale) })}`}
            </span>
          )}
          {source.status === 'failed' && source.error && (
            <span className="truncate text-destructive"> · {source.error}</span>
          )}
        </p>
      </div>
      <div className="flex items-center gap-1 opacity-0 group-hover:opacity-100 focus-within:opacity-100">
        {canReprocess && (
          <Button variant="ghost" size="icon-xs" title={t('contexts.reprocess')} aria-label={t('contexts.reprocess')} disabled={isReprocessing} onClick={onReprocess}>
            <ArrowsClockwise className={cn(isReprocessing && 'animate-spin')} />
          </Button>
        )}
        <Button variant="ghost" size="icon-xs" title={t('contexts.remove')} aria-label={t('contexts.remove')} className="hover:text-destructive" onClick={onRemove}>
          <Trash />
        </Button>
      </div>
    </m.div>
  )
}
