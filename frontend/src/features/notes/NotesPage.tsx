// The filing view of recaps: folder cards with counts, the recaps of the chosen folder by day, and filing
// a recap by dragging it onto a folder card or through its menu.
import { Notebook, Plus } from '@phosphor-icons/react'
import { useEffect, useRef, type PointerEvent as ReactPointerEvent } from 'react'
import { useNavigate, useSearchParams } from 'react-router'
import { toast } from 'sonner'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { PageFrame, PageScroll } from '@/components/ui/page-frame'
import { useNewRecap, useRecapList, type Recap, useActiveCapture, type ActiveCapture } from '@/features/recap'
import { useI18n } from '@/i18n/i18n'
import { paths } from '@/lib/routes'
import { errorText } from '@/lib/shell'
import type { NoteFolder } from './api'
import { FolderCard, FolderCardPlaceholder, NewFolderCard } from './FolderCards'
import {
  useCreateFolder,
  useDeleteFolder,
  useMoveToFolder,
  useNoteFolders,
  useNotesList,
  useNotesListRealtime,
  useRenameFolder,
} from './hooks'
import { NotesNoteRows } from './NotesNoteRows'
import { NotesPageHeader } from './NotesPageHeader'
import { NotesRecapRow, RecapIcon } from './NotesRecapRow'
import { filterFromParam, folderCounts, groupByDay, isTodayDate, notesFilterOf, recapRows, UNFILED_DROP_ID, type DayGroup, type FolderFilter } from './rows'
import { useRowDrag, type Drag } from './useRowDrag'
import { format } from 'date-fns'
import { fr as frLocale } from 'date-fns/locale'

/** A recording started elsewhere whose recap the list does not hold yet refreshes the list once. */
function useListRefreshForRecording(capture: ActiveCapture, recaps: { data?: Recap[]; isFetching: boolean; refetch: () => unknown }) {
  const asked = useRef<string | null>(null)
  const id = capture.active ? capture.meetingId : null
  const missing = !!id && !!recaps.data && !recaps.data.some((r) => r.id === id)
  useEffect(() => {
    if (!missing || !id || recaps.isFetching || asked.current === id) return
    asked.current = id
    void recaps.refetch()
  }, [missing, id, recaps])
}

/** The folder cards: "Unfiled", one per folder and "New folder" (placeholders while the folders load). */
function FolderGrid({
  folders,
  loading,
  counts,
  hoverTarget,
  onOpen,
  onRename,
  onDelete,
  onCreate,
}: {
  folders: NoteFolder[]
  loading: boolean
  counts: Map<string | null, number>
  hoverTarget: (dropId: string) => boolean
  onOpen: (filter: FolderFilter) => void
  onRename: (folder: NoteFolder, name: string) => void
  onDelete: (folder: NoteFolder) => void
  onCreate: (name: string) => void
}) {
  const { t } = useI18n()
  return (
    <section className="mb-8">
      <h2 className="mb-3 text-sm font-medium text-muted-foreground">{t('notes.folders')}</h2>
      <div className="grid grid-cols-2 gap-3 sm:grid-cols-3 md:grid-cols-4 lg:grid-cols-5 xl:grid-cols-6">
        {loading ? (
          Array.from({ length: 4 }, (_, i) => <FolderCardPlaceholder key={i} />)
        ) : (
          <>
            <FolderCard
              dropId={UNFILED_DROP_ID}
              name={t('notes.unfiled')}
              unfiled
              count={counts.get(null) ?? 0}
              highlighted={hoverTarget(UNFILED_DROP_ID)}
              onOpen={() => onOpen('unfiled')}
            />
            {folders.map((f) => (
              <FolderCard
                key={f.id}
                dropId={f.id}
                name={f.name}
                count={counts.get(f.id) ?? 0}
                highlighted={hoverTarget(f.id)}
                onOpen={() => onOpen(f.id)}
                onRename={(name) => onRename(f, name)}
                onDelete={() => onDelete(f)}
              />
            ))}
            <NewFolderCard onCreate={onCreate} />
          </>
        )}
      </div>
    </section>
  )
}

/** The recap rows grouped by day, each group under its heading. */
function DayGroups({
  groups,
  folders,
  drag,
  recordingId,
  onOpen,
  onPress,
  onMove,
}: {
  groups: DayGroup[]
  folders: NoteFolder[]
  drag: Drag | null
  recordingId: string | null
  onOpen: (recap: Recap) => void
  onPress: (recap: Recap, e: ReactPointerEvent) => void
  onMove: (recap: Recap, target: string | null) => void
}) {
  const { t, locale } = useI18n()
  const dateLocale = locale === 'fr' ? { locale: frLocale } : undefined
  return (
    <div className="stack-6">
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
              folders={folders}
              dimmed={drag?.recap.id === r.id}
              recording={recordingId === r.id}
              onOpen={() => onOpen(r)}
              onPress={(e) => onPress(r, e)}
              onMove={(target) => onMove(r, target)}
            />
          ))}
        </section>
      ))}
    </div>
  )
}

/** The chip that follows the pointer while a row is dragged. */
function DragChip({ drag }: { drag: Drag }) {
  const { t } = useI18n()
  return (
    <div
      data-testid="drag-chip"
      className="pointer-events-none fixed z-50 flex items-center gap-2 rounded-lg border bg-popover px-3 py-1.5 text-sm shadow-lg"
      style={{ left: drag.x + 12, top: drag.y + 12 }}
    >
      <RecapIcon type={drag.recap.type} className="size-4" />
      {drag.recap.title?.trim() || t('notes.untitledMeeting')}
    </div>
  )
}

export default function NotesPage() {
  const { t } = useI18n()
  const navigate = useNavigate()
  const [params, setParams] = useSearchParams()
  const filter = filterFromParam(params.get('folder'))
  const folders = useNoteFolders()
  const notes = useNotesList(notesFilterOf(filter))
  const recaps = useRecapList()
  const capture = useActiveCapture()
  useListRefreshForRecording(capture, recaps)
  const createFolder = useCreateFolder()
  const renameFolder = useRenameFolder()
  const deleteFolder = useDeleteFolder()
  const moveToFolder = useMoveToFolder()
  useNotesListRealtime()
  const openNewRecap = useNewRecap()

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
  const newRecap = () => openNewRecap({ folder_id: filter === 'all' || filter === 'unfiled' ? null : filter, type: 'note' })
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
          <FolderGrid
            folders={folderList}
            loading={folders.isLoading}
            counts={counts}
            hoverTarget={hoverTarget}
            onOpen={setFilter}
            onRename={rename}
            onDelete={remove}
            onCreate={(name) => createFolder.mutateAsync(name).catch(failed(t('notes.folderCreateFailed')))}
          />
        )}

        {loading ? (
          <p className="text-sm text-muted-foreground">{t('notes.loading')}</p>
        ) : hasItems ? (
          <>
            <NotesNoteRows notes={notes.data ?? []} />
            <DayGroups groups={groups} folders={folderList} drag={drag} recordingId={capture.active ? capture.meetingId : null} onOpen={openRecap} onPress={press} onMove={move} />
          </>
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

        {drag && <DragChip drag={drag} />}
      </PageFrame>
    </PageScroll>
  )
}
