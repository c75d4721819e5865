// Who answers the dictation shortcut in a window. The chat composer does while it is mounted; elsewhere the
// main window dictates into the focused text field. While the quick-chat bar is open the main window leaves
// the shortcut to the bar (the shell sends it to every window), so one dictation runs, in the bar.
import { useEffect, useState } from 'react'
import { matchesAccelerator } from '@/lib/acceleratorText'
import { shellEvents } from '@/lib/appEvents'
import { getDictationShortcut, onDictationShortcutChanged } from '@/lib/desktop'

export const DEFAULT_DICTATION_ACCELERATOR = 'CommandOrControl+Shift+KeyM'

let composers = 0
let barOpen = false

/** A composer takes the shortcut until the returned function is called. */
export function claimDictationShortcut(): () => void {
  composers++
  for (const w of composerWatchers) w()
  return () => {
    composers--
    for (const w of composerWatchers) w()
  }
}

/** How many composers hold the shortcut, and the functions told when that changes. */
export const composerCount = () => composers
export const composerWatchers = new Set<() => void>()

/** The main window's record of the quick-chat bar being open. */
export function setBarOpen(open: boolean): void {
  barOpen = open
}

/** True while the bar is open and this window should leave the shortcut to it. */
export const leaveShortcutToBar = () => barOpen

/** The dictation accelerator: the shell's stored one, then every change it announces. */
export function useDictationAccelerator(): string {
  const [accelerator, setAccelerator] = useState(DEFAULT_DICTATION_ACCELERATOR)
  useEffect(() => {
    let gone = false
    // a shell that cannot tell keeps the default key
    getDictationShortcut()
      .then((a) => {
        if (!gone && a) setAccelerator(a)
      })
      .catch(() => {})
    const unlisten = onDictationShortcutChanged((a) => {
      if (a) setAccelerator(a)
    })
    return () => {
      gone = true
      void unlisten.then((u) => u())
    }
  }, [])
  return accelerator
}

/**
 * The shortcut toggles this window's dictation: typed in the window (before the page's own handlers), or sent by
 * the shell while the window is in the background (left to the quick-chat bar while it is open).
 */
export function useDictationShortcutToggle(accelerator: string, toggle: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!matchesAccelerator(e, accelerator)) return
      e.preventDefault()
      e.stopPropagation()
      toggle()
    }
    window.addEventListener('keydown', onKey, true)
    const unlisten = shellEvents.onToggleDictation(() => {
      if (!leaveShortcutToBar()) toggle()
    })
    return () => {
      window.removeEventListener('keydown', onKey, true)
      void unlisten.then((u) => u())
    }
  }, [accelerator, toggle])
}
