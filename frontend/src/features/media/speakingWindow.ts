// Which window plays a streamed spoken answer. The main window and the quick-chat bar each have their own
// /ws socket and both receive the answer; only the window the user last acted in (a press or a key) plays
// it, so it is heard once. With no such window on record, the main window plays. Outside the shell there is
// one page, and it always plays.
import { isDesktopShell, shell } from '@/lib/shell'

/** Browser storage (shared by the application's windows): the label of the window the user last acted in. */
export const SPEAKING_WINDOW_KEY = 'wyk_speaking_window'
const WINDOWS_THAT_SPEAK = new Set(['main', 'quick-chat'])

function thisWindow(): string | null {
  return isDesktopShell() ? shell().windowLabel : null
}

function stored(): string | null {
  try {
    return localStorage.getItem(SPEAKING_WINDOW_KEY)
  } catch {
    return null
  }
}

/** Records this window as the one the user acts in; called on each press and key. */
export function markSpeakingWindow(): void {
  const label = thisWindow()
  if (!label || stored() === label) return
  try {
    localStorage.setItem(SPEAKING_WINDOW_KEY, label)
  } catch {
    /* storage full or refused: the window on record stays */
  }
}

/** Whether this window plays a spoken answer that starts now. */
export function speaksHere(): boolean {
  const label = thisWindow()
  if (!label) return true
  const last = stored()
  return last && WINDOWS_THAT_SPEAK.has(last) ? last === label : label === 'main'
}

/** Follows the user's presses and keys in this window for as long as the returned function is not called. */
export function trackSpeakingWindow(): () => void {
  const options = { capture: true, passive: true }
  window.addEventListener('pointerdown', markSpeakingWindow, options)
  window.addEventListener('keydown', markSpeakingWindow, options)
  return () => {
    window.removeEventListener('pointerdown', markSpeakingWindow, options)
    window.removeEventListener('keydown', markSpeakingWindow, options)
  }
}
