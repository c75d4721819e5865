// Dictation into a message box: results appended to the text as it was when dictation started, the
// dictation key and the shell's dictation shortcut, the button and the full-window overlay.
import { Microphone } from '@phosphor-icons/react'
import { memo, useCallback, useEffect, useMemo, useRef } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { Kbd, KbdGroup } from '@/components/ui/kbd'
import { WithTooltip } from '@/components/ui/tooltip'
import { useI18n } from '@/i18n/i18n'
import { acceleratorParts, formatAccelerator } from '@/lib/acceleratorText'
import { cn } from '@/lib/utils'
import { claimDictationShortcut, useDictationAccelerator, useDictationShortcutToggle } from './dictationShortcut'
import { useDictationInput } from './MediaProvider'

export { DEFAULT_DICTATION_ACCELERATOR } from './dictationShortcut'

export const OVERLAY_TEXT_MAX = 160
const BAR_DELAYS = [0, 0.15, 0.3, 0.1, 0.25, 0.05, 0.2]

/** The field's text for a dictation result: the base, a space when needed, then the result. */
export function dictatedText(base: string, result: string): string {
  if (!result) return base
  const sep = base !== '' && !base.endsWith(' ') ? ' ' : ''
  return base + sep + result
}

/** What the overlay shows of the text: its last 160 characters behind "…" when longer. */
export function overlayText(text: string): string | null {
  if (!text) return null
  return text.length > OVERLAY_TEXT_MAX ? `…${text.slice(-OVERLAY_TEXT_MAX)}` : text
}

export interface ComposerDictation {
  listening: boolean
  supported: boolean
  accelerator: string
  toggle: () => void
  validate: () => void
  cancel: () => void
}

/** Dictation for one message box; `setText` replaces the box's text. */
/** `text` reads the box's text as it is now (a box typed into without rendering has no text prop to pass). */
export function useComposerDictation(text: () => string, setText: (value: string) => void): ComposerDictation {
  const base = useRef('')
  const snapshot = useRef('')
  const live = useRef({ text, setText })
  live.current = { text, setText }
  const input = useDictationInput({
    onResult: (result, isFinal) => {
      const value = dictatedText(base.current, result)
      live.current.setText(value)
      if (isFinal) base.current = value
    },
    onError: (message) => {
      console.error('[Voice] Error:', message)
      toast.error(message)
    },
  })
  const { isListening, isSupported, toggleListening, stopListening } = input

  // The text as it is when listening starts is both what Cancel restores and what results follow.
  const was = useRef(false)
  useEffect(() => {
    if (isListening && !was.current) {
      snapshot.current = live.current.text()
      base.current = live.current.text()
    }
    was.current = isListening
  }, [isListening])

  const accelerator = useDictationAccelerator()
  useEffect(() => claimDictationShortcut(), [])

  const toggle = useCallback(() => toggleListening(), [toggleListening])
  useDictationShortcutToggle(accelerator, toggle)

  const validate = useCallback(() => stopListening(), [stopListening])
  const cancel = useCallback(() => {
    stopListening()
    base.current = snapshot.current
    live.current.setText(snapshot.current)
  }, [stopListening])

  // the same object while nothing changes: the memoised button and overlay render only when it does
  return useMemo(() => ({ listening: isListening, supported: isSupported, accelerator, toggle, validate, cancel }), [isListening, isSupported, accelerator, toggle, validate, cancel])
}

export const DictationButton = memo(function DictationButton({ dictation, disabled }: { dictation: ComposerDictation; disabled?: boolean }) {
  const { t } = useI18n()
  if (!dictation.supported) return null
  const title = dictation.listening ? t('chat.stopDictation') : `${t('chat.dictateMessage')} (${formatAccelerator(dictation.accelerator, undefined, t)})`
  return (
    <WithTooltip label={title}>
    <Button
      variant={dictation.listening ? 'default' : 'ghost'}
      size="sm"
      className="h-8 gap-1 rounded-full px-2"
      aria-label={title}
      aria-pressed={dictation.listening}
      data-testid="dictation-button"
      disabled={disabled}
      onClick={dictation.toggle}
    >
      <Microphone className={cn(dictation.listening && 'animate-pulse')} />
      {!dictation.listening && (
        <KbdGroup>
          {acceleratorParts(dictation.accelerator, undefined, t).map((k) => (
            <Kbd key={k}>{k}</Kbd>
          ))}
        </KbdGroup>
      )}
    </Button>
    </WithTooltip>
  )
})

/** While listening: the full-window overlay; Enter validates, Escape cancels, before anything else sees them. */
export const DictationOverlay = memo(function DictationOverlay({ dictation, text }: { dictation: ComposerDictation; text: string }) {
  const { t } = useI18n()
  const { listening, validate, cancel } = dictation
  useEffect(() => {
    if (!listening) return
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' && e.key !== 'Escape') return
      e.preventDefault()
      e.stopPropagation()
      if (e.key === 'Enter') validate()
      else cancel()
    }
    window.addEventListener('keydown', onKey, true)
    return () => window.removeEventListener('keydown', onKey, true)
  }, [listening, validate, cancel])
  if (!listening) return null
  return (
    <div
      data-testid="dictation-overlay"
      className="fixed inset-0 z-50 flex flex-col items-center justify-center gap-6 bg-background/70 backdrop-blur-md"
      style={{ backgroundImage: 'radial-gradient(circle at center, rgba(61,214,185,0.25), transparent 60%)' }}
    >
      <div className="flex h-12 items-end gap-1.5" aria-hidden>
        {BAR_DELAYS.map((d, i) => (
          <span key={i} className="w-1.5 animate-pulse rounded-full bg-[rgb(61,214,185)]" style={{ height: '100%', animationDuration: '0.9s', animationDelay: `${d}s` }} />
        ))}
      </div>
      <p data-testid="dictation-overlay-text" className="max-w-xl px-6 text-center text-lg">
        {overlayText(text) ?? t('chat.speakNow')}
      </p>
      <p className="text-sm text-muted-foreground">{t('voice.hint')}</p>
      <div className="flex gap-2">
        <Button variant="outline" data-testid="dictation-cancel" onClick={cancel}>
          {t('voice.cancel')}
        </Button>
        <Button data-testid="dictation-validate" onClick={validate}>
          {t('voice.validate')}
        </Button>
      </div>
    </div>
  )
})
