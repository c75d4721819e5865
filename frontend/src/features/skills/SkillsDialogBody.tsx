// The skills page over the main window, opened through the skills dialog state.
import { lazy, Suspense } from 'react'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'
import { CenteredSpinner, useSkillsDialog } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'

const SkillsPage = lazy(() => import('./SkillsPage').then((m) => ({ default: m.SkillsPage })))

export default function SkillsDialogBody() {
  const { t } = useI18n()
  const { open, setOpen } = useSkillsDialog()
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent className="max-h-[85vh] gap-0 overflow-hidden p-0 sm:max-w-[900px] lg:max-w-[1100px]">
        <DialogTitle className="sr-only">{t('skills.dialogTitle')}</DialogTitle>
        <DialogDescription className="sr-only">{t('skills.dialogDescription')}</DialogDescription>
        <div className="h-[80vh] w-full">
          <Suspense fallback={<CenteredSpinner />}>
            <SkillsPage />
          </Suspense>
        </div>
      </DialogContent>
    </Dialog>
  )
}
