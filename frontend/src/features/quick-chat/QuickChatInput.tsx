// The bar's one-line field: Enter sends, Shift+Enter breaks the line, the arrows move through the list.
import { MagnifyingGlass, Stop } from '@phosphor-icons/react'
import { useEffect, useRef, type KeyboardEvent, type RefObject } from 'react'
import { useI18n } from '@/i18n/i18n'

export interface QuickChatInputProps {
  value: string
  onChange: (value: string) => void
  onSubmit: () => void
  onStop: () => void
  onMetaEnter?: () => void
  onArrowDown: () => void
  onArrowUp: () => void
  isLoading: boolean
  placeholder?: string
  autoFocus?: boolean
  hint?: string
  inputRef?: RefObject<HTMLTextAreaElement | null>
}

export type InputKeyAction = 'submit' | 'meta-enter' | 'down' | 'up' | null

/** What a key press in the field does; `atStart`: the caret at 0 with nothing selected. */
export function inputKeyAction(e: { key: string; shiftKey: boolean; metaKey: boolean; ctrlKey: boolean }, atStart: boolean): InputKeyAction {
  if (e.key === 'Enter' && !e.shiftKey) return e.metaKey || e.ctrlKey ? 'meta-enter' : 'submit'
  if (e.key === 'ArrowDown' && !e.shiftKey) return 'down'
  if (e.key === 'ArrowUp' && !e.shiftKey && atStart) return 'up'
  return null
}

const MAX_ROWS = 4

export function QuickChatInput({
  value,
  onChange,
  onSubmit,
  onStop,
  onMetaEnter,
  onArrowDown,
  onArrowUp,
  isLoading,
  placeholder,
  autoFocus = true,
  hint,
  inputRef,
}: QuickChatInputProps) {
  const { t } = useI18n()
  // drawn before the texts have loaded: no placeholder rather than its key
  const asked = t('quickChat.askPlaceholder')
  const shownPlaceholder = placeholder ?? (asked === 'quickChat.askPlaceholder' ? '' : asked)
  const ownRef = useRef<HTMLTextAreaElement>(null)
  const ref = inputRef ?? ownRef
  const rows = Math.min(MAX_ROWS, Math.max(1, value.split('\n').length))

  useEffect(() => {
    if (autoFocus) ref.current?.focus()
  }, [autoFocus, ref])

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const el = e.currentTarget
    const action = inputKeyAction(e, el.selectionStart === 0 && el.selectionEnd === 0)
    if (action === 'submit') {
      e.preventDefault()
      onSubmit()
    } else if (action === 'meta-enter') {
      e.preventDefault()
      onMetaEnter?.()
    } else if (action === 'down') {
      e.preventDefault()
      onArrowDown()
    } else if (action === 'up') {
      e.preventDefault()
      onArrowUp()
    }
  }

  return (
    <div className="px-3 py-2">
      <div className="flex items-start gap-2">
        <MagnifyingGlass className="mt-2 size-4 shrink-0 text-muted-foreground" aria-hidden />
        <textarea
          ref={ref}
          data-testid="quick-chat-input"
          aria-label={shownPlaceholder}
          className="min-h-8 flex-1 resize-none bg-transparent py-1.5 text-[15px] leading-5 outline-none placeholder:text-muted-foreground"
          rows={rows}
          value={value}
          placeholder={shownPlaceholder}
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          autoComplete="off"
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={onKeyDown}
        />
        {isLoading && (
          <button
            type="button"
            title={t('quickChat.stop')}
            aria-label={t('quickChat.stop')}
            className="mt-1 rounded-md p-1.5 text-muted-foreground hover:bg-muted hover:text-foreground"
            onClick={onStop}
          >
            <Stop weight="fill" className="size-3.5" />
          </button>
        )}
      </div>
      {hint && <div className="pl-6 pt-0.5 text-[11px] text-muted-foreground">{hint}</div>}
    </div>
  )
}
