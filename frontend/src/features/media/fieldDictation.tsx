// The dictation shortcut on pages without a message box (the recap page, the settings): the main window
// dictates into the text field that has the focus when dictation starts. The chat composer takes the
// shortcut over while it is mounted; the quick-chat bar while it is open.
import { useCallback, useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import { useI18n } from '@/i18n/i18n'
import { appEvents, subscribe } from '@/lib/appEvents'
import { dictatedText } from './composerDictation'
import { composerCount, composerWatchers, setBarOpen, useDictationAccelerator, useDictationShortcutToggle } from './dictationShortcut'
import { useMediaActions, useMediaState } from './MediaProvider'

type Field = HTMLInputElement | HTMLTextAreaElement | HTMLElement

const TEXT_INPUTS = new Set(['text', 'search', 'email', 'url', 'tel', ''])

/** The focused element when text can be typed into it. */
export function focusedTextField(): Field | null {
  const el = document.activeElement
  if (el instanceof HTMLTextAreaElement) return el.readOnly || el.disabled ? null : el
  if (el instanceof HTMLInputElement) return TEXT_INPUTS.has(el.getAttribute('type') ?? '') && !el.readOnly && !el.disabled ? el : null
  return el instanceof HTMLElement && el.isContentEditable ? el : null
}

/** Sets a field's text as typing would, so the page's own handlers see it. */
function setFieldText(field: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field) as object, 'value')?.set
  if (setter) setter.call(field, value)
  else field.value = value
  field.dispatchEvent(new Event('input', { bubbles: true }))
}

function FieldDictationWhenFree() {
  const { t } = useI18n()
  const { dictationListening } = useMediaState()
  const { registerDictationConsumer, startDictation, stopDictation } = useMediaActions()
  const accelerator = useDictationAccelerator()
  const target = useRef<{ field: Field; base: string } | null>(null)

  useEffect(
    () =>
      registerDictationConsumer({
        onResult: (text, isFinal) => {
          const at = target.current
          if (!at || !at.field.isConnected) return
          if (at.field instanceof HTMLInputElement || at.field instanceof HTMLTextAreaElement) {
            const value = dictatedText(at.base, text)
            setFieldText(at.field, value)
            if (isFinal) at.base = value
          } else if (isFinal) {
            // a rich-text editor takes the final text where its cursor is
            at.field.focus()
            document.execCommand('insertText', false, (at.base ? ' ' : '') + text)
            at.base = at.field.textContent ?? ''
          }
        },
        onError: (message) => toast.error(message),
      }),
    [registerDictationConsumer],
  )

  const listening = useRef(dictationListening)
  listening.current = dictationListening
  const toggle = useCallback(() => {
    if (listening.current) {
      stopDictation()
      return
    }
    const field = focusedTextField()
    if (!field) {
      toast(t('voice.focusField'))
      return
    }
    const base = field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement ? field.value : (field.textContent ?? '')
    target.current = { field, base }
    void startDictation()
  }, [startDictation, stopDictation, t])

  useDictationShortcutToggle(accelerator, toggle)
  return null
}

/** Whether a composer of this window holds the shortcut, followed as composers come and go. */
function useComposerHoldsShortcut(): boolean {
  const [held, setHeld] = useState(composerCount() > 0)
  useEffect(() => {
    const watch = () => setHeld(composerCount() > 0)
    composerWatchers.add(watch)
    watch()
    return () => void composerWatchers.delete(watch)
  }, [])
  return held
}

/** Mounted once by the main window: follows the quick-chat bar, and answers the shortcut when no composer does. */
export function FieldDictation() {
  useEffect(() => {
    const offs = [subscribe(appEvents.onQuickChatOpened(() => setBarOpen(true))), subscribe(appEvents.onQuickChatClosed(() => setBarOpen(false)))]
    return () => {
      for (const off of offs) off()
      setBarOpen(false)
    }
  }, [])
  return useComposerHoldsShortcut() ? null : <FieldDictationWhenFree />
}
