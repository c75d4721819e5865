// A recap page's recovery of an interrupted visit: the saved transcript shown again when the recording
// is not running, and the retry of its processing from the saved file.
import { useEffect, useState } from 'react'
import { toast } from 'sonner'
import { useMediaActions } from '@/features/media'
import { useI18n } from '@/i18n/i18n'
import { shownErrorText } from '@/lib/shellErrors'
import { recapApi, type Recap } from './api'
import { loadRecapAutosave, removeRecapAutosave } from './autosave'

export function useRecapRecovery(
  id: string,
  { recap, recording, finished, language, refetch }: { recap: Recap | undefined; recording: boolean; finished: boolean; language: string; refetch: () => unknown },
) {
  const { t } = useI18n()
  const { restoreTranscription } = useMediaActions()
  const [restoredFor, setRestoredFor] = useState<string | null>(null)
  const [retrying, setRetrying] = useState(false)

  useEffect(() => {
    if (!recap) return
    if (finished) {
      removeRecapAutosave(id)
      if (restoredFor === id) setRestoredFor(null)
      return
    }
    if (recording || restoredFor === id) return
    const saved = loadRecapAutosave(id)
    if (saved && saved.transcript.length > 0) {
      restoreTranscription(id, saved.transcript)
      setRestoredFor(id)
    }
  }, [recap, id, finished, recording, restoredFor, restoreTranscription])

  const retry = async () => {
    setRetrying(true)
    try {
      const saved = loadRecapAutosave(id)
      if (saved?.filePath) {
        await recapApi.uploadRecap({ recapId: id, filePath: saved.filePath, language })
        await recapApi.synthesizeRecap({ recapId: id, language })
      } else {
        await recapApi.retryRecap(id, { language })
      }
      toast(t('recap.retryingToast'))
      void refetch()
    } catch (err) {
      toast.error(t('recap.retryFailed'), { description: shownErrorText(err, t) })
    } finally {
      setRetrying(false)
    }
  }

  return { restored: restoredFor === id, retrying, retry }
}
