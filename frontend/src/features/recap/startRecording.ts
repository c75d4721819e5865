// Starting a recording from a page of the main window (the recap page, a note page): the capture with the
// microphone and echo choice saved in the settings, then the live recap card in the cards window.
import { appEvents } from '@/lib/appEvents'
import { getDesktopAPI, showChatCards, type CaptureStatus } from '@/lib/desktop'
import { fetchSettings, recordingCaptureOptions, type Settings } from '@/lib/settings'
import { markRecapStarted } from './draft'

/** Shows the cards window with the recording's card (elapsed time, notes, Stop); a failure shows nothing more. */
export async function openRecordingCard(recapId: string, filePath: string | null): Promise<void> {
  try {
    await showChatCards()
    await appEvents.emitRecapCardOpen({ recapId, filePath })
  } catch (err) {
    console.warn('[recap] recording card not shown:', err)
  }
}

/**
 * Starts the shell's capture of the recap. The microphone and the echo switch are read from the settings
 * as saved now (whichever window changed them last; `cached` when they cannot be read). Rejects with the
 * shell's error when the capture does not start.
 */
export async function startRecording(recapId: string, language: string | null, cached?: Settings): Promise<CaptureStatus> {
  const api = getDesktopAPI()
  if (!api) throw new Error('Recording is available in the desktop app')
  markRecapStarted(recapId)
  const settings = await fetchSettings().catch(() => cached)
  const { micDeviceLabel, aecEnabled } = recordingCaptureOptions(settings)
  const status = await api.startMeetingCapture(recapId, language, micDeviceLabel, aecEnabled)
  void openRecordingCard(recapId, status?.file_path ?? null)
  return status
}
