// Mounted once by the main window: a recording the shell was making when the app stopped (a crash, a kill)
// was never stopped, so nothing sent it to processing. Once per start, each such recap is sent as it
// stands: the backend holds its whole audio as it was streamed.
import { useQueryClient } from '@tanstack/react-query'
import { useEffect, useRef } from 'react'
import { getDesktopAPI, isDesktopShell } from '@/lib/desktop'
import { useWorkspaceId } from '@/lib/workspace'
import { recapApi, recapKeys, recapListOptions, type Recap } from './api'
import { getRecapLanguage, loadRecapAutosave, saveRecapAutosave } from './autosave'

/** Recorded here (no calendar event), started, never ended nor processed, and not the one recording now. */
export function interruptedRecordings(list: readonly Recap[], recordingId: string | null): Recap[] {
  return list.filter((r) => !!r.start && !r.end && !r.status && !r.synthesis && !r.event && r.id !== recordingId)
}

export function useRecordingRecovery(): void {
  const client = useQueryClient()
  const ws = useWorkspaceId()
  const checked = useRef(false)
  useEffect(() => {
    const api = getDesktopAPI()
    if (!isDesktopShell() || !api || ws === undefined || checked.current) return
    checked.current = true
    void (async () => {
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
        recapApi
          .uploadRecapWithRetry({ recapId: r.id, filePath: saved?.filePath ?? '', language: saved?.language ?? getRecapLanguage(r.id) })
          .then(
            () => {
              saveRecapAutosave(r.id, { status: 'uploaded' })
              void client.invalidateQueries({ queryKey: recapKeys.all(ws) })
            },
            (err: unknown) => console.warn('[recap] interrupted recording not processed:', err),
          )
      }
    })()
  }, [client, ws])
}
