// The running indexing phase above the documents search, and a toast when a run the page saw ends.
import { useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import { Alert } from '@/components/ui/alert'
import { useI18n } from '@/i18n/i18n'
import { formatElapsed } from './format'
import { isActivePhase, isRestPhase, progressPercent, useIndexStatus, type IndexStatus } from './status'

type T = ReturnType<typeof useI18n>['t']

export function completionText(status: IndexStatus, t: T): string {
  const parts: string[] = []
  if ((status.indexed_count ?? 0) > 0) parts.push(t('docs.completion.indexed', { count: status.indexed_count ?? 0 }))
  if ((status.described_count ?? 0) > 0) parts.push(t('docs.completion.described', { count: status.described_count ?? 0 }))
  if ((status.failed_count ?? 0) > 0) parts.push(t('docs.completion.failed', { count: status.failed_count ?? 0 }))
  return parts.length ? t('docs.completion.doneWith', { summary: parts.join(', ') }) : t('docs.completion.done')
}

export function IndexStatusBanner() {
  const { t } = useI18n()
  const { data } = useIndexStatus()
  const phase = data?.phase
  const lastPhase = useRef<string | null>(null)

  useEffect(() => {
    if (!data || !phase) return
    if (isActivePhase(lastPhase.current ?? undefined) && isRestPhase(phase))
      toast.success(completionText(data, t), { duration: 4000 })
    lastPhase.current = phase
    // The counters and the language are read through `data` and `t`.
  }, [data, phase, data?.indexed_count, data?.described_count, data?.failed_count, t])

  const [, setTick] = useState(0)
  const started = data?.phase_started_at
  const ticking = started != null && isActivePhase(phase)
  useEffect(() => {
    if (!ticking) return
    const id = window.setInterval(() => setTick((n) => n + 1), 1000)
    return () => window.clearInterval(id)
  }, [ticking, phase, started])

  if (!data || !isActivePhase(phase)) return null
  const percent = progressPercent(data)
  const file = data.current_file || data.last_completed || ''
  return (
    <Alert className="relative overflow-hidden border bg-card/50 py-2 text-xs" data-slot="index-status-banner">
      {percent !== null && (
        <div
          className="absolute inset-y-0 left-0 bg-brand/10 transition-[width] duration-500 ease-out"
          style={{ width: `${percent}%` }}
          data-slot="index-progress-fill"
        />
      )}
      <div className="relative flex items-center gap-2">
        <span className="size-2 animate-pulse rounded-full bg-brand" />
        <span className="font-medium">{t(`docs.phase.${phase}`)}…</span>
        {percent !== null && (
          <span className="text-muted-foreground">
            {data.done ?? 0} / {data.total} · {percent}%
          </span>
        )}
        {(data.failed_count ?? 0) > 0 && (
          <span className="text-amber-600" title={t('docs.progress.failedTooltip')}>
            {t('docs.progress.failed', { count: data.failed_count ?? 0 })}
          </span>
        )}
        {file && (
          <span className="min-w-0 flex-1 truncate text-muted-foreground" title={file}>
            {file}
          </span>
        )}
        {started != null && <span className="ml-auto text-muted-foreground">{formatElapsed(started)}</span>}
      </div>
    </Alert>
  )
}
