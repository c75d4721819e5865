// Sends each recording that a crash or a kill cut off to processing (see useRecordingRecovery): the
// backend holds its whole audio as it was streamed.
import type { QueryClient } from '@tanstack/react-query'
import type { DesktopApi } from '@/lib/desktop'
import { recapApi, recapKeys, recapListOptions, type Recap } from './api'
import { getRecapLanguage, loadRecapAutosave, saveRecapAutosave } from './autosave'

/** Recorded here (no calendar event), started, never ended nor processed, and not the one recording now. */
export function interruptedRecordings(list: readonly Recap[], recordingId: string | null): Recap[] {
  return list.filter((r) => !!r.start && !r.end && !r.status && !r.synthesis && !r.event && r.id !== recordingId)
}

export async function recoverRecordings(client: QueryClient, ws: string, api: DesktopApi): Promise<void> {
  let list: Recap[]
  let recordingId: string | null
  try {
    list = (await client.fetchQuery(recapListOptions(ws))) ?? []
    // read after the list: a recap with a start in it was already being recorded then
    const status = await api.getCaptureStatus()
    recordingId = status.recording ? status.meeting_id : null
  } catch (err) {
    console.warn('[recap] interrupted recordings not checked:', err)
    return
  }
  for (const r of interruptedRecordings(list, recordingId)) {
    const saved = loadRecapAutosave(r.id)
    console.info('[recap] processing an interrupted recording', r.id)
    recapApi.uploadRecapWithRetry({ recapId: r.id, filePath: saved?.filePath ?? '', language: saved?.language ?? getRecapLanguage(r.id) }).then(
      () => {
        saveRecapAutosave(r.id, { status: 'uploaded' })
        void client.invalidateQueries({ queryKey: recapKeys.all(ws) })
      },
      (err: unknown) => console.warn('[recap] interrupted recording not processed:', err),
    )
  }
}
