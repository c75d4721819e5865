// The memory items panel's pieces: its header (search, category filter, add), the list or its empty
// and error states, and the add, edit and delete dialogs.
import { ClipboardText, MagnifyingGlass, Plus, SpinnerGap } from '@phosphor-icons/react'
import type { ReactNode } from 'react'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { EmptyState } from '@/components/ui/empty-state'
import { Input } from '@/components/ui/input'
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select'
import { useI18n } from '@/i18n/i18n'
import type { MemoryItem } from './api'
import { memoryCategories, type MemoryItemFormData } from './memoryRules'
import { MemoryItemCard, MemoryItemForm } from './MemoryItemForm'
import { useCategoryLabel } from './useCategoryLabel'

export const filled = (f: MemoryItemFormData) => f.title.trim() !== '' && f.value.trim() !== ''

export function MemoryPanelHeader({
  title,
  subtitle,
  icon,
  count,
  typed,
  onType,
  filter,
  onFilter,
  busy,
  onAdd,
}: {
  title: string
  subtitle?: string
  icon: ReactNode
  count: number
  typed: string
  onType: (v: string) => void
  /** the category filter's value; no filter when undefined */
  filter: string | undefined
  onFilter: (v: string) => void
  busy: boolean
  onAdd: () => void
}) {
  const { t } = useI18n()
  const categoryLabel = useCategoryLabel()
  return (
    <div className="flex flex-wrap items-start justify-between gap-3">
      <div className="flex items-start gap-3">
        <span className="mt-1">{icon}</span>
        <div>
          <h2 className="text-lg font-semibold">
            {title}
            {count > 0 && <span className="ml-1 text-muted-foreground">({count})</span>}
          </h2>
          {subtitle && <p className="text-sm text-muted-foreground">{subtitle}</p>}
        </div>
      </div>
      <div className="flex items-center gap-2">
        <div className="relative">
          <MagnifyingGlass className="absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-muted-foreground" />
          <Input value={typed} onChange={(e) => onType(e.target.value)} placeholder={t('memory.searchMemories')} className="h-8 w-48 pl-7" />
        </div>
        {filter !== undefined && (
          <Select value={filter} onValueChange={onFilter}>
            <SelectTrigger className="h-8 w-40" aria-label={t('memory.categoryFilter')}>
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="all">{t('memory.allCategories')}</SelectItem>
              {memoryCategories.map((c) => (
                <SelectItem key={c} value={c}>
                  {categoryLabel(c)}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        )}
        <Button size="sm" disabled={busy} onClick={onAdd}>
          <Plus />
          {t('memory.add')}
        </Button>
      </div>
    </div>
  )
}

export function MemoryItemsBody({
  loading,
  failed,
  items,
  searching,
  emptyIcon,
  emptyTitle,
  busy,
  onEdit,
  onDelete,
}: {
  loading: boolean
  failed: boolean
  items: MemoryItem[]
  /** a search or filter is set, so an empty list means nothing matched */
  searching: boolean
  emptyIcon: ReactNode
  emptyTitle: string
  busy: boolean
  onEdit: (item: MemoryItem) => void
  onDelete: (item: MemoryItem) => void
}) {
  const { t } = useI18n()
  if (loading)
    return (
      <div className="flex flex-1 items-center justify-center">
        <SpinnerGap className="size-6 animate-spin text-muted-foreground" />
      </div>
    )
  if (failed) return <div className="rounded-lg border border-destructive/50 p-3 text-sm text-destructive">{t('memory.loadFailed')}</div>
  if (items.length === 0)
    return searching ? <EmptyState size="sm" icon={<ClipboardText />} title={t('memory.noMatch')} /> : <EmptyState size="sm" icon={emptyIcon} title={emptyTitle} />
  return (
    <div className="grid min-h-0 grid-cols-1 gap-3 overflow-y-auto sm:grid-cols-2 lg:grid-cols-3">
      {items.map((item) => (
        <MemoryItemCard key={String(item.id)} item={item} isMutating={busy} onEdit={() => onEdit(item)} onDelete={() => onDelete(item)} />
      ))}
    </div>
  )
}

/** The add and edit dialogs; without a description the dialog names none. */
export function MemoryFormDialog({
  open,
  form,
  title,
  description,
  confirmLabel,
  pending,
  onChange,
  onCancel,
  onConfirm,
}: {
  open: boolean
  form: MemoryItemFormData | null
  title: string
  description?: string
  confirmLabel: string
  pending: boolean
  onChange: (f: MemoryItemFormData) => void
  onCancel: () => void
  onConfirm: () => void
}) {
  const { t } = useI18n()
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onCancel()}>
      <DialogContent className="sm:max-w-[600px]" {...(description ? {} : { 'aria-describedby': undefined })}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          {description && <DialogDescription>{description}</DialogDescription>}
        </DialogHeader>
        {form && <MemoryItemForm formData={form} onChange={onChange} disabled={pending} />}
        <DialogFooter>
          <Button variant="outline" disabled={pending} onClick={onCancel}>
            {t('common.cancel')}
          </Button>
          <Button disabled={pending || !form || !filled(form)} onClick={onConfirm}>
            {pending && <SpinnerGap className="animate-spin" />}
            {confirmLabel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

export function DeleteMemoryDialog({ open, pending, onCancel, onConfirm }: { open: boolean; pending: boolean; onCancel: () => void; onConfirm: () => void }) {
  const { t } = useI18n()
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onCancel()}>
      <DialogContent size="sm">
        <DialogHeader>
          <DialogTitle>{t('memory.deleteTitle')}</DialogTitle>
          <DialogDescription>{t('memory.deleteDescription')}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" disabled={pending} onClick={onCancel}>
            {t('common.cancel')}
          </Button>
          <Button variant="destructive" disabled={pending} onClick={onConfirm}>
            {pending && <SpinnerGap className="animate-spin" />}
            {t('common.delete')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}
