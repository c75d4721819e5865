// The filing view of recaps: folder cards with counts, the recaps of the chosen folder by day, and filing
// a recap by dragging it onto a folder card or through its menu.
import { ArrowLeft, CaretDown, Check, DotsThree, FileText, Notebook, Plus, UploadSimple, VideoCamera } from '@phosphor-icons/react'
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react'
import { useNavigate, useSearchParams } from 'react-router'
import { toast } from 'sonner'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu'
import { EmptyState } from '@/components/ui/empty-state'
import { PageFrame, PageScroll } from '@/components/ui/page-frame'
import { recapApi, recapStatusTone, recapStepLabel, useRecapList, type Recap } from '@/features/recap'
import { useI18n } from '@/i18n/i18n'
import { paths } from '@/lib/routes'
import { errorText } from '@/lib/shell'
import { cn } from '@/lib/utils'
import type { NoteFolder } from './api'
import { FolderCard, FolderCardPlaceholder, InlineNameField, NewFolderCard } from './FolderCards'
import {
  useCreateFolder,
  useDeleteFolder,
  useMoveToFolder,
  useNoteFolders,
  useNotesList,
  useNotesListRealtime,
  useRenameFolder,
} from './hooks'
import {
  filterFromParam,
  folderCounts,
  formatDurationBetween,
  formatTimeOfDay,
  groupByDay,
  isTodayDate,
  notesFilterOf,
  recapRows,
  synthesisPreview,
  UNFILED_DROP_ID,
  type FolderFilter,
} from './rows'
import { format } from 'date-fns'
import { fr as frLocale } from 'date-fns/locale'

const DRAG_THRESHOLD_PX = 5

function RecapIcon({ type, className }: { type?: string; className?: string }) {
  if (type === 'fileUpload' || type === 'file-upload') return <UploadSimple className={className} />
  if (type === 'teams' || type === 'google' || type === 'zoom') return <VideoCamera className={className} />
  return <FileText className={className} />
}

interface Drag {
  recap: Recap
  startX: number
  startY: number
  x: number
  y: number
  active: boolean
  target: string | null
}

/** Pointer dragging of recap rows onto folder cards (cards carry `data-drop-id`). */
function useRowDrag(onDrop: (recap: Recap, dropId: string) => void) {
  const [drag, setDrag] = useState<Drag | null>(null)
  const swallowClick = useRef(false)
  const onDropRef = useRef(onDrop)
  useEffect(() => {
    onDropRef.current = onDrop
  }, [onDrop])

  const pressed = drag !== null
  useEffect(() => {
    if (!pressed) return
    const move = (e: PointerEvent) =>
      setDrag((d) => {
        if (!d) return d
        const active = d.active || Math.hypot(e.clientX - d.startX, e.clientY - d.startY) > DRAG_THRESHOLD_PX
        if (!active) return d
        const el = document.elementFromPoint(e.clientX, e.clientY)
        const target = el?.closest<HTMLElement>('[data-drop-id]')?.dataset.dropId ?? null
        return { ...d, active, x: e.clientX, y: e.clientY, target }
      })
    const up = () =>
      setDrag((d) => {
        if (d?.active) {
          swallowClick.current = true
          if (d.target) onDropRef.current(d.recap, d.target)
        }
        return null
      })
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', up)
    window.addEventListener('pointercancel', up)
    return () => {
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', up)
      window.removeEventListener('pointercancel', up)
    }
  }, [pressed])

  const press = (recap: Recap, e: ReactPointerEvent) => {
    if (e.button !== 0) return
    setDrag({ recap, startX: e.clientX, startY: e.clientY, x: e.clientX, y: e.clientY, active: false, target: null })
  }
  /** True once for the click that ends a drag. */
  const takeSwallowedClick = () => {
    const s = swallowClick.current
    swallowClick.current = false
    return s
  }
  return { drag: drag?.active ? drag : null, press, takeSwallowedClick }
}

function MoveToFolderMenu({ recap, folders, onMove }: { recap: Recap; folders: NoteFolder[]; onMove: (target: string | null) => void }) {
  const { t } = useI18n()
  const current = recap.folder_id ?? null
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={t('notes.moreActions')}
          title={t('notes.moreActions')}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => e.stopPropagation()}
        >
          <DotsThree weight="bold" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="max-h-64 overflow-y-auto" onClick={(e) => e.stopPropagation()}>
        <DropdownMenuLabel>{t('notes.moveRecapTo')}</DropdownMenuLabel>
        <DropdownMenuItem disabled={current === null} onSelect={() => onMove(null)}>
          {current === null ? <Check /> : <span className="size-4" />}
          {t('notes.unfiled')}
        </DropdownMenuItem>
        {folders.length > 0 && <DropdownMenuSeparator />}
        {folders.map((f) => (
          <DropdownMenuItem key={f.id} disabled={current === f.id} onSelect={() => onMove(f.id)}>
            {current === f.id ? <Check /> : <span className="size-4" />}
            {f.name}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  )
}

function RecapStatusBadge({ recap }: { recap: Recap }) {
  const tone = recapStatusTone(recap.status)
  if (tone === 'error')
    return (
      <Badge variant="destructive" data-testid="recap-status">
        {recapStepLabel(recap.status)}
      </Badge>
    )
  if (tone !== 'active') return null
  const progress = recap.status?.progress
  return (
    <Badge variant="secondary" data-testid="recap-status">
      <span className="size-1.5 animate-pulse rounded-full bg-primary" />
      {recapStepLabel(recap.status)}
      {typeof progress === 'number' && progress > 0 && progress < 100 && ` ${Math.round(progress)}%`}
    </Badge>
  )
}

function NotesRecapRow({
  recap,
  folders,
  dimmed,
  onOpen,
  onPress,
  onMove,
}: {
  recap: Recap
  folders: NoteFolder[]
  dimmed: boolean
  onOpen: () => void
  onPress: (e: ReactPointerEvent) => void
  onMove: (target: string | null) => void
}) {
  const { t } = useI18n()
  const duration = formatDurationBetween(recap.start, recap.end)
  const preview = synthesisPreview(recap.synthesis)
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="recap-row"
      onPointerDown={onPress}
      onClick={onOpen}
      onDoubleClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onOpen()
      }}
      className={cn(
        'group flex cursor-pointer touch-none select-none items-start gap-3 rounded-lg px-3 py-2.5 transition-colors hover:bg-muted/60',
        dimmed && 'opacity-40',
      )}
    >
      <RecapIcon type={recap.type} className="mt-0.5 size-5 shrink-0 text-muted-foreground" />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2 text-sm">
          <span className="shrink-0 tabular-nums text-muted-foreground">{formatTimeOfDay(recap.start || recap.created_at)}</span>
          <span className="truncate font-medium">{recap.title?.trim() || t('notes.untitledMeeting')}</span>
          {duration && <span className="shrink-0 text-xs text-muted-foreground">{duration}</span>}
          {!!recap.participants_number && recap.participants_number > 0 && (
            <span className="shrink-0 text-xs text-muted-foreground">· {recap.participants_number}</span>
          )}
          <RecapStatusBadge recap={recap} />
        </div>
        {preview && <p className="mt-0.5 line-clamp-2 text-xs text-muted-foreground">{preview}</p>}
      </div>
      <MoveToFolderMenu recap={recap} folders={folders} onMove={onMove} />
    </div>
  )
}

function NotesPageHeader({
  filter,
  folders,
  onBack,
  onNewRecap,
  onRename,
  onDelete,
}: {
  filter: FolderFilter
  folders: NoteFolder[] | undefined
  onBack: () => void
  onNewRecap: () => void
  onRename: (folder: NoteFolder, name: string) => void
  onDelete: (folder: NoteFolder) => void
}) {
  const { t } = useI18n()
  const [editing, setEditing] = useState(false)
  const newRecap = (
    <Button onClick={onNewRecap}>
      <Plus />
      {t('notes.newRecap')}
    </Button>
  )
  if (filter === 'all')
    return (
      <div className="mb-6 flex items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold">{t('notes.recap')}</h1>
          <p className="mt-1 text-sm text-muted-foreground">{t('notes.description')}</p>
        </div>
        {newRecap}
      </div>
    )
  const folder = folders?.find((f) => f.id === filter)
  const title = filter === 'unfiled' ? t('notes.unfiled') : (folder?.name ?? t('notes.folder'))
  return (
    <div className="mb-6">
      <Button variant="ghost" size="sm" onClick={onBack} className="-ml-2 mb-2">
        <ArrowLeft />
        {t('notes.back')}
      </Button>
      <div className="flex items-center justify-between gap-4">
        <div className="flex min-w-0 items-center gap-1">
          {folder && editing ? (
            <InlineNameField
              initial={folder.name}
              className="text-2xl font-semibold"
              onCommit={(name) => {
                setEditing(false)
                if (name && name !== folder.name) onRename(folder, name)
              }}
              onCancel={() => setEditing(false)}
            />
          ) : folder ? (
            <button type="button" title={t('notes.renameFolder')} onClick={() => setEditing(true)} className="truncate text-left">
              <h1 className="truncate text-2xl font-semibold">{title}</h1>
            </button>
          ) : (
            <h1 className="truncate text-2xl font-semibold">{title}</h1>
          )}
          {folder && !editing && (
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button variant="ghost" size="icon-sm" aria-label={t('notes.folderActions')} title={t('notes.folderActions')}>
                  <CaretDown />
                </Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent align="start" onCloseAutoFocus={(e) => e.preventDefault()}>
                <DropdownMenuItem onSelect={() => setEditing(true)}>{t('notes.rename')}</DropdownMenuItem>
                <DropdownMenuItem variant="destructive" onSelect={() => onDelete(folder)}>
                  {t('notes.delete')}
                </DropdownMenuItem>
              </DropdownMenuContent>
            </DropdownMenu>
          )}
        </div>
        {newRecap}
      </div>
    </div>
  )
}

export default function NotesPage() {
  const { t, locale } = useI18n()
  const navigate = useNavigate()
  const [params, setParams] = useSearchParams()
  const filter = filterFromParam(params.get('folder'))
  const folders = useNoteFolders()
  const notes = useNotesList(notesFilterOf(filter))
  const recaps = useRecapList()
  const createFolder = useCreateFolder()
  const renameFolder = useRenameFolder()
  const deleteFolder = useDeleteFolder()
  const moveToFolder = useMoveToFolder()
  useNotesListRealtime()

  const setFilter = (next: FolderFilter) => {
    const p = new URLSearchParams(params)
    if (next === 'all') p.delete('folder')
    else p.set('folder', next)
    setParams(p)
  }

  const folderList = folders.data ?? []
  const folderName = (id: string | null) => (id === null ? t('notes.unfiled') : (folderList.find((f) => f.id === id)?.name ?? t('notes.movedToFolder')))

  const move = (recap: Recap, target: string | null) => {
    if ((recap.folder_id ?? null) === target) return
    moveToFolder.mutateAsync({ kind: 'recap', id: recap.id, folderId: target }).then(
      () => toast.success(t('notes.movedTo', { name: folderName(target) })),
      (err: unknown) => toast.error(t('notes.moveFailed'), { description: errorText(err) }),
    )
  }
  const { drag, press, takeSwallowedClick } = useRowDrag((recap, dropId) => move(recap, dropId === UNFILED_DROP_ID ? null : dropId))

  const failed = (text: string) => (err: unknown) => toast.error(text, { description: errorText(err) })
  const rename = (folder: NoteFolder, name: string) =>
    renameFolder.mutateAsync({ id: folder.id, name }).then(() => toast.success(t('notes.folderRenamed')), failed(t('notes.folderRenameFailed')))
  const remove = (folder: NoteFolder) => {
    if (!window.confirm(t('notes.deleteFolderConfirm', { name: folder.name }))) return
    deleteFolder.mutateAsync(folder.id).then(
      () => {
        toast.success(t('notes.folderDeleted'))
        if (filter === folder.id) setFilter('all')
      },
      failed(t('notes.folderDeleteFailed')),
    )
  }
  const newRecap = () => {
    const folderId = filter === 'all' || filter === 'unfiled' ? null : filter
    recapApi.createRecap({ folder_id: folderId, type: 'note' }).then(
      (r) => navigate(paths.recapDetail(r.id)),
      () => {},
    )
  }
  const openRecap = (recap: Recap) => {
    if (takeSwallowedClick()) return
    navigate(paths.recapDetail(recap.id))
  }

  const rows = recapRows(recaps.data ?? [], filter)
  const groups = groupByDay(rows)
  const counts = folderCounts(notes.data ?? [], recaps.data ?? [])
  const hoverTarget = (dropId: string) => {
    if (!drag || drag.target !== dropId) return false
    const current = drag.recap.folder_id ?? null
    return (dropId === UNFILED_DROP_ID ? null : dropId) !== current
  }
  const dateLocale = locale === 'fr' ? { locale: frLocale } : undefined
  const loading = notes.isLoading || recaps.isLoading
  const hasItems = rows.length > 0 || (notes.data?.length ?? 0) > 0

  return (
    <PageScroll>
      <PageFrame className="max-w-6xl">
        <NotesPageHeader
          filter={filter}
          folders={folders.data}
          onBack={() => setFilter('all')}
          onNewRecap={newRecap}
          onRename={rename}
          onDelete={remove}
        />

        {filter === 'all' && (
          <section className="mb-8">
            <h2 className="mb-3 text-sm font-medium text-muted-foreground">{t('notes.folders')}</h2>
            <div className="grid grid-cols-2 gap-3 sm:grid-cols-3 md:grid-cols-4 lg:grid-cols-5 xl:grid-cols-6">
              {folders.isLoading ? (
                Array.from({ length: 4 }, (_, i) => <FolderCardPlaceholder key={i} />)
              ) : (
                <>
                  <FolderCard
                    dropId={UNFILED_DROP_ID}
                    name={t('notes.unfiled')}
                    unfiled
                    count={counts.get(null) ?? 0}
                    highlighted={hoverTarget(UNFILED_DROP_ID)}
                    onOpen={() => setFilter('unfiled')}
                  />
                  {folderList.map((f) => (
                    <FolderCard
                      key={f.id}
                      dropId={f.id}
                      name={f.name}
                      count={counts.get(f.id) ?? 0}
                      highlighted={hoverTarget(f.id)}
                      onOpen={() => setFilter(f.id)}
                      onRename={(name) => rename(f, name)}
                      onDelete={() => remove(f)}
                    />
                  ))}
                  <NewFolderCard onCreate={(name) => createFolder.mutateAsync(name).catch(failed(t('notes.folderCreateFailed')))} />
                </>
              )}
            </div>
          </section>
        )}

        {loading ? (
          <p className="text-sm text-muted-foreground">{t('notes.loading')}</p>
        ) : hasItems ? (
          <div className="space-y-6">
            {groups.map((g) => (
              <section key={g.key} data-testid="day-group">
                <div className="mb-1 flex items-baseline gap-2 px-3">
                  <h3 className="text-sm font-semibold">{g.date ? format(g.date, 'EEEE d MMMM', dateLocale) : t('notes.undated')}</h3>
                  {g.date && <span className="text-xs text-muted-foreground">{format(g.date, 'yyyy')}</span>}
                  {isTodayDate(g.date) && <Badge variant="secondary">{t('notes.today')}</Badge>}
                  <span className="ml-auto text-xs text-muted-foreground">{g.rows.length}</span>
                </div>
                {g.rows.map((r) => (
                  <NotesRecapRow
                    key={r.id}
                    recap={r}
                    folders={folderList}
                    dimmed={drag?.recap.id === r.id}
                    onOpen={() => openRecap(r)}
                    onPress={(e) => press(r, e)}
                    onMove={(target) => move(r, target)}
                  />
                ))}
              </section>
            ))}
          </div>
        ) : filter === 'all' ? (
          <EmptyState icon={<Notebook />} title={t('notes.noRecentActivity')} />
        ) : (
          <EmptyState
            title={t('notes.nothingIn', {
              name: filter === 'unfiled' ? t('notes.unfiled') : (folderList.find((f) => f.id === filter)?.name ?? t('notes.thisFolder')),
            })}
            description={t('notes.emptyHint')}
            action={
              <Button onClick={newRecap}>
                <Plus />
                {t('notes.newRecap')}
              </Button>
            }
          />
        )}

        {drag && (
          <div
            data-testid="drag-chip"
            className="pointer-events-none fixed z-50 flex items-center gap-2 rounded-lg border bg-popover px-3 py-1.5 text-sm shadow-lg"
            style={{ left: drag.x + 12, top: drag.y + 12 }}
          >
            <RecapIcon type={drag.recap.type} className="size-4" />
            {drag.recap.title?.trim() || t('notes.untitledMeeting')}
          </div>
        )}
      </PageFrame>
    </PageScroll>
  )
}
