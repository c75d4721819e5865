// The quick-chat bar's window events and keys, its typed commands and its screenshot.
import type { I18nValue } from '@/i18n/i18n'
import { useEffect, type RefObject } from 'react'
import { toast } from 'sonner'
import { appEvents, shellEvents, subscribe } from '@/lib/appEvents'
import { desktopApi, hideQuickChat, showMainWindow } from '@/lib/desktop'
import { createNote, runQuickChatAction } from './actions'
import { canCaptureScreen, isWindowsAgent } from './bar'
import type { ResultRow } from './api'
import type { BarRuntime } from './barRuntime'

/** Opening starts a new chat (unless one streams) and focuses the input, with the microphone when set;
 * closing clears the bar (unless one streams); the dictation shortcut dictates into the open bar. */
export function useBarOpenClose({
  want,
  whenLive,
  handleNewChat,
  reset,
  live,
  inputRef,
}: {
  want: () => void
  whenLive: (step: (runtime: BarRuntime) => void) => void
  handleNewChat: () => void
  reset: () => void
  live: RefObject<{ isLoading: boolean; autoMic: boolean }>
  inputRef: RefObject<HTMLTextAreaElement | null>
}) {
  useBarDictationShortcut(whenLive)
  useEffect(
    () =>
      subscribe(
        appEvents.onQuickChatOpened(() => {
          want()
          if (!live.current.isLoading) {
            handleNewChat()
            reset()
          }
          requestAnimationFrame(() => {
            inputRef.current?.focus()
            // with the live dictation: the runtime may still be loading on the first open
            if (live.current.autoMic) whenLive(({ dictation: d }) => live.current.autoMic && d.isSupported && !d.isListening && d.startListening())
          })
        }),
      ),
    [handleNewChat, reset, whenLive, want, live, inputRef],
  )
  useEffect(
    () =>
      subscribe(
        appEvents.onQuickChatClosed(() => {
          if (!live.current.isLoading) reset()
        }),
      ),
    [reset, live],
  )
}

/** While the bar is open, the dictation shortcut (sent to every window) dictates into the bar. */
export function useBarDictationShortcut(whenLive: (step: (runtime: BarRuntime) => void) => void) {
  useEffect(() => {
    let open = false
    const offs = [
      subscribe(appEvents.onQuickChatOpened(() => (open = true))),
      subscribe(appEvents.onQuickChatClosed(() => (open = false))),
      subscribe(shellEvents.onToggleDictation(() => open && whenLive(({ dictation }) => dictation.toggleListening()))),
    ]
    return () => {
      for (const off of offs) off()
    }
  }, [whenLive])
}

/** Escape hides the bar (leaving a note), Ctrl+N starts a new chat. */
export function useBarKeys(newChat: () => void, leaveNote: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        leaveNote()
        void hideQuickChat()
      } else if ((e.ctrlKey || e.metaKey) && (e.key === 'n' || e.key === 'N')) {
        e.preventDefault()
        newChat()
      }
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [newChat, leaveNote])
}

/** A typed command: a note opens in the bar, the other actions run in the shell. */
export function runBarCommand(action: string, openNote: (id: string) => void, t: I18nValue['t']) {
  if (action === 'create_note') {
    createNote().then(openNote, (e: unknown) => {
      console.error('Quick-chat create_note failed:', e)
      toast.error(t('quickChat.noteCreateFailed'))
    })
  } else {
    runQuickChatAction(action).catch((e: unknown) => {
      console.error('Quick-chat command failed:', e)
      toast.error(t('quickChat.commandFailed'))
    })
  }
}

/** The screen as an image to send with a question, where the system can capture it. */
export async function screenshotImages(t: I18nValue['t']): Promise<{ data: string; media_type: string; filename: string }[] | undefined> {
  const ua = navigator.userAgent
  if (isWindowsAgent(ua) || !canCaptureScreen(ua)) return undefined
  try {
    return [{ data: await desktopApi.captureScreen(), media_type: 'image/png', filename: 'quick-chat-screenshot.png' }]
  } catch (e) {
    console.error('[QuickChat] screen capture failed:', e)
    toast.error(t('quickChat.screenshotFailed'))
    return undefined
  }
}

/** Opens a result: a file with the system, a document in the main window. */
export function openResultRow(row: ResultRow, t: I18nValue['t']) {
  if (row.kind === 'file') {
    // the bar hides at once: a file the shell cannot open is left as before
    desktopApi.openFile(row.file.path).catch(() => undefined)
  } else {
    void showMainWindow()
    toast(t('quickChat.openingDoc', { title: row.doc.title?.trim() || row.doc.filename || '' }))
  }
}
