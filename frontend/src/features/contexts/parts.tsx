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
import { cn } from '@/lib/utils'
import type { Context, ContextSource } from './api'

/** "1 source", "0 sources". */
export const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`

const badgeLook: Record<string, { icon: React.ReactNode; label: string; className: string }> = {
  pending: { icon: <CircleNotch className="animate-spin" />, label: 'Processing', className: 'bg-warning/15 text-warning' },
  ready: { icon: <CheckCircle />, label: 'Ready', className: 'bg-success/15 text-success' },
  failed: { icon: <WarningCircle />, label: 'Failed', className: 'bg-destructive/15 text-destructive' },
}

export function ContextStatusBadge({ status }: { status: string }) {
  const look = badgeLook[status] ?? { icon: null, label: status, className: 'bg-muted text-muted-foreground' }
  return (
    <Badge variant="outline" data-status={status} className={cn('border-transparent', look.className)}>
      {look.icon}
      {look.label}
    </Badge>
  )
}

export function SourceStatusLabel({ status }: { status: string }) {
  if (status === 'pending')
    return (
      <span className="inline-flex items-center gap-1 text-warning">
        <CircleNotch className="size-3 animate-spin" />
        Processing
      </span>
    )
  if (status === 'failed')
    return (
      <span className="inline-flex items-center gap-1 text-destructive">
        <WarningCircle className="size-3" />
        Failed
      </span>
    )
  return (
    <span className="inline-flex items-center gap-1 text-success">
      <CheckCircle className="size-3" />
      Ready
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
        <span className="min-w-0 flex-1 truncate text-sm font-medium">{ctx.name || 'Untitled'}</span>
        <Button
          variant="ghost"
          size="icon-xs"
          aria-label="Delete context"
          className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
          onClick={(e) => {
            e.stopPropagation()
            onDelete()
          }}
        >
          <Trash />
        </Button>
      </div>
      <p className="line-clamp-2 min-h-[2lh] text-xs text-muted-foreground">{ctx.description || 'No description'}</p>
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
          {counted(ctx.source_count, 'source')} · {counted(ctx.chunk_count, 'chunk')}
        </span>
        <ContextStatusBadge status={ctx.status} />
      </div>
    </m.div>
  )
}

export function ContextsEmptyState({ onCreate }: { onCreate: () => void }) {
  return (
    <m.div initial={{ opacity: 0, y: 8 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.3 }}>
      <EmptyState
        icon={<Books />}
        title="No contexts yet"
        description="Create a context to bundle documents and saved actions, then attach it to any chat."
        action={
          <Button size="sm" onClick={onCreate}>
            <Plus />
            New context
          </Button>
        }
      />
    </m.div>
  )
}

export function SourcesEmptyState({ onAddDocuments }: { onAddDocuments: () => void }) {
  return (
    <div className="flex flex-col items-center gap-2 py-10 text-center">
      <FileText className="size-10 text-muted-foreground/40" />
      <p className="text-sm font-medium">No sources yet</p>
      <p className="max-w-sm text-xs text-muted-foreground">
        Add documents (PDF, DOCX, MD, …) or saved actions. They'll be chunked and embedded so the LLM can pull from them on demand.
      </p>
      <Button size="sm" variant="outline" onClick={onAddDocuments}>
        <FileText />
        Add document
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
              {counted(source.chunk_count, 'chunk')}
              {source.char_count > 0 && ` · ${source.char_count.toLocaleString()} chars`}
            </span>
          )}
          {source.status === 'failed' && source.error && (
            <span className="truncate text-destructive"> · {source.error}</span>
          )}
        </p>
      </div>
      <div className="flex items-center gap-1 opacity-0 group-hover:opacity-100 focus-within:opacity-100">
        {canReprocess && (
          <Button variant="ghost" size="icon-xs" title="Reprocess" aria-label="Reprocess" disabled={isReprocessing} onClick={onReprocess}>
            <ArrowsClockwise className={cn(isReprocessing && 'animate-spin')} />
          </Button>
        )}
        <Button variant="ghost" size="icon-xs" title="Remove" aria-label="Remove" className="hover:text-destructive" onClick={onRemove}>
          <Trash />
        </Button>
      </div>
    </m.div>
  )
}
