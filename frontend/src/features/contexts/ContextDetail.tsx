// One context: its name and description (editable), its sources with their processing, adding documents
// through the shell's file chooser and saved actions through the picker.
import { AnimatePresence } from 'motion/react'
import { useMemo, useState } from 'react'
import { ConfirmDialog } from '@/components/ui/alert-dialog'
import { CenteredSpinner } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import type { ContextSource } from './api'
import { ActionPickerDialog } from './ActionPickerDialog'
import { ContextDetailBar, ContextHeading, useContextSourceActions } from './ContextDetailParts'
import { useContextDetail } from './hooks'
import { ContextSourceRow, SourcesEmptyState } from './parts'

export function ContextDetail({ contextId, onBack }: { contextId: string; onBack: () => void }) {
  const { t } = useI18n()
  const detail = useContextDetail(contextId)
  const actions = useContextSourceActions(contextId)
  const [pickerOpen, setPickerOpen] = useState(false)
  const [toRemove, setToRemove] = useState<ContextSource | null>(null)
  const data = detail.data
  const sources = useMemo(() => data?.sources ?? [], [data])
  const existingActionIds = useMemo(
    () => new Set(sources.filter((s) => s.source_type === 'action').map((s) => s.source_ref)),
    [sources],
  )

  if (detail.isLoading) return <CenteredSpinner />
  if (!data) return <p className="flex h-full items-center justify-center text-sm text-muted-foreground">{t('contexts.notFound')}</p>

  const confirmRemove = () => {
    const source = toRemove
    setToRemove(null)
    if (source) actions.remove(source)
  }

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="context-detail">
      <ContextDetailBar status={data.status} onBack={onBack} onAddDocuments={() => void actions.addDocuments()} onAddAction={() => setPickerOpen(true)} />
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
        <ContextHeading contextId={contextId} data={data} />
        <h3 className="mb-2 mt-6 text-sm font-medium">{t('contexts.sourcesHeading', { count: sources.length })}</h3>
        {sources.length === 0 ? (
          <SourcesEmptyState onAddDocuments={() => void actions.addDocuments()} />
        ) : (
          <div className="flex flex-col gap-2">
            <AnimatePresence initial={false}>
              {sources.map((source) => (
                <ContextSourceRow
                  key={source.id}
                  source={source}
                  onRemove={() => setToRemove(source)}
                  onReprocess={() => actions.runReprocess(source)}
                  isReprocessing={actions.reprocessing(source)}
                />
              ))}
            </AnimatePresence>
          </div>
        )}
      </div>
      <ConfirmDialog
        open={toRemove !== null}
        onOpenChange={(open) => {
          if (!open) setToRemove(null)
        }}
        title={t('contexts.removeSourceTitle')}
        description={t('contexts.removeSourceDescription', { name: toRemove?.display_name ?? '' })}
        cancelLabel={t('common.cancel')}
        confirmLabel={t('contexts.remove')}
        onConfirm={confirmRemove}
      />
      <ActionPickerDialog open={pickerOpen} onOpenChange={setPickerOpen} onPick={(action) => actions.addAction(action, () => setPickerOpen(false))} existingActionIds={existingActionIds} />
    </div>
  )
}
