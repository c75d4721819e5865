// The memory centre over the main window, opened at the section the opener asked for.
import { lazy, Suspense } from 'react'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'
import { CenteredSpinner, useMemoryDialog } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'

const MemoryCenter = lazy(() => import('./MemoryCenter').then((m) => ({ default: m.MemoryCenter })))

export default function MemoryCenterDialogBody() {
  const { t } = useI18n()
  const { open, setOpen, defaultCategory } = useMemoryDialog()
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent className="max-h-[85vh] gap-0 overflow-hidden p-0 sm:max-w-[900px] lg:max-w-[1100px]">
        <DialogTitle className="sr-only">{t('memory.center')}</DialogTitle>
        <DialogDescription className="sr-only">{t('memory.centerDescription')}</DialogDescription>
        <div className="h-[80vh] w-full">
          <Suspense fallback={<CenteredSpinner />}>
            <MemoryCenter key={defaultCategory ?? ''} initialCategory={defaultCategory} />
          </Suspense>
        </div>
      </DialogContent>
    </Dialog>
  )
}
