// A memory item's card and its form, with the cloud document picker the form links an item to.
import { FileText, LinkSimple, MagnifyingGlass, PencilSimple, SpinnerGap, Trash, X } from '@phosphor-icons/react'
import { formatDistanceToNow } from 'date-fns'
import { fr as frLocale } from 'date-fns/locale'
import { useEffect, useRef, useState } from 'react'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select'
import { useCloudDocs, type CloudDocument } from '@/features/knowledge'
import { useDebouncedValue } from '@/features/skills'
import { useI18n, type Locale } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import type { MemoryItem } from './api'
import { formatMemoryKey, memoryCategories, type MemoryItemFormData } from './memoryRules'
import { useCategoryLabel } from './useCategoryLabel'

export const SEARCH_DELAY_MS = 300

function ago(iso: string | undefined, locale: Locale): string {
  if (!iso) return ''
  const date = new Date(iso)
  return Number.isNaN(date.getTime()) ? '' : formatDistanceToNow(date, { addSuffix: true, ...(locale === 'fr' ? { locale: frLocale } : {}) })
}

export function MemoryItemCard({ item, isMutating, onEdit, onDelete }: { item: MemoryItem; isMutating: boolean; onEdit: () => void; onDelete: () => void }) {
  const { t, locale } = useI18n()
  return (
    <div
      data-testid="memory-item-card"
      onClick={onEdit}
      className={cn(
        'group flex cursor-pointer flex-col gap-1.5 rounded-xl border p-3 transition-colors hover:bg-muted/40',
        isMutating && 'pointer-events-none opacity-50',
      )}
    >
      <div className="truncate text-sm font-medium">{formatMemoryKey(item.key ?? '')}</div>
      <p className="line-clamp-3 text-xs text-muted-foreground">{item.value}</p>
      <div className="mt-auto flex items-center gap-2 pt-1 text-[11px] text-muted-foreground">
        <span className="shrink-0">{ago(item.updated_at, locale)}</span>
        {item.document_name && (
          <span className="flex min-w-0 items-center gap-1">
            <LinkSimple size={11} className="shrink-0" />
            <span className="truncate">{item.document_name}</span>
          </span>
        )}
        <div className="ml-auto flex gap-0.5 opacity-0 transition-opacity group-hover:opacity-100">
          <Button
            size="icon-xs"
            variant="ghost"
            aria-label={t('memory.edit')}
            disabled={isMutating}
            onClick={(e) => {
              e.stopPropagation()
              onEdit()
            }}
          >
            <PencilSimple />
          </Button>
          <Button
            size="icon-xs"
            variant="ghost"
            aria-label={t('common.delete')}
            className="text-destructive"
            disabled={isMutating}
            onClick={(e) => {
              e.stopPropagation()
              onDelete()
            }}
          >
            <Trash />
          </Button>
        </div>
      </div>
    </div>
  )
}

export function DocumentPicker({
  documentId,
  documentName,
  onSelect,
  onClear,
  disabled,
}: {
  documentId: MemoryItem['document_id']
  documentName: string | null | undefined
  onSelect: (doc: CloudDocument) => void
  onClear: () => void
  disabled: boolean
}) {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  const [typed, setTyped] = useState('')
  const term = useDebouncedValue(typed, SEARCH_DELAY_MS)
  const field = useRef<HTMLInputElement>(null)
  const { data, isLoading } = useCloudDocs(term, open)

  useEffect(() => {
    if (!open) return
    const timer = setTimeout(() => field.current?.focus(), 50)
    return () => clearTimeout(timer)
  }, [open])

  if (documentId != null && documentId !== '' && documentName) {
    return (
      <div data-testid="attached-document" className="flex w-fit max-w-full items-center gap-1.5 rounded-md border bg-muted/40 px-2 py-1 text-xs">
        <LinkSimple size={12} className="shrink-0" />
        <span className="truncate">{documentName}</span>
        {!disabled && (
          <button type="button" aria-label={t('memory.removeDocument')} onClick={onClear} className="text-muted-foreground hover:text-foreground">
            <X size={12} />
          </button>
        )}
      </div>
    )
  }

  if (!open) {
    return (
      <Button
        type="button"
        variant="outline"
        size="sm"
        className="w-fit"
        disabled={disabled}
        onClick={() => {
          setTyped('')
          setOpen(true)
        }}
      >
        <LinkSimple />
        {t('memory.attachDocument')}
      </Button>
    )
  }

  const docs = data?.files ?? []
  return (
    <div className="rounded-lg border" data-testid="document-picker">
      <div className="flex items-center gap-2 border-b px-2 py-1">
        <MagnifyingGlass size={14} className="text-muted-foreground" />
        <input
          ref={field}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              // only the picker closes, not the dialog around it
              e.stopPropagation()
              setOpen(false)
            }
          }}
          placeholder={t('memory.searchDocuments')}
          className="h-7 flex-1 bg-transparent text-sm outline-none"
        />
        <button type="button" aria-label={t('memory.closePicker')} onClick={() => setOpen(false)}>
          <X size={12} />
        </button>
      </div>
      <div className="max-h-40 overflow-y-auto p-1">
        {isLoading ? (
          <div className="flex justify-center py-3">
            <SpinnerGap className="animate-spin text-muted-foreground" />
          </div>
        ) : docs.length === 0 ? (
          <div className="flex items-center justify-center gap-2 py-3 text-xs text-muted-foreground">
            <FileText />
            {t('memory.noDocuments')}
          </div>
        ) : (
          docs.map((doc) => (
            <button
              key={doc.id}
              type="button"
              onClick={() => {
                onSelect(doc)
                setOpen(false)
              }}
              className="flex w-full items-start gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-muted"
            >
              <FileText className="mt-0.5 shrink-0" />
              <span className="min-w-0">
                <span className="block truncate">{doc.title || doc.filename}</span>
                {doc.title && doc.filename && doc.title !== doc.filename && (
                  <span className="block truncate text-xs text-muted-foreground">{doc.filename}</span>
                )}
              </span>
            </button>
          ))
        )}
      </div>
    </div>
  )
}

export function MemoryItemForm({ formData, onChange, disabled }: { formData: MemoryItemFormData; onChange: (f: MemoryItemFormData) => void; disabled: boolean }) {
  const { t } = useI18n()
  const categoryLabel = useCategoryLabel()
  const categories: string[] = [...memoryCategories]
  if (!categories.includes(formData.category)) categories.push(formData.category)
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-col gap-1.5">
        <Label htmlFor="memory-title">{t('memory.titleLabel')}</Label>
        <Input
          id="memory-title"
          value={formData.title}
          onChange={(e) => onChange({ ...formData, title: e.target.value })}
          placeholder={t('memory.titlePlaceholder')}
          disabled={disabled}
        />
      </div>
      <div className="flex flex-col gap-1.5">
        <Label htmlFor="memory-value">{t('memory.value')}</Label>
        <textarea
          id="memory-value"
          rows={6}
          value={formData.value}
          onChange={(e) => onChange({ ...formData, value: e.target.value })}
          placeholder={t('memory.valuePlaceholder')}
          disabled={disabled}
          className="resize-y rounded-lg border border-input bg-transparent px-2.5 py-1.5 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:opacity-50"
        />
      </div>
      <div className="flex flex-col gap-1.5">
        <Label htmlFor="memory-category">{t('memory.category')}</Label>
        <Select value={formData.category} onValueChange={(category) => onChange({ ...formData, category })} disabled={disabled}>
          <SelectTrigger id="memory-category" className="w-full">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {categories.map((c) => (
              <SelectItem key={c} value={c}>
                {categoryLabel(c)}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </div>
      <div className="flex flex-col gap-1.5">
        <Label>{t('memory.attachedDocument')}</Label>
        <DocumentPicker
          documentId={formData.document_id}
          documentName={formData.document_name}
          disabled={disabled}
          onSelect={(doc) => onChange({ ...formData, document_id: doc.id, document_name: doc.title || doc.filename || null })}
          onClear={() => onChange({ ...formData, document_id: null, document_name: null })}
        />
      </div>
    </div>
  )
}
