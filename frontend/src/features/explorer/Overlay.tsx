// A centred card over a dimmed backdrop: a click on the backdrop closes it, clicks inside do not; and
// the error line of the form it holds.
import { Warning, X } from '@phosphor-icons/react'
import type { ReactNode } from 'react'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'

export function Overlay({ title, onClose, children }: { title: ReactNode; onClose: () => void; children: ReactNode }) {
  const { t } = useI18n()
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4" onClick={onClose} data-testid="overlay-backdrop">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={typeof title === 'string' ? title : undefined}
        className="max-h-[85vh] w-full max-w-xl overflow-y-auto rounded-xl border bg-background p-5 shadow-xl"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="mb-4 flex items-center justify-between">
          <h2 className="text-lg font-semibold">{title}</h2>
          <Button size="icon" variant="ghost" aria-label={t('common.close')} onClick={onClose}>
            <X />
          </Button>
        </div>
        {children}
      </div>
    </div>
  )
}

/** Why the overlay's form could not be saved. */
export function OverlayError({ message, className }: { message: string; className?: string }) {
  return (
    <div role="alert" className={cn(className, 'flex items-center gap-2 rounded-md border border-destructive/40 bg-destructive/10 p-2 text-sm text-destructive')}>
      <Warning className="size-4 shrink-0" />
      {message}
    </div>
  )
}
