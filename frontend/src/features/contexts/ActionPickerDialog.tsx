// A searchable list of the saved actions; actions already in the context are shown as added.
import { Lightning } from '@phosphor-icons/react'
import { useEffect, useState } from 'react'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { CenteredSpinner } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import type { SavedAction } from './api'
import { useSavedActions } from './hooks'

export interface ActionPickerDialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  onPick: (action: SavedAction) => void
  existingActionIds: ReadonlySet<string>
}

/** The actions whose title or prompt holds the trimmed search, ignoring case; all of them for a blank one. */
export function filterActions(actions: readonly SavedAction[], search: string): SavedAction[] {
  const needle = search.trim().toLowerCase()
  if (needle === '') return [...actions]
  return actions.filter((a) => a.title.toLowerCase().includes(needle) || a.prompt.toLowerCase().includes(needle))
}

export function ActionPickerDialog({ open, onOpenChange, onPick, existingActionIds }: ActionPickerDialogProps) {
  const { t } = useI18n()
  const actions = useSavedActions()
  const [search, setSearch] = useState('')
  useEffect(() => {
    if (!open) setSearch('')
  }, [open])
  const shown = filterActions(actions.data ?? [], search)

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="flex max-h-[80vh] flex-col sm:max-w-[42rem]" data-testid="action-picker">
        <DialogTitle className="flex items-center gap-2">
          <Lightning />
          {t('contexts.picker.title')}
        </DialogTitle>
        <DialogDescription className="sr-only">{t('contexts.picker.description')}</DialogDescription>
        <Input autoFocus placeholder={t('contexts.picker.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
        <div className="min-h-24 flex-1 overflow-y-auto">
          {actions.isLoading ? (
            <CenteredSpinner />
          ) : shown.length === 0 ? (
            <p className="py-8 text-center text-sm text-muted-foreground">
              {search.length > 0 ? t('contexts.picker.noMatch') : t('contexts.picker.none')}
            </p>
          ) : (
            <div className="flex flex-col gap-1">
              {shown.map((action) => {
                const added = existingActionIds.has(action.id)
                return (
                  <button
                    key={action.id}
                    type="button"
                    disabled={added}
                    data-testid="action-option"
                    onClick={() => onPick(action)}
                    className={cn(
                      'flex items-start gap-3 rounded-lg px-3 py-2 text-left hover:bg-muted',
                      added && 'cursor-not-allowed opacity-50 hover:bg-transparent',
                    )}
                  >
                    <Lightning className="mt-0.5 shrink-0 text-warning" />
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-sm font-medium">{action.title}</span>
                      <span className="line-clamp-2 text-xs text-muted-foreground">{action.prompt}</span>
                    </span>
                    {added && <span className="text-xs text-muted-foreground">{t('contexts.picker.added')}</span>}
                  </button>
                )
              })}
            </div>
          )}
        </div>
        <div className="flex justify-end">
          <Button variant="outline" size="sm" onClick={() => onOpenChange(false)}>
            {t('common.close')}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  )
}
