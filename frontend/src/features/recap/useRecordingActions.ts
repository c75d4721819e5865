// The recap bar's actions: start, pause or resume and stop a recording, with the busy state and the
// moment between a stop and the processing the server reports.
import { useQueryClient } from '@tanstack/react-query'
import { useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import { useRecapTranscription } from '@/features/media'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { settingsKeys, type Settings } from '@/lib/settings'
import { shownErrorText } from '@/lib/shellErrors'
import { useWorkspaceId } from '@/lib/workspace'
import { isInProgress, recapApi, recapKeys, type Recap } from './api'
import type { ActiveCapture } from './hooks'
import { startRecording } from './startRecording'
import { stopAndUpload } from './stopCapture'

export function useRecordingActions(recap: Recap, capture: ActiveCapture, language: string) {
  const { t } = useI18n()
  const client = useQueryClient()
  const ws = useWorkspaceId() ?? ''
  const { fullHistoryRef } = useRecapTranscription(recap.id)
  const [busy, setBusy] = useState(false)
  const [justStopped, setJustStopped] = useState(false)
  const wasRecording = useRef(capture.active)

  const recording = capture.active
  const paused = capture.paused
  const finished = !!recap.synthesis
  const processing = isInProgress(recap.status)

  useEffect(() => {
    if (wasRecording.current && !recording) setJustStopped(true)
    wasRecording.current = recording
  }, [recording])
  useEffect(() => {
    if (justStopped && (processing || finished || recording)) setJustStopped(false)
  }, [justStopped, processing, finished, recording])

  const invalidate = () => {
    void client.invalidateQueries({ queryKey: recapKeys.detail(ws, recap.id) })
    void client.invalidateQueries({ queryKey: recapKeys.list(ws) })
  }

  const run = async (action: () => Promise<void>) => {
    setBusy(true)
    try {
      await action()
    } finally {
      setBusy(false)
    }
  }

  const start = () =>
    run(async () => {
      const api = getDesktopAPI()
      try {
        if (!api) throw new Error(t('recap.recordingUnavailable'))
        await startRecording(recap.id, language, client.getQueryData<Settings>(settingsKeys.all))
      } catch (err) {
        console.error('Failed to start capture:', err)
        toast.error(t('recap.bar.startFailed'), { description: shownErrorText(err, t) })
        return
      }
      recapApi.updateRecap(recap.id, { start: new Date().toISOString() }).then(invalidate, (err: unknown) => console.warn('Start time patch failed:', err))
    })

  const togglePause = () =>
    run(async () => {
      const api = getDesktopAPI()
      if (!api) return
      try {
        await (paused ? api.resumeMeetingCapture() : api.pauseMeetingCapture())
      } catch (err) {
        console.error('Failed to toggle pause:', err)
        toast.error(paused ? t('recap.bar.resumeFailed') : t('recap.bar.pauseFailed'), {
          description: shownErrorText(err, t),
        })
      }
    })

  const stop = () =>
    run(async () => {
      const api = getDesktopAPI()
      if (!api) return
      try {
        await stopAndUpload({
          stop: () => api.stopMeetingCapture(),
          recap,
          lastFilePath: capture.filePath,
          history: fullHistoryRef.current,
          language,
          invalidate,
        })
      } catch (err) {
        // The recording's file, when the stop still named one, is already on its way.
        if (/file_path:/.test(String(err instanceof Error ? err.message : err))) {
          setJustStopped(true)
          toast.error(t('recap.stopFailed'), { description: shownErrorText(err, t) })
        }
      }
    })

  return { busy, justStopped, start, togglePause, stop }
}
