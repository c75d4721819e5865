// The agent's worker memory items: the searchable panel with its add, edit and delete dialogs, the item
// form with its cloud document picker, and the single-entry sections.
import { ClipboardText, PencilSimple } from '@phosphor-icons/react'
import { useState, type ReactNode } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { CenteredSpinner } from '@/features/knowledge'
import { useDebouncedValue } from '@/features/skills'
import { useI18n } from '@/i18n/i18n'
import type { MemoryItem } from './api'
import { useAllWorkerMemory, useCreateWorkerMemory, useDeleteWorkerMemory, useUpdateWorkerMemory, useWorkerMemory } from './hooks'
import { editFormOf, itemChanges, memoryKeyFromTitle, type MemoryItemFormData } from './memoryRules'
import { SEARCH_DELAY_MS } from './MemoryItemForm'
import { DeleteMemoryDialog, filled, MemoryFormDialog, MemoryItemsBody, MemoryPanelHeader } from './MemoryItemsParts'
import { EditButtons, MemoryMarkdown } from './MemoryTexts'

export interface MemoryItemsPanelProps {
  memoryCategory: string
  title: string
  subtitle?: string
  icon: ReactNode
  emptyIcon: ReactNode
  /** what an empty list shows */
  emptyTitle: string
  fetchAll?: boolean
  excludeCategories?: string[]
}


export function MemoryItemsPanel({ memoryCategory, title, subtitle, icon, emptyIcon, emptyTitle, fetchAll = false, excludeCategories = [] }: MemoryItemsPanelProps) {
  const { t } = useI18n()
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

  // the count in the title is of what this panel can show, so it never stands over an empty list
  const kept = received.filter((item) => !excludeCategories.includes(item.category ?? ''))
  const q = term.toLowerCase()
  const visible = kept.filter(
    (item) =>
      (filter === 'all' || item.category === filter) &&
      (!q || (item.key ?? '').toLowerCase().includes(q) || (item.value ?? '').toLowerCase().includes(q)),
  )

  const add = async () => {
    if (!filled(addForm)) return
    try {
      await create.mutateAsync({
        category: memoryCategory,
        item: {
          key: memoryKeyFromTitle(addForm.title),
          value: addForm.value.trim(),
          category: addForm.category,
          document_id: addForm.document_id ?? null,
          document_name: addForm.document_name,
        },
      })
      setAddOpen(false)
      toast.success(t('memory.itemAdded'))
    } catch {
      toast.error(t('memory.addFailed'))
    }
  }

  const save = async () => {
    if (!editing || !filled(editing.form)) return
    try {
      await update.mutateAsync({ category: memoryCategory, id: editing.item.id, changes: itemChanges(editing.item, editing.form) })
      setEditing(null)
      toast.success(t('memory.itemUpdated'))
    } catch {
      toast.error(t('memory.updateFailed'))
    }
  }

  const confirmDelete = async () => {
    if (!deleting) return
    try {
      await remove.mutateAsync({ category: memoryCategory, id: deleting.id })
      setDeleting(null)
      toast.success(t('memory.itemDeleted'))
    } catch {
      toast.error(t('memory.deleteFailed'))
    }
  }

  return (
    <div className="flex h-full flex-col gap-4 p-6" data-testid="memory-items-panel">
      <MemoryPanelHeader
        title={title}
        subtitle={subtitle}
        icon={icon}
        count={kept.length}
        typed={typed}
        onType={setTyped}
        filter={showFilter ? filter : undefined}
        onFilter={setFilter}
        busy={busy}
        onAdd={() => {
          setAddForm(emptyForm())
          setAddOpen(true)
        }}
      />
      <MemoryItemsBody
        loading={list.isLoading}
        failed={list.isError}
        items={visible}
        searching={typed !== '' || filter !== 'all'}
        emptyIcon={emptyIcon}
        emptyTitle={emptyTitle}
        busy={busy}
        onEdit={(item) => setEditing({ item, form: editFormOf(item) })}
        onDelete={setDeleting}
      />
      <MemoryFormDialog
        open={addOpen}
        form={addForm}
        title={t('memory.addTitle')}
        description={t('memory.addDescription')}
        confirmLabel={t('memory.add')}
        pending={create.isPending}
        onChange={setAddForm}
        onCancel={() => setAddOpen(false)}
        onConfirm={() => void add()}
      />
      <MemoryFormDialog
        open={editing !== null}
        form={editing?.form ?? null}
        title={t('memory.editTitle')}
        confirmLabel={t('memory.save')}
        pending={update.isPending}
        onChange={(form) => editing && setEditing({ ...editing, form })}
        onCancel={() => setEditing(null)}
        onConfirm={() => void save()}
      />
      <DeleteMemoryDialog open={deleting !== null} pending={remove.isPending} onCancel={() => setDeleting(null)} onConfirm={() => void confirmDelete()} />
    </div>
  )
}

export function DeepMemorySection() {
  const { t } = useI18n()
  return (
    <MemoryItemsPanel
      memoryCategory="deep_memory"
      title={t('memory.sections.deepMemory')}
      emptyTitle={t('memory.deepMemoryEmpty')}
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
  /** what shows while the category holds no entry */
  emptyTitle: string
}

/** The first item of one category as a markdown document, edited in place. */
export function MemoryEntrySection({ memoryCategory, title, subtitle, icon, emptyIcon, emptyTitle }: MemoryEntrySectionProps) {
  const { t } = useI18n()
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
      toast.success(t('memory.saved'))
    } catch {
      toast.error(t('memory.saveFailed'))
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
            <Button size="icon-sm" variant="ghost" aria-label={t('memory.editNamed', { title })} onClick={() => setEditing(true)}>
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
          placeholder={t('memory.contentOf', { title })}
          aria-label={title}
          className="min-h-0 flex-1 resize-none rounded-lg border bg-transparent p-3 font-mono text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
        />
      ) : entry ? (
        <div className="min-h-0 flex-1 overflow-y-auto rounded-xl border p-4">
          <MemoryMarkdown text={shown} />
        </div>
      ) : (
        <EmptyState icon={emptyIcon} title={emptyTitle} />
      )}
    </div>
  )
}
