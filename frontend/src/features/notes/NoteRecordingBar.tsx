// The recording control at the foot of a note: starts a meeting recording filed in the note's folder,
// holds the meeting notes typed while it runs, and stops whichever recording the shell is making.
import { Microphone, Stop, X } from '@phosphor-icons/react'
import { useQueryClient } from '@tanstack/react-query'
import { useState, type Dispatch, type SetStateAction } from 'react'
import { useNavigate } from 'react-router'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { useRecapTranscription } from '@/features/media'
import {
  filePathOfStopError,
  formatClock,
  formatRecapNotes,
  LanguageMenu,
  recapApi,
  recapKeys,
  saveRecapAutosave,
  setDefaultRecapLanguage,
  setRecapLanguage,
  startRecording,
  toTranscriptSegments,
  useActiveCapture,
  useDefaultRecapLanguage,
} from '@/features/recap'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { paths } from '@/lib/routes'
import { settingsKeys, type Settings } from '@/lib/settings'
import { shownErrorText } from '@/lib/shellErrors'
import { useWorkspaceId } from '@/lib/workspace'
import { useTickingElapsed } from './useTickingElapsed'

const now = () => new Date().toISOString()

/** The meeting notes typed while the recording runs, one box each. */
function MeetingNotesPanel({ notes, setNotes, onClose }: { notes: string[]; setNotes: Dispatch<SetStateAction<string[]>>; onClose: () => void }) {
  const { t } = useI18n()
  return (
    <div className="pointer-events-auto w-80 rounded-xl border bg-background/95 p-3 shadow-lg backdrop-blur" data-testid="meeting-notes">
      <div className="mb-2 flex items-center">
        <h2 className="text-sm font-semibold">{t('note.meetingNotes')}</h2>
        <Button variant="ghost" size="icon-sm" className="ml-auto" aria-label={t('note.closeNotes')} onClick={onClose}>
          <X />
        </Button>
      </div>
      <div className="flex max-h-72 flex-col gap-2 overflow-y-auto">
        {notes.map((n, i) => (
          <textarea
            key={i}
            rows={3}
            value={n}
            placeholder={t('note.notePlaceholder', { number: i + 1 })}
            onChange={(e) => setNotes((all) => all.map((v, k) => (k === i ? e.target.value : v)))}
            className="resize-none rounded-md border bg-transparent p-2 text-sm outline-none"
          />
        ))}
      </div>
      <Button variant="ghost" size="sm" className="mt-1" onClick={() => setNotes((all) => [...all, ''])}>
        {t('note.addNote')}
      </Button>
      <p className="text-xs text-muted-foreground">{t('note.savedOnStop')}</p>
    </div>
  )
}

export function NoteRecordingBar({ folderId }: { folderId: string | null }) {
  const { t } = useI18n()
  const navigate = useNavigate()
  const client = useQueryClient()
  const ws = useWorkspaceId() ?? ''
  const capture = useActiveCapture()
  const recording = capture.active
  const { fullHistoryRef } = useRecapTranscription(capture.meetingId ?? '')
  const [busy, setBusy] = useState(false)
  const [panelOpen, setPanelOpen] = useState(false)
  const [notes, setNotes] = useState<string[]>([''])
  const elapsed = useTickingElapsed(capture.durationMs, recording && !capture.paused)
  const [chosen, setChosen] = useState<string | null>(null)
  const fallbackLanguage = useDefaultRecapLanguage()
  const language = chosen ?? fallbackLanguage

  const refresh = (id: string) => {
    void client.invalidateQueries({ queryKey: recapKeys.detail(ws, id) })
    void client.invalidateQueries({ queryKey: recapKeys.list(ws) })
  }

  // The end and the typed notes, in the background once the page has moved to the recap; notes that fail
  // to save are told there, with a button that saves them again.
  const saveEnd = (id: string, end: string, text: string) => {
    recapApi.updateRecap(id, text ? { end, notes: text } : { end }).then(
      () => refresh(id),
      (err: unknown) => {
        console.warn('End time patch failed:', err)
        if (text)
          toast.error(t('note.notesNotSaved'), {
            description: shownErrorText(err, t),
            duration: Infinity,
            action: { label: t('note.saveNotes'), onClick: () => saveEnd(id, end, text) },
          })
      },
    )
  }

  const record = async () => {
    if (!getDesktopAPI()) {
      toast.error(t('note.startFailed'), { description: t('note.recordingDesktopOnly') })
      return
    }
    setBusy(true)
    let id: string | null = null
    try {
      id = (await recapApi.createRecap({ folder_id: folderId })).id
      setNotes([''])
      setRecapLanguage(id, language)
      await startRecording(id, language, client.getQueryData<Settings>(settingsKeys.all))
      const started = id
      recapApi.updateRecap(started, { start: now() }).then(
        () => refresh(started),
        (err: unknown) => console.warn('Start time patch failed:', err),
      )
    } catch (err) {
      console.error('Failed to start recap:', err)
      toast.error(t('note.startFailed'), { description: shownErrorText(err, t) })
      if (id) recapApi.updateRecap(id, { title: t('note.neverStartedTitle') }).catch(() => {})
    } finally {
      setBusy(false)
    }
  }

  /** Stops, then moves to the recap at once; the flush, the end and the upload go on in the background. */
  const stop = async () => {
    const id = capture.meetingId
    const api = getDesktopAPI()
    if (!id || !api) return
    setBusy(true)
    try {
      const end = now()
      let filePath: string | null
      try {
        filePath = (await api.stopMeetingCapture()).file_path || capture.filePath
      } catch (err) {
        console.error('Failed to stop recording:', err)
        toast.error(t('note.stopFailed'), { description: shownErrorText(err, t) })
        // a failed stop that still names its file goes on with that file; one without keeps recording
        filePath = filePathOfStopError(err)
        if (!filePath) return
      }
      saveRecapAutosave(id, { filePath, status: 'stopped' })
      const history = fullHistoryRef.current
      if (history.length > 0)
        recapApi.updateTranscript(id, toTranscriptSegments(history, null)).catch((err: unknown) => console.warn('Transcript flush failed:', err))
      const text = formatRecapNotes(notes)
      void navigate(paths.recapDetail(id))
      saveEnd(id, end, text)
      if (filePath)
        recapApi.uploadRecapWithRetry({ recapId: id, filePath, language }).then(
          () => saveRecapAutosave(id, { status: 'uploaded' }),
          (err: unknown) => console.warn('Upload failed:', err),
        )
      setPanelOpen(false)
      setNotes([''])
    } finally {
      setBusy(false)
    }
  }

  const choose = (code: string) => {
    setChosen(code)
    setDefaultRecapLanguage(code)
  }
  const written = notes.filter((n) => n.trim()).length

  return (
    <div className="pointer-events-none fixed inset-x-0 bottom-6 flex flex-col items-center gap-2">
      {recording && panelOpen && <MeetingNotesPanel notes={notes} setNotes={setNotes} onClose={() => setPanelOpen(false)} />}
      <div
        data-testid="note-recording-bar"
        className="pointer-events-auto flex items-center gap-2 rounded-full border bg-background/95 py-1.5 pr-1.5 pl-3 text-sm shadow-lg backdrop-blur"
      >
        {recording && (
          <>
            <span className="size-2 animate-pulse rounded-full bg-red-500" />
            <span className="tabular-nums" data-testid="note-recording-time">
              {formatClock(elapsed)}
            </span>
            <Button variant="ghost" size="sm" className="rounded-full" aria-pressed={panelOpen} onClick={() => setPanelOpen((o) => !o)}>
              {t('note.notes')} {written > 0 && written}
            </Button>
          </>
        )}
        <LanguageMenu variant="ghost" language={language} onChoose={choose} />
        {recording ? (
          <Button size="sm" variant="destructive" className="rounded-full" disabled={busy} onClick={() => void stop()}>
            <Stop weight="fill" />
            {t('note.stop')}
          </Button>
        ) : (
          <Button size="sm" className="rounded-full" disabled={busy} onClick={() => void record()}>
            <Microphone />
            {t('note.record')}
          </Button>
        )}
      </div>
    </div>
  )
}
