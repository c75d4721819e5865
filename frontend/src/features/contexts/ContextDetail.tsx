// One context: its name and description (editable), its sources with their processing, adding documents
// through the shell's file chooser and saved actions through the picker.
import { ArrowLeft, Check, FileText, Lightning, PencilSimple, Plus, X } from '@phosphor-icons/react'
import { AnimatePresence } from 'motion/react'
import { useEffect, useMemo, useState } from 'react'
import { toast } from 'sonner'
import { ConfirmDialog } from '@/components/ui/alert-dialog'
import { Button } from '@/components/ui/button'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { Input, Textarea } from '@/components/ui/input'
import { CenteredSpinner } from '@/features/knowledge'
import { getDesktopAPI } from '@/lib/desktop'
import { contextDocumentExtensions, type ContextSource, type SavedAction } from './api'
import { ActionPickerDialog } from './ActionPickerDialog'
import { useAddContextSource, useContextDetail, useRemoveContextSource, useReprocessContextSource, useUpdateContext } from './hooks'
import { ContextSourceRow, ContextStatusBadge, SourcesEmptyState } from './parts'

/** The text after the last "/" or "\" of a path. */
export const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)

export function ContextDetail({ contextId, onBack }: { contextId: string; onBack: () => void }) {
  const detail = useContextDetail(contextId)
  const update = useUpdateContext()
  const addSource = useAddContextSource()
  const removeSource = useRemoveContextSource()
  const reprocess = useReprocessContextSource()
  const [editing, setEditing] = useState(false)
  const [name, setName] = useState('')
  const [description, setDescription] = useState('')
  const [pickerOpen, setPickerOpen] = useState(false)
  const [toRemove, setToRemove] = useState<ContextSource | null>(null)
  const data = detail.data
  const sources = useMemo(() => data?.sources ?? [], [data])
  const existingActionIds = useMemo(
    () => new Set(sources.filter((s) => s.source_type === 'action').map((s) => s.source_ref)),
    [sources],
  )

  // While not editing, the buffers follow every answer.
  useEffect(() => {
    if (editing || !data) return
    setName(data.name ?? '')
    setDescription(data.description ?? '')
  }, [data, editing])

  if (detail.isLoading) return <CenteredSpinner />
  if (!data) return <p className="flex h-full items-center justify-center text-sm text-muted-foreground">Context not found.</p>

  const save = () => {
    const trimmed = name.trim()
    if (!trimmed) return
    update.mutate(
      { contextId, payload: { name: trimmed, description: description.trim() } },
      {
        onSuccess: () => setEditing(false),
        onError: (error) => {
          console.error('Failed to update context', error)
          toast.error('Failed to update context')
        },
      },
    )
  }

  const addDocuments = async () => {
    const bridge = getDesktopAPI()
    if (!bridge?.selectFiles) {
      toast.error('File picker is unavailable in this environment')
      return
    }
    const paths = await bridge.selectFiles([...contextDocumentExtensions])
    if (!paths || paths.length === 0) return
    for (const path of paths) {
      const displayName = fileNameOf(path)
      try {
        await addSource.mutateAsync({ contextId, payload: { source_type: 'document', source_ref: path, display_name: displayName } })
      } catch (error) {
        console.error('Failed to add document', path, error)
        toast.error(`Failed to add ${displayName}`)
      }
    }
  }

  const pickAction = (action: SavedAction) =>
    addSource.mutate(
      { contextId, payload: { source_type: 'action', source_ref: action.id, display_name: action.title } },
      {
        onSuccess: () => setPickerOpen(false),
        onError: (error) => {
          console.error('Failed to add action', error)
          toast.error('Failed to add action')
        },
      },
    )

  const runReprocess = (source: ContextSource) =>
    reprocess.mutate(
      { contextId, sourceId: source.id },
      {
        onError: (error) => {
          console.error('Failed to reprocess', error)
          toast.error('Failed to reprocess source')
        },
      },
    )

  const confirmRemove = () => {
    const source = toRemove
    setToRemove(null)
    if (!source) return
    removeSource.mutate(
      { contextId, sourceId: source.id },
      {
        onError: (error) => {
          console.error('Failed to remove source', error)
          toast.error('Failed to remove source')
        },
      },
    )
  }

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="context-detail">
      <div className="flex items-center gap-2 border-b border-border px-4 py-3">
        <Button variant="ghost" size="icon-sm" aria-label="Back" onClick={onBack}>
          <ArrowLeft />
        </Button>
        <ContextStatusBadge status={data.status} />
        <div className="flex-1" />
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button size="sm">
              <Plus />
              Add source
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end">
            <DropdownMenuItem onSelect={() => void addDocuments()}>
              <FileText />
              Add document
            </DropdownMenuItem>
            <DropdownMenuItem onSelect={() => setPickerOpen(true)}>
              <Lightning />
              Add action
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
        {editing ? (
          <div className="flex flex-col gap-2">
            <Input
              className="h-10 text-lg font-semibold"
              placeholder="Context name"
              value={name}
              autoFocus
              onChange={(e) => setName(e.target.value)}
            />
            <Textarea rows={2} placeholder="Description (optional)" value={description} onChange={(e) => setDescription(e.target.value)} />
            <div className="flex gap-2">
              <Button size="sm" variant="outline" disabled={update.isPending} onClick={() => setEditing(false)}>
                <X />
                Cancel
              </Button>
              <Button size="sm" disabled={update.isPending || name.trim() === ''} onClick={save}>
                <Check />
                Save
              </Button>
            </div>
          </div>
        ) : (
          <div className="group">
            <div className="flex items-center gap-2">
              <h2 className="truncate text-xl font-semibold" data-testid="context-title">
                {data.name || 'Untitled'}
              </h2>
              <Button
                variant="ghost"
                size="icon-xs"
                aria-label="Edit"
                className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
                onClick={() => setEditing(true)}
              >
                <PencilSimple />
              </Button>
            </div>
            <p className="text-sm text-muted-foreground">{data.description || 'No description'}</p>
          </div>
        )}
        <h3 className="mb-2 mt-6 text-sm font-medium">Sources ({sources.length})</h3>
        {sources.length === 0 ? (
          <SourcesEmptyState onAddDocuments={() => void addDocuments()} />
        ) : (
          <div className="flex flex-col gap-2">
            <AnimatePresence initial={false}>
              {sources.map((source) => (
                <ContextSourceRow
                  key={source.id}
                  source={source}
                  onRemove={() => setToRemove(source)}
                  onReprocess={() => runReprocess(source)}
                  isReprocessing={reprocess.isPending && reprocess.variables?.sourceId === source.id}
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
        title="Remove source?"
        description={`"${toRemove?.display_name ?? ''}" and its embeddings will be removed from this context.`}
        cancelLabel="Cancel"
        confirmLabel="Remove"
        onConfirm={confirmRemove}
      />
      <ActionPickerDialog open={pickerOpen} onOpenChange={setPickerOpen} onPick={pickAction} existingActionIds={existingActionIds} />
    </div>
  )
}
