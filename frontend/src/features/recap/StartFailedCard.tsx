// The recording card of a recording that never started: says so, with the shell's reason, instead of a
// card that counts from 0:00 with nothing to stop.
import { WarningCircle, X } from '@phosphor-icons/react'
import { useI18n } from '@/i18n/i18n'
import { shellText } from '@/lib/shellErrors'
import { cardSurface } from '@/lib/shell'
import { cn } from '@/lib/utils'

export function StartFailedCard({ error, onDismiss }: { error: string; onDismiss: () => void }) {
  const { t } = useI18n()
  const shown = shellText(error, t)
  return (
    <div role="alert" data-testid="recap-card" data-phase="failed" className={cn('flex items-start gap-2 rounded-xl border border-red-500/60 px-3 py-2 text-foreground', cardSurface())}>
      <WarningCircle className="mt-0.5 size-5 shrink-0 text-red-500" />
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium">{t('recap.recordingNotStarted')}</div>
        <div className="truncate text-xs text-muted-foreground" title={shown}>
          {shown}
        </div>
      </div>
      <button type="button" aria-label={t('recap.closeCard')} title={t('recap.closeCard')} onClick={onDismiss} className="rounded-md p-1 hover:bg-muted">
        <X className="size-3.5" />
      </button>
    </div>
  )
}
