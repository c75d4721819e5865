// The quick-chat bar: one line to ask, search, pick a recent chat or starter, run a command or write a note.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react'
import { toast } from 'sonner'
import { useI18n } from '@/i18n/i18n'
import { hideQuickChat, setSuppressBlurHide, setWindowSize, showChatCards } from '@/lib/desktop'
import { barSurface } from '@/lib/shell'
import { useSettings, useTheme } from '@/lib/settings'
import { ENGINE_AFTER_MS, useBarRuntime } from './engine'
import { commandsFromSettings, matchQuickChatTrigger, updateNote } from './actions'
import type { ResultRow } from './api'
import { arrowMove, BAR_WIDTH, BLUR_RELEASE_MS, barHeight, barMode, hintText, suggestionRows, type BarMode, type SuggestionRow } from './bar'
import { QuickChatInput } from './QuickChatInput'
import { openResultRow, runBarCommand, screenshotImages, useBarKeys, useBarOpenClose } from './useBarEvents'
import { useDebounced } from './useDebounced'

// Parts shown after the first keys load on demand (the list with the chat runtime, before it opens).
const loadLists = () => import('./QuickChatLists')
const QuickChatSuggestions = lazy(() => loadLists().then((m) => ({ default: m.QuickChatSuggestions })))
const QuickChatReply = lazy(() => import('./QuickChatReply'))
const QuickChatDocResults = lazy(() => import('./QuickChatDocResults'))
const QuickNoteEditor = lazy(() => import('./QuickNoteEditor'))

export function QuickChatWindow() {
  // the chat runtime follows the settings' theme too, but loads after the first paint
  useTheme()
  return (
    <div className={`flex h-full w-full flex-col overflow-hidden rounded-2xl border border-border/50 text-foreground shadow-2xl ${barSurface()}`}>
      <QuickChatBar />
    </div>
  )
}

/** The document results or the suggestions under the input. */
function BarLists({
  mode,
  query,
  listOpen,
  suggestions,
  highlight,
  onHighlight,
  onActivateResult,
  onActivateSuggestion,
  onDocRows,
}: {
  mode: BarMode
  query: string
  listOpen: boolean
  suggestions: SuggestionRow[]
  highlight: number
  onHighlight: (index: number) => void
  onActivateResult: (row: ResultRow) => void
  onActivateSuggestion: (row: SuggestionRow) => void
  onDocRows: (rows: ResultRow[]) => void
}) {
  if (mode === 'docs' && query)
    return (
      <div className="min-h-0 flex-1 overflow-y-auto border-t border-border/50">
        <Suspense fallback={null}>
          <QuickChatDocResults query={query} highlight={highlight} onHighlight={onHighlight} onActivate={onActivateResult} onRows={onDocRows} />
        </Suspense>
      </div>
    )
  if (mode === 'suggestions' && listOpen)
    return (
      <div className="min-h-0 flex-1 overflow-y-auto border-t border-border/50">
        <Suspense fallback={null}>
          <QuickChatSuggestions rows={suggestions} highlight={highlight} onHighlight={onHighlight} onActivate={onActivateSuggestion} />
        </Suspense>
      </div>
    )
  return null
}

/** Loads the lists' code ahead of use; the window follows the bar's mode; the highlight stays in range. */
function useBarWindow(mode: BarMode, expanded: boolean, rowCount: number, setHighlight: Dispatch<SetStateAction<number>>) {
  useEffect(() => {
    const timer = setTimeout(() => void loadLists().catch(() => {}), ENGINE_AFTER_MS)
    return () => clearTimeout(timer)
  }, [])

  // The window follows the bar's mode.
  useEffect(() => {
    void setWindowSize(BAR_WIDTH, barHeight(mode, expanded))
  }, [mode, expanded])

  useEffect(() => setHighlight(0), [mode, setHighlight])
  useEffect(() => {
    setHighlight((h) => Math.min(h, Math.max(0, rowCount - 1)))
  }, [rowCount, setHighlight])
}

/** Focuses the input on the next frame, the caret at the end when asked. */
function useFocusInput(inputRef: RefObject<HTMLTextAreaElement | null>) {
  return useCallback(
    (caretAtEnd = false) => {
      requestAnimationFrame(() => {
        const el = inputRef.current
        if (!el) return
        el.focus()
        if (caretAtEnd) el.setSelectionRange(el.value.length, el.value.length)
      })
    },
    [inputRef],
  )
}

/** Keeps the bar up while a reply to a message sent in this opening runs; lets go 1.2 s after it ends. */
function useBlurHideHold(isLoading: boolean) {
  const [sent, setSent] = useState(0)
  useEffect(() => {
    if (sent === 0) return
    void setSuppressBlurHide(true).catch(() => {})
    if (isLoading) return
    const timer = setTimeout(() => void setSuppressBlurHide(false).catch(() => {}), BLUR_RELEASE_MS)
    return () => clearTimeout(timer)
  }, [sent, isLoading])
  return useMemo(
    () => ({
      send: () => {
        void setSuppressBlurHide(true).catch(() => {})
        setSent((n) => n + 1)
      },
      reset: () => setSent(0),
    }),
    [],
  )
}

/** A ref that always holds the latest value. */
function useLatestValue<T>(value: T) {
  const ref = useRef(value)
  ref.current = value
  return ref
}

export function QuickChatBar() {
  const { t } = useI18n()
  const { data: settings } = useSettings()
  const s = (settings ?? {}) as Record<string, unknown>

  const [input, setInput] = useState('')
  const [listOpen, setListOpen] = useState(false)
  const [highlight, setHighlight] = useState(0)
  const [docRows, setDocRows] = useState<ResultRow[]>([])
  const [replyShown, setReplyShown] = useState(false)
  const [noteId, setNoteId] = useState<string | null>(null)
  const inputRef = useRef<HTMLTextAreaElement>(null)
  const { runtime, whenLive, want, Engine, onRuntime, consumerRef } = useBarRuntime({
    onResult: (text) => setInput(text),
    onComplete: (text) => setInput(text),
    onError: (message) => toast.error(message),
  })
  const { sendMessage, handleNewChat, stopGeneration, isLoading, messages, conversations, selectConversation, dictation } = runtime

  const mode = barMode({ noteId, replyShown, input })
  const expanded = mode === 'docs' || listOpen
  const query = useDebounced(input.trim())
  const suggestions = useMemo(() => suggestionRows(conversations), [conversations])
  const rowCount = mode === 'docs' ? docRows.length : suggestions.length

  const hold = useBlurHideHold(isLoading)
  const live = useLatestValue({ isLoading, autoMic: s.quick_chat_auto_mic === true, dictation })

  const reset = useCallback(() => {
    setReplyShown(false)
    setInput('')
    setListOpen(false)
    setHighlight(0)
    hold.reset()
    setNoteId(null)
  }, [hold])

  const focusInput = useFocusInput(inputRef)
  useBarOpenClose({ want, whenLive, handleNewChat, reset, live, inputRef })
  useBarWindow(mode, expanded, rowCount, setHighlight)

  const newChat = useCallback(() => {
    handleNewChat()
    setInput('')
    setListOpen(false)
    setHighlight(0)
    setReplyShown(false)
    focusInput()
  }, [handleNewChat, focusInput])

  const leaveNote = useCallback(() => setNoteId(null), [])
  useBarKeys(newChat, leaveNote)

  const send = async (text: string) => {
    if (live.current.dictation.isListening) live.current.dictation.stopListening()
    hold.send()
    setReplyShown(true)
    setInput('')
    setListOpen(false)
    const images = s.quick_chat_auto_screenshot === true ? await screenshotImages(t) : undefined
    sendMessage(text, images ? { images } : undefined)
    void showChatCards()
  }

  const activateSuggestion = (row: SuggestionRow) => {
    if (row.kind === 'recent') {
      selectConversation(row.conversation.id)
      return
    }
    if (row.starter.id === 'new-chat') {
      newChat()
      return
    }
    setInput(row.starter.prompt ? t(row.starter.prompt) : '')
    focusInput(true)
  }

  const activateResult = (row: ResultRow) => {
    openResultRow(row, t)
    setInput('')
    setListOpen(false)
    void hideQuickChat()
  }

  const submit = () => {
    const text = input.trim()
    if (!text) {
      if (listOpen && mode === 'suggestions') {
        const row = suggestions[highlight]
        if (row) activateSuggestion(row)
      }
      return
    }
    const command = matchQuickChatTrigger(text, commandsFromSettings(s.quick_chat_commands))
    if (command) {
      setInput('')
      runBarCommand(command.action, setNoteId, t)
      return
    }
    void send(text)
  }

  const hintKey = hintText(mode, isLoading)
  const arrow = (key: 'down' | 'up') => {
    want()
    const next = arrowMove(mode, key, { open: listOpen, highlight }, rowCount)
    setListOpen(next.open)
    setHighlight(next.highlight)
  }

  return (
    <>
      {mode === 'note' && noteId && (
        <Suspense fallback={<div className="flex-1" />}>
          <QuickNoteEditor key={noteId} noteId={noteId} save={updateNote} />
        </Suspense>
      )}
      {mode === 'reply' && (
        <Suspense fallback={<div className="flex-1" />}>
          <QuickChatReply messages={messages} isLoading={isLoading} />
        </Suspense>
      )}
      {mode !== 'note' && (
        <QuickChatInput
          value={input}
          onChange={setInput}
          onSubmit={submit}
          onStop={stopGeneration}
          onArrowDown={() => arrow('down')}
          onArrowUp={() => arrow('up')}
          isLoading={isLoading}
          hint={hintKey && t(hintKey)}
          inputRef={inputRef}
        />
      )}
      <BarLists
        mode={mode}
        query={query}
        listOpen={listOpen}
        suggestions={suggestions}
        highlight={highlight}
        onHighlight={setHighlight}
        onActivateResult={activateResult}
        onActivateSuggestion={activateSuggestion}
        onDocRows={setDocRows}
      />
      {Engine && <Engine onRuntime={onRuntime} dictation={consumerRef} />}
    </>
  )
}
