// The recording's card in the cards window: elapsed time, notes and Stop while it records, then the
// recap's processing until it is done (the card closes itself 6 s later).
import { ArrowSquareOut, CheckCircle, Stop, WarningCircle, X } from '@phosphor-icons/react'
import { lazy, Suspense, useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react'
import { toast } from 'sonner'
import { Spinner } from '@/components/ui/spinner'
import { useI18n } from '@/i18n/i18n'
import { appEvents } from '@/lib/appEvents'
import { getDesktopAPI, showMainWindow } from '@/lib/desktop'
import { cardSurface, errorText } from '@/lib/shell'
import { cn } from '@/lib/utils'
import { isDone, isFailed, recapApi, recapStepLabel } from './api'
import { useActiveCapture, useRecapDetail, useRecapRealtime } from './hooks'
import { stopFromCard } from './stopCapture'

const NoteEditor = /* @__PURE__ */ lazy(() => import('@/features/note-editor').then((m) => ({ default: m.NoteEditor })))

export const CARD_CLOSE_DELAY_MS = 6000

/** Elapsed time as "m:ss"; minutes have no upper bound. */
export function formatCardDuration(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000))
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`
}

export { formatRecapNotes } from './stopCapture'

export interface RecapCardProps {
  recapId: string
  filePath: string | null
  expanded: boolean
  onRequestExpand: () => void
  onRequestCollapse: () => void
  onDismiss: () => void
}

function RecordingDot() {
  return (
    <span className="relative flex size-2.5 shrink-0">
      <span className="absolute inline-flex size-full animate-ping rounded-full bg-red-500 opacity-60" />
      <span className="relative inline-flex size-2.5 rounded-full bg-red-500" />
    </span>
  )
}

/** The expanded card of either face: a header that drags the window, with Collapse and Close, over a body. */
function ExpandedCard({
  phase,
  className,
  header,
  actions,
  onRequestCollapse,
  onDismiss,
  children,
}: {
  phase: 'recording' | 'processing'
  className?: string
  header: ReactNode
  actions: ReactNode
  onRequestCollapse: () => void
  onDismiss: () => void
  children: ReactNode
}) {
  const { t } = useI18n()
  return (
    <div className={cn('flex h-full w-full flex-col overflow-hidden rounded-xl border text-foreground', className, cardSurface())} data-testid="recap-card" data-phase={phase}>
      <div className="flex items-center gap-2 border-b px-3 py-2" data-wyk-drag-region>
        {header}
        <div className="ml-auto flex items-center gap-1">
          {actions}
          <button type="button" title={t('recap.card.collapse')} aria-label={t('recap.card.collapse')} onClick={onRequestCollapse} className="rounded-md px-2 py-1 text-xs hover:bg-muted">
            ↙
          </button>
          <button type="button" title={t('recap.card.close')} aria-label={t('recap.card.close')} onClick={onDismiss} className="rounded-md p-1 hover:bg-muted">
            <X className="size-3.5" />
          </button>
        </div>
      </div>
      {children}
    </div>
  )
}

export function RecapCard({ recapId, filePath, expanded, onRequestExpand, onRequestCollapse, onDismiss }: RecapCardProps) {
  const capture = useActiveCapture(recapId)
  const { t } = useI18n()
  const [phase, setPhase] = useState<'recording' | 'processing'>('recording')
  const [notes, setNotes] = useState('')
  const [stopping, setStopping] = useState(false)
  const stoppingRef = useRef(false)
  const [path, setPath] = useState(filePath)
  const [seenActive, setSeenActive] = useState(false)

  // Only this recording's own file: another recap's capture never lends its path to this one.
  if (capture.filePath && capture.meetingId === recapId && capture.filePath !== path) setPath(capture.filePath)
  if (capture.active && !seenActive) setSeenActive(true)
  if (phase === 'recording' && seenActive && !capture.active && !stopping) setPhase('processing')

  useEffect(() => {
    if (phase === 'processing' && expanded) onRequestCollapse()
  }, [phase, expanded, onRequestCollapse])

  const stop = async () => {
    if (stoppingRef.current) return
    stoppingRef.current = true
    setStopping(true)
    try {
      const api = getDesktopAPI()
      await stopFromCard({
        recapId,
        notes,
        lastFilePath: path,
        onStopped: () => setPhase('processing'),
        onNotesFailed: (err) => toast.error(t('recap.notesNotSaved'), { description: errorText(err) }),
        onUploadFailed: (err) => toast.error(t('recap.uploadFailed'), { description: errorText(err) }),
        stop: () => (api ? api.stopMeetingCapture() : Promise.reject(new Error(t('recap.card.desktopOnly')))),
      })
    } finally {
      stoppingRef.current = false
      setStopping(false)
    }
  }

  if (phase === 'processing') return <ProcessingCard recapId={recapId} expanded={expanded} onRequestCollapse={onRequestCollapse} onDismiss={onDismiss} />

  const elapsed = formatCardDuration(capture.durationMs)
  const stopClick = (e: MouseEvent) => {
    e.stopPropagation()
    void stop()
  }

  if (expanded)
    return (
      <ExpandedCard
        phase="recording"
        header={
          <>
            <RecordingDot />
            <span className="text-sm font-medium">{t('recap.card.recording')}</span>
            <span className="text-xs text-muted-foreground tabular-nums">{elapsed}</span>
          </>
        }
        actions={
          <button type="button" disabled={stopping} onClick={stopClick} className="rounded-md bg-red-500 px-2 py-1 text-xs text-white hover:bg-red-600 disabled:opacity-60">
            {stopping ? t('recap.card.stopping') : t('recap.card.stop')}
          </button>
        }
        onRequestCollapse={onRequestCollapse}
        onDismiss={onDismiss}
      >
        <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-auto p-3">
          <div className="text-xs font-medium text-muted-foreground">{t('recap.card.meetingNotes')}</div>
          <Suspense fallback={<div className="min-h-24" />}>
            <NoteEditor value={notes} onChange={setNotes} placeholder={t('recap.card.notesPlaceholder')} autoFocus className="min-h-24 text-sm" />
          </Suspense>
          <div className="text-xs text-muted-foreground">{t('recap.card.notesSavedOnStop')}</div>
        </div>
      </ExpandedCard>
    )

  return (
    <div className={cn('flex h-[60px] shrink-0 items-center gap-2 rounded-xl border px-3 text-foreground shadow-sm', cardSurface())} data-testid="recap-card" data-phase="recording">
      <button type="button" title={t('recap.card.clickToAddNotes')} onClick={onRequestExpand} className="flex min-w-0 flex-1 flex-col items-start text-left">
        <span className="flex items-center gap-2 text-sm font-medium">
          <RecordingDot />
          {t('recap.card.recording')} <span className="text-xs font-normal text-muted-foreground tabular-nums" data-testid="recap-card-elapsed">{elapsed}</span>
        </span>
        <span className="text-xs text-muted-foreground">{t('recap.card.clickToAddNotes')}</span>
      </button>
      <button type="button" title={t('recap.card.stopRecording')} disabled={stopping} onClick={stopClick} className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs hover:bg-muted disabled:opacity-60">
        <Stop weight="fill" className="size-3 text-red-500" />
        {t('recap.card.stop')}
      </button>
    </div>
  )
}

interface ProcessingCardProps {
  recapId: string
  expanded: boolean
  onRequestCollapse: () => void
  onDismiss: () => void
}

function ProcessingCard({ recapId, expanded, onRequestCollapse, onDismiss }: ProcessingCardProps) {
  const detail = useRecapDetail(recapId)
  useRecapRealtime(recapId)
  const recap = detail.data
  const status = recap?.status ?? null
  const done = !!status && isDone(status)
  const failed = isFailed(status)
  const progress = status?.progress ?? 0
  const { t } = useI18n()
  const label = recapStepLabel(status, t)
  const title = recap?.title || t('recap.card.recap')

  useEffect(() => {
    if (!done) return
    const timer = window.setTimeout(() => void appEvents.emitRecapCardClose().catch(() => {}), CARD_CLOSE_DELAY_MS)
    return () => window.clearTimeout(timer)
  }, [done])

  const open = async () => {
    await showMainWindow().catch(() => {})
    await appEvents.emitFocusRecap(recapId).catch(() => {})
  }
  const retry = () => recapApi.retryRecap(recapId).catch((err: unknown) => console.error('Retry failed:', err))

  const icon = done ? (
    <CheckCircle weight="fill" className="size-5 shrink-0 text-green-500" />
  ) : failed ? (
    <WarningCircle className="size-5 shrink-0 text-amber-500" />
  ) : (
    <Spinner size="xs" className="shrink-0 text-primary" />
  )
  const border = done ? 'border-green-500/60' : failed ? 'border-amber-500/60' : 'border-primary/50'
  const line = `${label}${!done && !failed && progress > 0 ? ` · ${Math.round(progress)}%` : ''}`

  if (expanded)
    return (
      <ExpandedCard
        phase="processing"
        className={border}
        header={
          <>
            {icon}
            <span className="min-w-0 truncate text-sm font-medium">{title}</span>
            <span className="text-xs text-muted-foreground uppercase">{label}</span>
          </>
        }
        actions={
          <button type="button" onClick={() => void open()} className="flex items-center gap-1 rounded-md px-2 py-1 text-xs hover:bg-muted">
            <ArrowSquareOut className="size-3.5" /> {t('recap.card.open')}
          </button>
        }
        onRequestCollapse={onRequestCollapse}
        onDismiss={onDismiss}
      >
        <div className="flex flex-col gap-2 p-3 text-sm">
          {failed ? (
            <>
              <div className="font-medium">{t('recap.card.failed')}</div>
              {status?.message && <div className="text-xs text-muted-foreground">{status.message}</div>}
              <div className="flex gap-2">
                <button type="button" onClick={() => void retry()} className="rounded-md border px-2 py-1 text-xs hover:bg-muted">
                  {t('recap.card.retry')}
                </button>
                <button type="button" onClick={() => void open()} className="rounded-md border px-2 py-1 text-xs hover:bg-muted">
                  {t('recap.card.openInApp')}
                </button>
              </div>
            </>
          ) : (
            <>
              <div className="flex justify-between text-xs">
                <span>{label}</span>
                <span className="tabular-nums">{Math.round(progress)}%</span>
              </div>
              <div className="h-1.5 overflow-hidden rounded-full bg-muted">
                <div className={cn('h-full', done ? 'bg-green-500' : 'bg-primary')} style={{ width: `${Math.min(100, Math.max(0, progress))}%` }} />
              </div>
              {status?.message && <div className="text-xs text-muted-foreground">{status.message}</div>}
              {done && <div className="text-xs">{t('recap.card.ready')}</div>}
            </>
          )}
        </div>
      </ExpandedCard>
    )

  return (
    <div
      role="button"
      tabIndex={0}
      onClick={() => void open()}
      onKeyDown={(e) => e.key === 'Enter' && void open()}
      className={cn('group flex h-[60px] shrink-0 cursor-pointer items-center gap-3 rounded-xl border px-3 text-foreground shadow-sm', border, cardSurface())}
      data-testid="recap-card"
      data-phase="processing"
    >
      {icon}
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium">{title}</div>
        <div className="truncate text-xs text-muted-foreground" data-testid="recap-card-step">
          {line}
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-1 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
        <button type="button" title={t('recap.card.openInApp')} onClick={(e) => (e.stopPropagation(), void open())} className="rounded-md px-2 py-1 text-xs hover:bg-muted">
          {t('recap.card.open')}
        </button>
        <button type="button" title={t('recap.card.close')} aria-label={t('recap.card.close')} onClick={(e) => (e.stopPropagation(), onDismiss())} className="rounded-md p-1 hover:bg-muted">
          <X className="size-3.5" />
        </button>
      </div>
    </div>
  )
}

export default RecapCard
