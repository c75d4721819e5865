// The notes of the chosen folder on the notes page: one row each, opening the note's page.
import { NotePencil } from '@phosphor-icons/react'
import { useNavigate } from 'react-router'
import { useI18n } from '@/i18n/i18n'
import { paths } from '@/lib/routes'
import type { Note } from './api'
import { formatTimeOfDay } from './rows'

const newestFirst = (a: Note, b: Note) => {
  const x = a.updated_at || a.created_at || ''
  const y = b.updated_at || b.created_at || ''
  return x < y ? 1 : x > y ? -1 : 0
}

export function NotesNoteRows({ notes }: { notes: Note[] }) {
  const { t } = useI18n()
  const navigate = useNavigate()
  if (notes.length === 0) return null
  return (
    <section className="mb-8" data-testid="note-rows">
      <div className="mb-2 flex items-center gap-2">
        <h3 className="text-sm font-semibold">{t('notes.notesHeading')}</h3>
        <span className="ml-auto text-xs text-muted-foreground">{notes.length}</span>
      </div>
      {[...notes].sort(newestFirst).map((n) => (
        <button
          key={n.id}
          type="button"
          data-testid="note-row"
          onClick={() => navigate(paths.noteDetail(n.id))}
          className="flex w-full items-center gap-3 rounded-lg px-2 py-2 text-left hover:bg-muted/60"
        >
          <span className="w-12 shrink-0 text-xs tabular-nums text-muted-foreground">{formatTimeOfDay(n.updated_at || n.created_at)}</span>
          <span className="flex size-8 shrink-0 items-center justify-center rounded-md bg-muted">
            <NotePencil />
          </span>
          <span className="min-w-0 flex-1">
            <span className="block truncate text-sm font-medium">{n.title?.trim() || t('note.untitled')}</span>
            {n.body.trim() && <span className="block truncate text-xs text-muted-foreground">{n.body.trim().split('\n')[0]}</span>}
          </span>
        </button>
      ))}
    </section>
  )
}
