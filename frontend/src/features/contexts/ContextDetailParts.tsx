// The context page's pieces: the top bar with its add-source menu, the editable name and description,
// and the source operations with their failure toasts.
import { ArrowLeft, Check, FileText, Lightning, PencilSimple, Plus, X } from '@phosphor-icons/react'
import { useEffect, useState } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { Input, Textarea } from '@/components/ui/input'
import { useI18n } from '@/i18n/i18n'
import { ApiError } from '@/lib/api'
import { getDesktopAPI } from '@/lib/desktop'
import { contextDocumentExtensions, type Context, type ContextSource, type SavedAction } from './api'
import { useAddContextSource, useRemoveContextSource, useReprocessContextSource, useUpdateContext } from './hooks'
import { ContextStatusBadge } from './parts'

/** The text after the last "/" or "\" of a path. */
export const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)

export function ContextDetailBar({ status, onBack, onAddDocuments, onAddAction }: { status: Context['status']; onBack: () => void; onAddDocuments: () => void; onAddAction: () => void }) {
  const { t } = useI18n()
  return (
    <div className="flex items-center gap-2 border-b border-border px-4 py-3">
      <Button variant="ghost" size="icon-sm" aria-label={t('common.back')} onClick={onBack}>
        <ArrowLeft />
      </Button>
      <ContextStatusBadge status={status} />
      <div className="flex-1" />
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button size="sm">
            <Plus />
            {t('contexts.addSource')}
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          <DropdownMenuItem onSelect={onAddDocuments}>
            <FileText />
            {t('contexts.addDocument')}
          </DropdownMenuItem>
          <DropdownMenuItem onSelect={onAddAction}>
            <Lightning />
            {t('contexts.addAction')}
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  )
}

/** The name and description, shown or edited in place. */
export function ContextHeading({ contextId, data }: { contextId: string; data: Context }) {
  const { t } = useI18n()
  const update = useUpdateContext()
  const [editing, setEditing] = useState(false)
  const [name, setName] = useState('')
  const [description, setDescription] = useState('')

  // While not editing, the buffers follow every answer.
  useEffect(() => {
    if (editing) return
    setName(data.name ?? '')
    setDescription(data.description ?? '')
  }, [data, editing])

  const save = () => {
    const trimmed = name.trim()
    if (!trimmed) return
    update.mutate(
      { contextId, payload: { name: trimmed, description: description.trim() } },
      {
        onSuccess: () => setEditing(false),
        onError: (error) => {
          console.error('Failed to update context', error)
          toast.error(t('contexts.updateFailed'))
        },
      },
    )
  }

  if (editing)
    return (
      <div className="flex flex-col gap-2">
        <Input className="h-10 text-lg font-semibold" placeholder={t('contexts.contextName')} value={name} autoFocus onChange={(e) => setName(e.target.value)} />
        <Textarea rows={2} placeholder={t('contexts.descriptionOptional')} value={description} onChange={(e) => setDescription(e.target.value)} />
        <div className="flex gap-2">
          <Button size="sm" variant="outline" disabled={update.isPending} onClick={() => setEditing(false)}>
            <X />
            {t('common.cancel')}
          </Button>
          <Button size="sm" disabled={update.isPending || name.trim() === ''} onClick={save}>
            <Check />
            {t('contexts.save')}
          </Button>
        </div>
      </div>
    )
  return (
    <div className="group">
      <div className="flex items-center gap-2">
        <h2 className="truncate text-xl font-semibold" data-testid="context-title">
          {data.name || t('contexts.untitled')}
        </h2>
        <Button variant="ghost" size="icon-xs" aria-label={t('contexts.edit')} className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100" onClick={() => setEditing(true)}>
          <PencilSimple />
        </Button>
      </div>
      <p className="text-sm text-muted-foreground">{data.description || t('contexts.noDescription')}</p>
    </div>
  )
}

/** Adding, reprocessing and removing a context's sources; failures are logged and toasted. */
export function useContextSourceActions(contextId: string) {
  const { t } = useI18n()
  const addSource = useAddContextSource()
  const removeSource = useRemoveContextSource()
  const reprocess = useReprocessContextSource()

  const addDocuments = async () => {
    const bridge = getDesktopAPI()
    if (!bridge?.selectFiles) {
      toast.error(t('contexts.pickerUnavailable'))
      return
    }
    const paths = await bridge.selectFiles([...contextDocumentExtensions], t('dialog.chooseFiles'))
    if (!paths || paths.length === 0) return
    for (const path of paths) {
      const displayName = fileNameOf(path)
      try {
        await addSource.mutateAsync({ contextId, payload: { source_type: 'document', source_ref: path, display_name: displayName } })
      } catch (error) {
        console.error('Failed to add document', path, error)
        // a file outside the allowed folders (restricted mode) gets its reason and the way out
        const outside = error instanceof ApiError && error.status === 403 && !error.code
        toast.error(t(outside ? 'contexts.outsideAllowed' : 'contexts.addFailed', { name: displayName }))
      }
    }
  }

  const addAction = (action: SavedAction, onAdded: () => void) =>
    addSource.mutate(
      { contextId, payload: { source_type: 'action', source_ref: action.id, display_name: action.title } },
      {
        onSuccess: onAdded,
        onError: (error) => {
          console.error('Failed to add action', error)
          toast.error(t('contexts.addActionFailed'))
        },
      },
    )

  const runReprocess = (source: ContextSource) =>
    reprocess.mutate(
      { contextId, sourceId: source.id },
      {
        onError: (error) => {
          console.error('Failed to reprocess', error)
          toast.error(t('contexts.reprocessFailed'))
        },
      },
    )

  const remove = (source: ContextSource) =>
    removeSource.mutate(
      { contextId, sourceId: source.id },
      {
        onError: (error) => {
          console.error('Failed to remove source', error)
          toast.error(t('contexts.removeFailed'))
        },
      },
    )

  const reprocessing = (source: ContextSource) => reprocess.isPending && reprocess.variables?.sourceId === source.id
  return { addDocuments, addAction, runReprocess, remove, reprocessing }
}
