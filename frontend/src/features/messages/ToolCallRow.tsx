// One compact row per tool call (icon, label, summary, status, duration, details) and the group row.
import {
  ArrowsClockwise,
  Bell,
  BookOpen,
  Brain,
  Camera,
  CaretDown,
  ChatCircle,
  Check,
  CheckCircle,
  Clock,
  Compass,
  Database,
  Download,
  Eye,
  File,
  FilePdf,
  Folder,
  Gear,
  Globe,
  Image,
  Lightning,
  Link,
  ListBullets,
  MagnifyingGlass,
  MusicNote,
  PaintBrush,
  PencilSimple,
  PresentationChart,
  Question,
  Rocket,
  SpeakerHigh,
  Table,
  Terminal,
  Trash,
  Upload,
  User,
  Wrench,
  X,
  XCircle,
  type Icon,
} from '@phosphor-icons/react'
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react'
import { Spinner } from '@/components/ui/spinner'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import type { ToolResult } from './shownParts'
import { isFailedOutput, stripToolPrefix } from './textMarkers'
import { formatToolDuration, toolDisplay, toolSummary, type ToolIconName } from './toolDisplay'
import { ToolArgsView, ToolResultView } from './ToolViews'

export const TOOL_ICONS: Record<ToolIconName, Icon> = {
  Terminal,
  File,
  Image,
  PencilSimple,
  Folder,
  MagnifyingGlass,
  Lightning,
  Globe,
  Compass,
  Camera,
  SpeakerHigh,
  Eye,
  Bell,
  PaintBrush,
  MusicNote,
  Brain,
  Clock,
  ListBullets,
  Trash,
  User,
  ArrowsClockwise,
  ChatCircle,
  Database,
  Gear,
  Rocket,
  Link,
  Table,
  Question,
  BookOpen,
  Upload,
  Download,
  FilePdf,
  PresentationChart,
  Wrench,
}

export interface ToolCall {
  name: string
  args: Record<string, unknown>
  pendingApprovalId?: string
}

export function ToolIcon({ icon: IconC, hasDetails, open }: { icon: Icon; hasDetails: boolean; open?: boolean }) {
  return (
    <span className="group/icon relative inline-flex size-4 shrink-0 items-center justify-center" data-slot="tool-icon">
      <IconC
        size={16}
        weight="duotone"
        className={cn(
          'transition-all duration-150',
          hasDetails && (open ? 'scale-80 opacity-0' : 'group-hover/header:scale-80 group-hover/header:opacity-0 group-focus-visible/header:scale-80 group-focus-visible/header:opacity-0'),
        )}
      />
      {hasDetails && (
        <CaretDown
          size={12}
          className={cn(
            'absolute transition-all duration-150',
            open ? 'rotate-0 opacity-100' : '-rotate-90 scale-80 opacity-0 group-hover/header:scale-100 group-hover/header:opacity-100 group-focus-visible/header:scale-100 group-focus-visible/header:opacity-100',
          )}
        />
      )}
    </span>
  )
}

export function ToolStatusIcon({ running, isError, settled, pop }: { running: boolean; isError: boolean; settled: boolean; pop: boolean }) {
  if (running) return <Spinner size="xs" className="text-muted-foreground" />
  if (isError) return <XCircle data-status="error" size={14} weight="fill" className={cn('text-destructive', pop && 'check-pop')} />
  if (settled) return <CheckCircle data-status="done" size={14} weight="fill" className={cn('text-muted-foreground', pop && 'check-pop')} />
  return null
}

/** Content created the first time it opens and kept from then on. */
export function LazyCollapse({ open, className, children }: { open: boolean; className?: string; children: ReactNode }) {
  const [mounted, setMounted] = useState(open)
  if (open && !mounted) setMounted(true)
  if (!mounted) return null
  return (
    <div className={cn('grid transition-all duration-200 ease-out', open ? 'grid-rows-[1fr] opacity-100' : 'grid-rows-[0fr] opacity-0', className)} aria-hidden={!open}>
      <div className="min-h-0 overflow-hidden">{children}</div>
    </div>
  )
}

function Connector() {
  return <span aria-hidden className="absolute top-6 bottom-0 left-[9px] w-px bg-border" data-slot="connector" />
}

export interface ToolCallRowProps {
  tool: ToolCall
  result?: ToolResult
  isPending?: boolean
  isProgress?: boolean
  isLast?: boolean
  defaultOpen?: boolean
  /** False when the answer was not sent: the buttons stay usable. */
  onApprove?: () => boolean
  onReject?: () => boolean
  onOpenArtifact?: (url: string) => void
  messageId?: string
  children?: ReactNode
}

export function ToolCallRow({ tool, result, isPending = false, isProgress = false, isLast = true, defaultOpen = false, onApprove, onReject, onOpenArtifact, messageId, children }: ToolCallRowProps) {
  const { t, locale } = useI18n()
  const name = stripToolPrefix(tool.name)
  const display = toolDisplay(name, t)
  const awaitingApproval = !!tool.pendingApprovalId && (isPending || !!onApprove)
  const hasArgs = Object.keys(tool.args).length > 0
  const isError = !!result && isFailedOutput(result.output)
  const hasDetails = !isProgress && (hasArgs || !!result || children !== undefined)
  const running = (isPending || isProgress) && !awaitingApproval
  const summary = toolSummary(name, tool.args, t)

  const [open, setOpen] = useState(defaultOpen)
  const [prevDefault, setPrevDefault] = useState(defaultOpen)
  if (defaultOpen !== prevDefault) {
    setPrevDefault(defaultOpen)
    if (defaultOpen) setOpen(true)
  }

  // Duration: measured only across a running → not running change seen by this row.
  const startedAt = useRef<number | null>(null)
  const [elapsed, setElapsed] = useState<number | null>(null)
  const wasRunning = useRef(running)
  useEffect(() => {
    if (running && !wasRunning.current) startedAt.current = performance.now()
    if (running && startedAt.current === null) startedAt.current = performance.now()
    if (!running && wasRunning.current && startedAt.current !== null) setElapsed(performance.now() - startedAt.current)
    wasRunning.current = running
  }, [running])

  const [decision, setDecision] = useState<'approve' | 'reject' | null>(null)
  // only the first choice that was sent counts, and the click goes no further than its button
  const decide = (e: MouseEvent, choice: 'approve' | 'reject', send: () => boolean) => {
    e.stopPropagation()
    if (decision) return
    setDecision(choice)
    if (!send()) setDecision(null)
  }
  const Icon = TOOL_ICONS[display.icon]
  const showOpen = open && hasDetails

  return (
    <div className="relative" data-slot="tool-call-row" data-tool={name} data-state={running ? 'running' : awaitingApproval ? 'approval' : isError ? 'error' : result ? 'done' : 'pending'}>
      {!isLast && <Connector />}
      <button
        type="button"
        className={cn(
          'group/header flex w-full min-w-0 items-center gap-2 rounded-md px-0.5 py-1 text-left text-sm',
          running ? 'text-foreground' : 'text-muted-foreground',
          hasDetails ? 'cursor-pointer hover:bg-muted/60' : 'cursor-default',
        )}
        data-open={showOpen ? '' : undefined}
        aria-expanded={hasDetails ? showOpen : undefined}
        onClick={() => hasDetails && setOpen((o) => !o)}
      >
        <ToolIcon icon={Icon} hasDetails={hasDetails} open={showOpen} />
        <span className={cn('shrink-0 font-medium', running && 'tool-shimmer')}>{display.label}</span>
        {awaitingApproval && (
          <span className="inline-flex shrink-0 items-center gap-1 rounded-full bg-primary/15 px-1.5 text-[11px] text-primary" data-slot="approval-badge">
            <span className="size-1.5 animate-pulse rounded-full bg-primary" />
            {t('cards.approvalBadge')}
          </span>
        )}
        {summary !== undefined && <span className="min-w-0 truncate font-mono text-xs text-muted-foreground">{summary}</span>}
        <span className="ml-auto flex shrink-0 items-center gap-1.5">
          <ToolStatusIcon running={running} isError={isError} settled={!!result} pop={elapsed !== null} />
          {result && elapsed !== null && (
            <span className="text-[11px] text-muted-foreground tabular-nums" data-slot="tool-duration">
              {formatToolDuration(elapsed, locale)}
            </span>
          )}
        </span>
      </button>
      {awaitingApproval && onApprove && onReject && (
        <div className="ml-[9px] flex gap-2 border-l pt-1 pb-1 pl-4">
          <button
            type="button"
            disabled={decision !== null}
            onClick={(e) => decide(e, 'approve', onApprove)}
            className="inline-flex items-center gap-1 rounded-md bg-primary/15 px-2 py-1 text-xs text-primary hover:bg-primary/25 disabled:opacity-60"
          >
            <Check size={12} />
            {decision === 'approve' ? t('cards.approving') : t('cards.approve')}
          </button>
          <button
            type="button"
            disabled={decision !== null}
            onClick={(e) => decide(e, 'reject', onReject)}
            className="inline-flex items-center gap-1 rounded-md bg-destructive/10 px-2 py-1 text-xs text-destructive hover:bg-destructive/20 disabled:opacity-60"
          >
            <X size={12} />
            {decision === 'reject' ? t('cards.rejecting') : t('cards.reject')}
          </button>
        </div>
      )}
      {hasDetails && (
        <LazyCollapse open={showOpen} className="ml-[9px] border-l pl-4">
          <div className="stack-2 py-1.5">
            {children !== undefined ? (
              children
            ) : (
              <>
                {hasArgs && <ToolArgsView args={tool.args} toolName={name} />}
                {hasArgs && result && <hr className="border-border/60" />}
                {result && <ToolResultView result={result} messageId={messageId} onOpenArtifact={onOpenArtifact} />}
              </>
            )}
          </div>
        </LazyCollapse>
      )}
    </div>
  )
}

export function ToolGroupRow({ label, icon, allDone, isLast = true, children }: { label: string; icon: Icon; allDone: boolean; isLast?: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(false)
  return (
    <div className="relative" data-slot="tool-group-row">
      {!isLast && <Connector />}
      <button
        type="button"
        className="group/header flex w-full items-center gap-2 rounded-md px-0.5 py-1 text-left text-sm text-muted-foreground hover:bg-muted/60"
        data-open={open ? '' : undefined}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <ToolIcon icon={icon} hasDetails open={open} />
        <span className={cn('font-medium', !allDone && 'tool-shimmer')}>{label}</span>
        <span className="ml-auto">{allDone ? <CheckCircle data-status="done" size={14} weight="fill" /> : <Spinner size="xs" />}</span>
      </button>
      <LazyCollapse open={open} className="ml-[9px] border-l pl-3">
        <div className="stack-1 py-1">{children}</div>
      </LazyCollapse>
    </div>
  )
}
