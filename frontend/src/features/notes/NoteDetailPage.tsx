// One note as a sheet of paper: title, chips and the rich-text body, each saved 800 ms after the last
// change. A failed save keeps the text on the page, says so and tries again.
import { ArrowLeft, CalendarBlank, Check, DotsThree, Folder, User } from '@phosphor-icons/react'
import { useQueryClient } from '@tanstack/react-query'
import { format, isToday, isValid, parseISO } from 'date-fns'
import { fr as frLocale } from 'date-fns/locale'
import { useRef } from 'react'
import { useNavigate, useParams } from 'react-router'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { PageScroll } from '@/components/ui/page-frame'
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu'
import { Spinner } from '@/components/ui/spinner'
import { NoteEditor } from '@/features/note-editor'
import { useI18n } from '@/i18n/i18n'
import { useDelayedSave } from '@/lib/delayedSave'
import { useAutoHeight, useScrollTopOnArrival } from '@/lib/detailPage'
import { ROUTES } from '@/lib/routes'
import { errorText } from '@/lib/shell'
import { useWorkspaceId } from '@/lib/workspace'
import { noteKeys, notesApi } from './api'
import { useNote, useNoteFolders, useNoteRealtime, useUpdateNote } from './hooks'
import { NoteRecordingBar } from './NoteRecordingBar'

export { RETRY_DELAY_MS, SAVE_DELAY_MS } from '@/lib/delayedSave'

const FIELDS = ['title', 'body'] as const

/** "Rename": the title takes the focus with its text selected, so what the user types replaces it. */
function renameTitle(title: HTMLTextAreaElement | null) {
  title?.focus()
  title?.select()
}

function dateChip(createdAt: string | undefined, today: string, locale: 'en' | 'fr'): string {
  if (!createdAt) return today
  const d = parseISO(createdAt)
  if (!isValid(d) || isToday(d)) return today
  return format(d, 'EEEE d MMMM', locale === 'fr' ? { locale: frLocale } : undefined)
}

export default function NoteDetailPage() {
  const { id } = useParams<{ id: string }>()
  const { t, locale } = useI18n()
  const navigate = useNavigate()
  const client = useQueryClient()
  const ws = useWorkspaceId() ?? ''
  const note = useNote(id)
  const folders = useNoteFolders()
  const update = useUpdateNote(id)
  useNoteRealtime(id)

  const server = note.data
  const { texts, dirty, failed, change } = useDelayedSave(
    id,
    FIELDS,
    server && { title: server.title, body: server.body },
    (field, value) => update.mutateAsync(field === 'title' ? { title: value.trim() || t('note.untitled') } : { body: value }),
  )
  const { title, body } = texts
  const titleRef = useRef<HTMLTextAreaElement>(null)
  const scrollRef = useRef<HTMLDivElement>(null)

  useScrollTopOnArrival(scrollRef, id)
  useAutoHeight(titleRef, [title, server])

  const remove = async () => {
    if (!id || !window.confirm(t('note.deleteConfirm'))) return
    try {
      await notesApi.deleteNote(id)
    } catch (err) {
      toast.error(t('note.deleteFailed'), { description: errorText(err) })
      return
    }
    void client.invalidateQueries({ queryKey: noteKeys.lists(ws) })
    navigate(ROUTES.notes)
  }

  const moveTo = (folderId: string | null) => {
    update.mutateAsync({ folder_id: folderId }).catch((err: unknown) => toast.error(t('notes.moveFailed'), { description: errorText(err) }))
  }

  if (note.isError && !server)
    return <div className="flex h-full items-center justify-center text-sm text-muted-foreground">{t('note.loadFailed')}</div>
  if (!server)
    return (
      <div className="flex h-full items-center justify-center">
        <Spinner size="md" />
      </div>
    )

  const folderList = folders.data ?? []
  const folder = folderList.find((f) => f.id === server.folder_id)
  const saving = dirty.title || dirty.body
  const saveFailed = failed.title || failed.body

  return (
    <PageScroll ref={scrollRef} className="bg-[hsl(42_38%_96%)] pb-32 dark:bg-background">
      <div className="mx-auto w-full max-w-3xl px-8 pt-6">
        <div className="mb-8 flex items-center gap-2">
          <Button variant="ghost" size="icon-sm" aria-label={t('note.backToNotes')} onClick={() => navigate(ROUTES.notes)}>
            <ArrowLeft />
          </Button>
          <span className="ml-auto text-xs text-muted-foreground" data-testid="save-status">
            {saving ? t('note.saving') : t('note.saved')}
          </span>
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button variant="ghost" size="icon-sm" aria-label={t('note.actions')} title={t('note.actions')}>
                <DotsThree weight="bold" />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end" onCloseAutoFocus={(e) => e.preventDefault()}>
              <DropdownMenuItem onSelect={() => window.setTimeout(() => renameTitle(titleRef.current), 0)}>{t('note.rename')}</DropdownMenuItem>
              <DropdownMenuItem variant="destructive" onSelect={() => void remove()}>
                {t('note.deleteNote')}
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        </div>

        {saveFailed && (
          <div role="alert" className="mb-4 rounded-lg border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm text-destructive">
            {t('note.saveFailed')}
          </div>
        )}

        <textarea
          ref={titleRef}
          rows={1}
          value={title}
          placeholder={t('note.titlePlaceholder')}
          aria-label={t('note.titlePlaceholder')}
          spellCheck={false}
          onChange={(e) => change('title', e.target.value.replace(/\r?\n/g, ''))}
          onKeyDown={(e) => {
            if (e.key === 'Enter') e.preventDefault()
          }}
          className="w-full resize-none overflow-hidden bg-transparent text-4xl font-semibold tracking-tight outline-none placeholder:text-muted-foreground/50"
        />

        <div className="mt-3 mb-8 flex flex-wrap items-center gap-2 text-xs">
          <span className="inline-flex items-center gap-1 rounded-full border px-2.5 py-1 text-muted-foreground">
            <CalendarBlank />
            {dateChip(server.created_at, t('note.today'), locale)}
          </span>
          <span className="inline-flex items-center gap-1 rounded-full border px-2.5 py-1 text-muted-foreground">
            <User />
            {t('note.me')}
          </span>
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <button type="button" className="inline-flex items-center gap-1 rounded-full border px-2.5 py-1 text-muted-foreground hover:bg-muted">
                <Folder />
                {folder?.name ?? t('note.addToFolder')}
              </button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="start">
              <DropdownMenuItem onSelect={() => moveTo(null)}>
                {server.folder_id === null ? <Check /> : <span className="size-4" />}
                {t('note.unfiled')}
              </DropdownMenuItem>
              {folderList.length > 0 && <DropdownMenuSeparator />}
              {folderList.map((f) => (
                <DropdownMenuItem key={f.id} onSelect={() => moveTo(f.id)}>
                  {server.folder_id === f.id ? <Check /> : <span className="size-4" />}
                  {f.name}
                </DropdownMenuItem>
              ))}
            </DropdownMenuContent>
          </DropdownMenu>
        </div>

        <NoteEditor key={id} value={body} onChange={(md) => change('body', md)} placeholder={t('note.bodyPlaceholder')} autoFocus />
      </div>
      <NoteRecordingBar folderId={server.folder_id ?? null} />
    </PageScroll>
  )
}
