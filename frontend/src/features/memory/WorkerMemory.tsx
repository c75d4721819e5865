// The agent's worker memory items: the searchable panel with its add, edit and delete dialogs, the item
// form with its cloud document picker, and the single-entry sections.
import { ClipboardText, FileText, LinkSimple, MagnifyingGlass, PencilSimple, Plus, SpinnerGap, Trash, X } from '@phosphor-icons/react'
import { formatDistanceToNow } from 'date-fns'
import { useEffect, useRef, useState, type ReactNode } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { EmptyState } from '@/components/ui/empty-state'
import { Input } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select'
import { CenteredSpinner, useCloudDocs, type CloudDocument } from '@/features/knowledge'
import { useDebouncedValue } from '@/features/skills'
import { cn } from '@/lib/utils'
import type { MemoryItem } from './api'
import { useAllWorkerMemory, useCreateWorkerMemory, useDeleteWorkerMemory, useUpdateWorkerMemory, useWorkerMemory } from './hooks'
import { categoryOf, editFormOf, formatMemoryKey, itemChanges, memoryCategories, memoryKeyFromTitle, type MemoryItemFormData } from './memoryRules'
import { EditButtons, MemoryMarkdown } from './MemoryTexts'

const SEARCH_DELAY_MS = 300

function ago(iso: string | undefined): string {
  if (!iso) return ''
  const date = new Date(iso)
  return Number.isNaN(date.getTime()) ? '' : formatDistanceToNow(date, { addSuffix: true })
}

export function MemoryItemCard({ item, isMutating, onEdit, onDelete }: { item: MemoryItem; isMutating: boolean; onEdit: () => void; onDelete: () => void }) {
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
        <span className="shrink-0">{ago(item.updated_at)}</span>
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
            aria-label="Edit"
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
            aria-label="Delete"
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
          <button type="button" aria-label="Remove document" onClick={onClear} className="text-muted-foreground hover:text-foreground">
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
        Attach Document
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
          placeholder="Search documents..."
          className="h-7 flex-1 bg-transparent text-sm outline-none"
        />
        <button type="button" aria-label="Close picker" onClick={() => setOpen(false)}>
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
            No documents found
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
  const categories: string[] = [...memoryCategories]
  if (!categories.includes(formData.category)) categories.push(formData.category)
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-col gap-1.5">
        <Label htmlFor="memory-title">Title</Label>
        <Input
          id="memory-title"
          value={formData.title}
          onChange={(e) => onChange({ ...formData, title: e.target.value })}
          placeholder="e.g. Client preferences"
          disabled={disabled}
        />
      </div>
      <div className="flex flex-col gap-1.5">
        <Label htmlFor="memory-value">Value</Label>
        <textarea
          id="memory-value"
          rows={6}
          value={formData.value}
          onChange={(e) => onChange({ ...formData, value: e.target.value })}
          placeholder="The content of this memory..."
          disabled={disabled}
          className="resize-y rounded-lg border border-input bg-transparent px-2.5 py-1.5 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:opacity-50"
        />
      </div>
      <div className="flex flex-col gap-1.5">
        <Label htmlFor="memory-category">Category</Label>
        <Select value={formData.category} onValueChange={(category) => onChange({ ...formData, category })} disabled={disabled}>
          <SelectTrigger id="memory-category" className="w-full">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {categories.map((c) => (
              <SelectItem key={c} value={c}>
                {formatMemoryKey(c)}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </div>
      <div className="flex flex-col gap-1.5">
        <Label>Attached Document</Label>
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

export interface MemoryItemsPanelProps {
  memoryCategory: string
  title: string
  subtitle?: string
  icon: ReactNode
  emptyIcon: ReactNode
  fetchAll?: boolean
  excludeCategories?: string[]
}

const filled = (f: MemoryItemFormData) => f.title.trim() !== '' && f.value.trim() !== ''

export function MemoryItemsPanel({ memoryCategory, title, subtitle, icon, emptyIcon, fetchAll = false, excludeCategories = [] }: MemoryItemsPanelProps) {
  const one = useWorkerMemory(memoryCategory, !fetchAll)
  const all = useAllWorkerMemory(fetchAll)
  const list = fetchAll ? all : one
  const received = list.data?.entries ?? []
  const create = useCreateWorkerMemory()
  const update = useUpdateWorkerMemory()
  const remove = useDeleteWorkerMemory()
  const busy = create.isPending || update.isPending || remove.isPending

  const [typed, setTyped] = useState('')
  const term = useDebouncedValue(typed, SEARCH_DELAY_MS)
  const [filter, setFilter] = useState('all')
  const showFilter = fetchAll || memoryCategory === 'deep_memory'

  const emptyForm = (): MemoryItemFormData => ({
    title: '',
    value: '',
    category: fetchAll ? 'general' : memoryCategory,
    document_id: null,
    document_name: null,
  })
  const [addOpen, setAddOpen] = useState(false)
  const [addForm, setAddForm] = useState<MemoryItemFormData>(emptyForm)
  const [editing, setEditing] = useState<{ item: MemoryItem; form: MemoryItemFormData } | null>(null)
  const [deleting, setDeleting] = useState<MemoryItem | null>(null)

  const q = term.toLowerCase()
  const visible = received.filter(
    (item) =>
      !excludeCategories.includes(item.category ?? '') &&
      (filter === 'all' || item.category === filter) &&
      (!q || (item.key ?? '').toLowerCase().includes(q) || (item.value ?? '').toLowerCase().includes(q)),
  )

  const add = async () => {
    if (!filled(addForm)) return
    try {
      await create.mutateAsync({
        category: addForm.category,
        item: {
          key: memoryKeyFromTitle(addForm.title),
          value: addForm.value.trim(),
          category: addForm.category,
          document_id: addForm.document_id ?? null,
          document_name: addForm.document_name,
        },
      })
      setAddOpen(false)
      toast.success('Memory item added')
    } catch {
      toast.error('Failed to add memory item')
    }
  }

  const save = async () => {
    if (!editing || !filled(editing.form)) return
    try {
      await update.mutateAsync({ category: categoryOf(editing.item), id: editing.item.id, changes: itemChanges(editing.item, editing.form) })
      setEditing(null)
      toast.success('Memory item updated')
    } catch {
      toast.error('Failed to update memory item')
    }
  }

  const confirmDelete = async () => {
    if (!deleting) return
    try {
      await remove.mutateAsync({ category: categoryOf(deleting), id: deleting.id })
      setDeleting(null)
      toast.success('Memory item deleted')
    } catch {
      toast.error('Failed to delete memory item')
    }
  }

  let body: ReactNode
  if (list.isLoading)
    body = (
      <div className="flex flex-1 items-center justify-center">
        <SpinnerGap className="size-6 animate-spin text-muted-foreground" />
      </div>
    )
  else if (list.isError)
    body = <div className="rounded-lg border border-destructive/50 p-3 text-sm text-destructive">Failed to load memory items.</div>
  else if (visible.length === 0)
    body =
      typed !== '' || filter !== 'all' ? (
        <EmptyState size="sm" icon={<ClipboardText />} title="No items match your search." />
      ) : (
        <EmptyState size="sm" icon={emptyIcon} title={`No ${title.toLowerCase()} yet.`} />
      )
  else
    body = (
      <div className="grid min-h-0 grid-cols-1 gap-3 overflow-y-auto sm:grid-cols-2 lg:grid-cols-3">
        {visible.map((item) => (
          <MemoryItemCard
            key={String(item.id)}
            item={item}
            isMutating={busy}
            onEdit={() => setEditing({ item, form: editFormOf(item) })}
            onDelete={() => setDeleting(item)}
          />
        ))}
      </div>
    )

  return (
    <div className="flex h-full flex-col gap-4 p-6" data-testid="memory-items-panel">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="flex items-start gap-3">
          <span className="mt-1">{icon}</span>
          <div>
            <h2 className="text-lg font-semibold">
              {title}
              {received.length > 0 && <span className="ml-1 text-muted-foreground">({received.length})</span>}
            </h2>
            {subtitle && <p className="text-sm text-muted-foreground">{subtitle}</p>}
          </div>
        </div>
        <div className="flex items-center gap-2">
          <div className="relative">
            <MagnifyingGlass className="absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-muted-foreground" />
            <Input value={typed} onChange={(e) => setTyped(e.target.value)} placeholder="Search memories..." className="h-8 w-48 pl-7" />
          </div>
          {showFilter && (
            <Select value={filter} onValueChange={setFilter}>
              <SelectTrigger className="h-8 w-40" aria-label="Category filter">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                <SelectItem value="all">All categories</SelectItem>
                {memoryCategories.map((c) => (
                  <SelectItem key={c} value={c}>
                    {formatMemoryKey(c)}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          )}
          <Button
            size="sm"
            disabled={busy}
            onClick={() => {
              setAddForm(emptyForm())
              setAddOpen(true)
            }}
          >
            <Plus />
            Add
          </Button>
        </div>
      </div>
      {body}

      <Dialog open={addOpen} onOpenChange={(o) => !o && setAddOpen(false)}>
        <DialogContent className="sm:max-w-[600px]">
          <DialogHeader>
            <DialogTitle>Add Memory Item</DialogTitle>
            <DialogDescription>Add a new piece of knowledge to memory.</DialogDescription>
          </DialogHeader>
          <MemoryItemForm formData={addForm} onChange={setAddForm} disabled={create.isPending} />
          <DialogFooter>
            <Button variant="outline" disabled={create.isPending} onClick={() => setAddOpen(false)}>
              Cancel
            </Button>
            <Button disabled={create.isPending || !filled(addForm)} onClick={() => void add()}>
              {create.isPending && <SpinnerGap className="animate-spin" />}
              Add
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={editing !== null} onOpenChange={(o) => !o && setEditing(null)}>
        <DialogContent className="sm:max-w-[600px]" aria-describedby={undefined}>
          <DialogHeader>
            <DialogTitle>Edit Memory Item</DialogTitle>
          </DialogHeader>
          {editing && (
            <MemoryItemForm formData={editing.form} onChange={(form) => setEditing({ ...editing, form })} disabled={update.isPending} />
          )}
          <DialogFooter>
            <Button variant="outline" disabled={update.isPending} onClick={() => setEditing(null)}>
              Cancel
            </Button>
            <Button disabled={update.isPending || !editing || !filled(editing.form)} onClick={() => void save()}>
              {update.isPending && <SpinnerGap className="animate-spin" />}
              Save
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={deleting !== null} onOpenChange={(o) => !o && setDeleting(null)}>
        <DialogContent size="sm">
          <DialogHeader>
            <DialogTitle>Delete memory item?</DialogTitle>
            <DialogDescription>This action cannot be undone.</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" disabled={remove.isPending} onClick={() => setDeleting(null)}>
              Cancel
            </Button>
            <Button variant="destructive" disabled={remove.isPending} onClick={() => void confirmDelete()}>
              {remove.isPending && <SpinnerGap className="animate-spin" />}
              Delete
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  )
}

export function DeepMemorySection() {
  return (
    <MemoryItemsPanel
      memoryCategory="deep_memory"
      title="Deep Memory"
      subtitle=""
      icon={<ClipboardText weight="fill" className="size-5 text-primary" />}
      emptyIcon={<ClipboardText weight="duotone" />}
      fetchAll
      excludeCategories={['my_human', 'computer', 'projects', 'soul']}
    />
  )
}

export interface MemoryEntrySectionProps {
  memoryCategory: string
  title: string
  subtitle: string
  icon: ReactNode
  emptyIcon: ReactNode
}

/** The first item of one category as a markdown document, edited in place. */
export function MemoryEntrySection({ memoryCategory, title, subtitle, icon, emptyIcon }: MemoryEntrySectionProps) {
  const { data, isLoading } = useWorkerMemory(memoryCategory)
  const update = useUpdateWorkerMemory()
  const entry = data?.entries?.[0]
  const [edited, setEdited] = useState<string | null>(null)
  const [editing, setEditing] = useState(false)
  const shown = edited ?? entry?.value ?? ''
  const dirty = edited !== null && edited !== entry?.value

  const close = () => {
    setEdited(null)
    setEditing(false)
  }
  const save = async () => {
    if (!entry || edited === null) return
    try {
      // written where the entry lives, with its value alone
      await update.mutateAsync({ category: entry.category || memoryCategory, id: entry.id, changes: { value: edited } })
      close()
      toast.success('Saved')
    } catch {
      toast.error('Failed to save')
    }
  }

  return (
    <div className="flex h-full flex-col gap-4 p-6" data-testid={`memory-entry-${memoryCategory}`}>
      <div className="flex items-start justify-between gap-4">
        <div className="flex items-start gap-3">
          <span className="mt-1">{icon}</span>
          <div>
            <h2 className="text-lg font-semibold">{title}</h2>
            <p className="text-sm text-muted-foreground">{subtitle}</p>
          </div>
        </div>
        {editing ? (
          <EditButtons dirty={dirty} saving={update.isPending} onSave={() => void save()} onCancel={close} />
        ) : (
          entry && (
            <Button size="icon-sm" variant="ghost" aria-label={`Edit ${title}`} onClick={() => setEditing(true)}>
              <PencilSimple />
            </Button>
          )
        )}
      </div>
      {isLoading ? (
        <CenteredSpinner className="flex-1" />
      ) : entry && editing ? (
        <textarea
          value={shown}
          onChange={(e) => setEdited(e.target.value)}
          placeholder={`${title} content...`}
          aria-label={title}
          className="min-h-0 flex-1 resize-none rounded-lg border bg-transparent p-3 font-mono text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
        />
      ) : entry ? (
        <div className="min-h-0 flex-1 overflow-y-auto rounded-xl border p-4">
          <MemoryMarkdown text={shown} />
        </div>
      ) : (
        <EmptyState icon={emptyIcon} title={`No ${title.toLowerCase()} data yet`} />
      )}
    </div>
  )
}
