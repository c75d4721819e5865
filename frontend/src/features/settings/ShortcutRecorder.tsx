import { useCallback, useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { formatAccelerator } from '@/lib/acceleratorText'
import { getGlobalShortcut, setGlobalShortcut } from '@/lib/desktop'
import { cn } from '@/lib/utils'
import { acceleratorFromKeyEvent, MODIFIER_KEYS, sameShortcut } from './accelerator'
import { ResetToDefaultButton } from './rows'

/** The quick-chat bar's default, the same text the shell falls back to. */
export const DEFAULT_QUICK_CHAT_SHORTCUT = 'CmdOrCtrl+Shift+KeyJ'
export const DEFAULT_DICTATION_SHORTCUT = 'CmdOrCtrl+Shift+KeyM'
export const DEFAULT_DOCS_SEARCH_SHORTCUT = 'CommandOrControl+Alt+Space'

export type RecorderState = 'idle' | 'recording' | 'saving'

/** What one keydown does while recording. */
export type RecordStep =
  | { kind: 'cancel' }
  | { kind: 'wait' }
  | { kind: 'invalid' }
  | { kind: 'save'; accelerator: string }

export function recordStep(e: Parameters<typeof acceleratorFromKeyEvent>[0]): RecordStep {
  if (e.key === 'Escape') return { kind: 'cancel' }
  const accelerator = acceleratorFromKeyEvent(e)
  if (accelerator) return { kind: 'save', accelerator }
  return MODIFIER_KEYS.has(e.key) ? { kind: 'wait' } : { kind: 'invalid' }
}

export function ShortcutRecorder({
  defaultShortcut = DEFAULT_QUICK_CHAT_SHORTCUT,
  get = getGlobalShortcut,
  set = setGlobalShortcut,
  testId,
  name,
}: {
  defaultShortcut?: string
  get?: () => Promise<string>
  set?: (accelerator: string) => Promise<unknown>
  testId?: string
  /** Names the setting in the reset button's accessible label. */
  name?: string
}) {
  const { t } = useI18n()
  const [current, setCurrent] = useState('')
  const [recording, setRecording] = useState(false)
  const [saving, setSaving] = useState(false)
  const setRef = useRef(set)
  setRef.current = set

  useEffect(() => {
    let live = true
    get().then(
      (text) => {
        if (live) setCurrent(text || defaultShortcut)
      },
      (err: unknown) => {
        // shown as "—" with the reset button, which sets the default again
        console.error('[ShortcutRecorder] get failed:', err)
        if (live) toast.error(t('settings.shortcutReadFailed'))
      },
    )
    return () => {
      live = false
    }
  }, [get, defaultShortcut, t])

  const save = useCallback(
    async (accelerator: string) => {
      setSaving(true)
      try {
        await setRef.current(accelerator)
        setCurrent(accelerator)
        toast.success(t('settings.shortcutSaved'))
      } catch (err) {
        console.error('[ShortcutRecorder] set failed:', err)
        toast.error(t('settings.shortcutFailed'))
      } finally {
        setSaving(false)
      }
    },
    [t],
  )

  useEffect(() => {
    if (!recording) return
    const onKey = (e: KeyboardEvent) => {
      const step = recordStep(e)
      if (step.kind === 'wait') return
      e.preventDefault()
      e.stopPropagation()
      if (step.kind === 'cancel') setRecording(false)
      else if (step.kind === 'invalid') toast.error(t('settings.shortcutInvalid'))
      else {
        setRecording(false)
        void save(step.accelerator)
      }
    }
    window.addEventListener('keydown', onKey, true)
    return () => window.removeEventListener('keydown', onKey, true)
  }, [recording, save, t])

  const showReset = !recording && !saving && !sameShortcut(current, defaultShortcut)
  return (
    <div className="flex items-center gap-2" data-testid={testId} data-state={saving ? 'saving' : recording ? 'recording' : 'idle'}>
      <button
        type="button"
        disabled={saving}
        onClick={() => setRecording((r) => !r)}
        data-testid={testId && `${testId}-value`}
        className={cn(
          'min-w-[180px] rounded-md border px-3 py-1.5 text-left text-sm',
          recording ? 'bg-brand/10 text-muted-foreground ring-2 ring-brand/40' : 'font-mono',
          saving && 'cursor-not-allowed opacity-60',
        )}
      >
        {recording ? t('settings.shortcutRecording') : current ? formatAccelerator(current) : '—'}
      </button>
      {!recording && (
        <Button variant="ghost" size="sm" disabled={saving} onClick={() => setRecording(true)} data-testid={testId && `${testId}-record`}>
          {t('settings.shortcutRecord')}
        </Button>
      )}
      <span className="flex size-5 items-center justify-center">
        {showReset && <ResetToDefaultButton label={name ?? t('settings.shortcutReset')} onClick={() => void save(defaultShortcut)} />}
      </span>
    </div>
  )
}
