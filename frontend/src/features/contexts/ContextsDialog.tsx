// The contexts manager over the main window; the manager loads when the dialog first opens, and each
// opening starts again at the list. The shell passes the open chat, to which contexts attach.
import { lazy, Suspense } from 'react'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'
import { CenteredSpinner, useContextsDialog } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'

const ContextsManager = lazy(() => import('./ContextsManager').then((m) => ({ default: m.ContextsManager })))

export function ContextsDialog({ conversationId }: { conversationId: string | null }) {
  const { t } = useI18n()
  const { open, setOpen } = useContextsDialog()
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent className="max-h-[85vh] gap-0 overflow-hidden p-0 sm:max-w-[900px] lg:max-w-[1100px]" data-testid="contexts-dialog">
        <DialogTitle className="sr-only">{t('contexts.title')}</DialogTitle>
        <DialogDescription className="sr-only">{t('contexts.dialogDescription')}</DialogDescription>
        <div className="h-[80vh] w-full">
          <Suspense fallback={<CenteredSpinner />}>
            <ContextsManager conversationId={conversationId} />
          </Suspense>
        </div>
      </DialogContent>
    </Dialog>
  )
}
