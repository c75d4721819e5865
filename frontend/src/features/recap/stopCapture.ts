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
