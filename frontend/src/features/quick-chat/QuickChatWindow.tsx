// The quick-chat bar: one line to ask, search, pick a recent chat or starter, run a command or write a note.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { toast } from 'sonner'
import { appEvents, subscribe } from '@/lib/appEvents'
import { desktopApi, hideQuickChat, setWindowSize, showChatCards, showMainWindow } from '@/lib/desktop'
import { useSettings, useTheme } from '@/lib/settings'
import { ENGINE_AFTER_MS, useBarRuntime } from './engine'
import { commandsFromSettings, createNote, matchQuickChatTrigger, runQuickChatAction, updateNote } from './actions'
import type { ResultRow } from './api'
import { arrowMove, BAR_WIDTH, barHeight, barMode, canCaptureScreen, hintText, isWindowsAgent, suggestionRows, type SuggestionRow } from './bar'
import { QuickChatInput } from './QuickChatInput'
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
    <div className="flex h-full w-full flex-col overflow-hidden rounded-2xl border border-border/50 bg-background/95 text-foreground shadow-2xl">
      <QuickChatBar />
    </div>
  )
}

export function QuickChatBar() {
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

  const live = useRef({ isLoading, autoMic: s.quick_chat_auto_mic === true, dictation })
  live.current = { isLoading, autoMic: s.quick_chat_auto_mic === true, dictation }

  const reset = useCallback(() => {
    setReplyShown(false)
    setInput('')
    setListOpen(false)
    setHighlight(0)
    setNoteId(null)
  }, [])

  const focusInput = useCallback((caretAtEnd = false) => {
    requestAnimationFrame(() => {
      const el = inputRef.current
      if (!el) return
      el.focus()
      if (caretAtEnd) el.setSelectionRange(el.value.length, el.value.length)
    })
  }, [])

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
    [handleNewChat, reset, whenLive, want],
  )
  useEffect(
    () =>
      subscribe(
        appEvents.onQuickChatClosed(() => {
          if (!live.current.isLoading) reset()
        }),
      ),
    [reset],
  )

  useEffect(() => {
    const timer = setTimeout(() => void loadLists().catch(() => {}), ENGINE_AFTER_MS)
    return () => clearTimeout(timer)
  }, [])

  // The window follows the bar's mode.
  useEffect(() => {
    void setWindowSize(BAR_WIDTH, barHeight(mode, expanded))
  }, [mode, expanded])

  useEffect(() => setHighlight(0), [mode])
  useEffect(() => {
    setHighlight((h) => Math.min(h, Math.max(0, rowCount - 1)))
  }, [rowCount])

  const newChat = useCallback(() => {
    handleNewChat()
    setInput('')
    setListOpen(false)
    setHighlight(0)
    setReplyShown(false)
    focusInput()
  }, [handleNewChat, focusInput])

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        setNoteId(null)
        void hideQuickChat()
      } else if ((e.ctrlKey || e.metaKey) && (e.key === 'n' || e.key === 'N')) {
        e.preventDefault()
        newChat()
      }
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [newChat])

  const send = async (text: string) => {
    if (live.current.dictation.isListening) live.current.dictation.stopListening()
    setReplyShown(true)
    setInput('')
    setListOpen(false)
    const ua = navigator.userAgent
    let images: { data: string; media_type: string; filename: string }[] | undefined
    if (s.quick_chat_auto_screenshot === true && !isWindowsAgent(ua) && canCaptureScreen(ua)) {
      try {
        images = [{ data: await desktopApi.captureScreen(), media_type: 'image/png', filename: 'quick-chat-screenshot.png' }]
      } catch (e) {
        console.error('[QuickChat] screen capture failed:', e)
        toast.error('Screenshot capture failed')
      }
    }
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
    setInput(row.starter.prompt)
    focusInput(true)
  }

  const activateResult = (row: ResultRow) => {
    if (row.kind === 'file') {
      // the bar hides at once: a file the shell cannot open is left as before
      desktopApi.openFile(row.file.path).catch(() => undefined)
    } else {
      void showMainWindow()
      toast(`Opening "${row.doc.title?.trim() || row.doc.filename || ''}" in WYK`)
    }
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
      if (command.action === 'create_note') {
        createNote().then(setNoteId, (e: unknown) => {
          console.error('Quick-chat create_note failed:', e)
          toast.error('Could not create note')
        })
      } else {
        runQuickChatAction(command.action).catch((e: unknown) => {
          console.error('Quick-chat command failed:', e)
          toast.error('Command failed')
        })
      }
      return
    }
    void send(text)
  }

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
          hint={hintText(mode, isLoading)}
          inputRef={inputRef}
        />
      )}
      {mode === 'docs' && query && (
        <div className="min-h-0 flex-1 overflow-y-auto border-t border-border/50">
          <Suspense fallback={null}>
            <QuickChatDocResults query={query} highlight={highlight} onHighlight={setHighlight} onActivate={activateResult} onRows={setDocRows} />
          </Suspense>
        </div>
      )}
      {mode === 'suggestions' && listOpen && (
        <div className="min-h-0 flex-1 overflow-y-auto border-t border-border/50">
          <Suspense fallback={null}>
            <QuickChatSuggestions rows={suggestions} highlight={highlight} onHighlight={setHighlight} onActivate={activateSuggestion} />
          </Suspense>
        </div>
      )}
      {Engine && <Engine onRuntime={onRuntime} dictation={consumerRef} />}
    </>
  )
}
