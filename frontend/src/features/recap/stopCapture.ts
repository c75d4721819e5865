// The page's half of stopping a recording: the file path kept in the autosave, the live transcript flushed,
// the end stamped and the recording uploaded with retries.
import type { CaptureStatus } from '@/lib/desktop'
import { recapApi, type Recap, type TranscriptEntry } from './api'
import { saveRecapAutosave, toTranscriptSegments } from './autosave'

/** The path a failed stop still names, as the shell appends it: "... (file_path: /x.wav)". */
export function filePathOfStopError(err: unknown): string | null {
  const text = err instanceof Error ? err.message : String(err)
  const m = /\(file_path: (.+)\)\s*$/.exec(text)
  return m && m[1].trim() ? m[1].trim() : null
}

export interface StopDeps {
  stop: () => Promise<CaptureStatus>
  recap: Recap
  lastFilePath: string | null
  history: TranscriptEntry[]
  language: string | null
  invalidate: () => void
}

/** Stops, then goes on with what the recording left. A failed stop that still names its file goes on
 * too and rethrows its error afterwards; one without a file changes nothing. */
export async function stopAndUpload({ stop, recap, lastFilePath, history, language, invalidate }: StopDeps): Promise<void> {
  let filePath: string | null
  let failure: unknown = null
  try {
    filePath = (await stop()).file_path || lastFilePath
  } catch (err) {
    filePath = filePathOfStopError(err)
    if (!filePath) throw err
    failure = err
  }
  const id = recap.id
  saveRecapAutosave(id, { filePath, status: 'stopped' })
  if (history.length > 0)
    recapApi.updateTranscript(id, toTranscriptSegments(history, recap.start ?? null)).catch((err: unknown) => console.warn('Transcript flush failed:', err))
  recapApi
    .updateRecap(id, { end: new Date().toISOString() })
    .then(invalidate, (err: unknown) => console.warn('End time patch failed:', err))
  if (filePath)
    recapApi
      .uploadRecapWithRetry({ recapId: id, filePath, language })
      .then(() => saveRecapAutosave(id, { status: 'uploaded' }))
      .catch((err: unknown) => console.warn('Upload failed:', err))
  if (failure) throw failure
}

/** Notes typed during a recording as stored on the recap: numbered blocks, blanks dropped. */
export function formatRecapNotes(texts: readonly string[]): string {
  return texts
    .map((t) => t.trim())
    .filter(Boolean)
    .map((t, i) => `### NOTE ${i + 1}\n${t}`)
    .join('\n\n')
}

export interface CardStop {
  recapId: string
  notes: string
  lastFilePath: string | null
  stop: () => Promise<{ file_path?: string | null }>
  /** Called once the capture has stopped, before the notes and the upload. */
  onStopped?: () => void
  onNotesFailed?: (err: unknown) => void
  onUploadFailed?: (err: unknown) => void
}

/**
 * The card's Stop: stops the capture, keeps the file path and the "stopped" state in the autosave,
 * stores the typed notes and uploads the recording with retries. False when the stop failed and named
 * no file (the card keeps recording); a failed stop that still names the file goes on with that file.
 */
export async function stopFromCard({ recapId, notes, lastFilePath, stop, onStopped, onNotesFailed, onUploadFailed }: CardStop): Promise<boolean> {
  let stoppedPath: string | null
  try {
    stoppedPath = (await stop()).file_path || null
  } catch (err) {
    console.error('Stop capture failed:', err)
    stoppedPath = filePathOfStopError(err)
    if (!stoppedPath) return false
  }
  const filePath = stoppedPath || lastFilePath
  saveRecapAutosave(recapId, { filePath, status: 'stopped' })
  onStopped?.()
  const text = formatRecapNotes([notes])
  const notesSaved = text
    ? recapApi.updateRecap(recapId, { notes: text }).catch((err: unknown) => {
        console.warn('Notes patch failed:', err)
        onNotesFailed?.(err)
      })
    : null
  const uploaded = filePath
    ? recapApi.uploadRecapWithRetry({ recapId, filePath }).then(
        () => saveRecapAutosave(recapId, { status: 'uploaded' }),
        (err: unknown) => {
          console.warn('Upload failed:', err)
          onUploadFailed?.(err)
        },
      )
    : null
  await Promise.all([notesSaved, uploaded])
  return true
}
