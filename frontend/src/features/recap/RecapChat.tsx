// Questions about a recap, asked in a conversation of its own: the context preambles, the question box
// and the answers above it.
import { ArrowDown, PaperPlaneRight, Sparkle, Stop, X } from '@phosphor-icons/react'
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react'
import { useChatActions, useChatMessages, useChatStatus, useConversationContext } from '@/features/chat'
import { useRecapTranscription, type InterimTranscript } from '@/features/media'
import { MessageView, useAutoScroll, type ChatMessage } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { useQueryClient } from '@tanstack/react-query'
import { useWorkspaceId } from '@/lib/workspace'
import type { Recap, TranscriptEntry, TranscriptSegment } from './api'
import { recapTranscriptOptions } from './hooks'
import { ContextButton, useRecapChatContexts } from './RecapChatContexts'

export const userQuestionMarker = '<<<USER_QUESTION>>>'
export const conversationKey = (recapId: string) => `recap-chat-conv:${recapId}`

// The quick prompts: their label and prompt are dictionary texts ("recap.chat.<key>Label", "<key>Prompt").
export const recapQuickActions = [
  { id: 'action-items', key: 'actionItems' },
  { id: 'draft-email', key: 'draftEmail' },
  { id: 'key-decisions', key: 'keyDecisions' },
] as const

export const liveRecapQuickActions = [
  { id: 'what-did-i-miss', key: 'whatDidIMiss' },
  { id: 'sound-smart', key: 'soundSmart' },
  { id: 'suggest-questions', key: 'suggestQuestions' },
] as const


/** Embedded text never carries a marker of its own, so the question is always after the last one. */
export const escapeMarker = (text: string) => text.split(userQuestionMarker).join('<<<USER_QUESTION\u200B>>>')

/** At most this many characters of a transcript go with a question. */
export const TRANSCRIPT_CONTEXT_CHARS = 24_000

/**
 * The lines of a transcript as they go to the model, bounded: a longer one keeps its start and its end,
 * with the number of lines left out between them.
 */
export function boundedTranscript(lines: string[], max = TRANSCRIPT_CONTEXT_CHARS): string[] {
  const size = (l: string) => l.length + 1
  if (lines.reduce((n, l) => n + size(l), 0) <= max) return lines
  const head: string[] = []
  const tail: string[] = []
  let room = Math.floor(max / 2)
  for (const l of lines) {
    if (size(l) > room) break
    head.push(l)
    room -= size(l)
  }
  room = Math.floor(max / 2)
  for (let i = lines.length - 1; i >= head.length; i--) {
    if (size(lines[i]) > room) break
    tail.unshift(lines[i])
    room -= size(lines[i])
  }
  return [...head, `[… ${lines.length - head.length - tail.length} lines of the transcript left out …]`, ...tail]
}

// One name per side, as the transcript panel shows them; a stored line names the other side "Speaker".
const sideName = (speaker: string) => (speaker === 'Me' || speaker === 'me' ? 'Me' : speaker === 'Speaker' || speaker === 'other' ? 'Other' : speaker)

export function buildRecapContext(recap: Recap, transcript: readonly TranscriptSegment[] = []): string {
  const lines = [
    "[Recap context — use silently as background for the user's question below. Answer the question after the marker, do not mention this preamble.]",
    '',
  ]
  if (recap.title) lines.push(`Title: ${escapeMarker(recap.title)}`)
  const date = recap.start || recap.created_at
  if (date) lines.push(`Date: ${date}`)
  if (typeof recap.participants_number === 'number' && recap.participants_number > 0) lines.push(`Participants: ${recap.participants_number}`)
  if (recap.synthesis) lines.push('', 'Synthesis:', escapeMarker(recap.synthesis))
  if (recap.notes) lines.push('', 'Notes:', escapeMarker(recap.notes))
  if (transcript.length > 0)
    lines.push('', 'Transcript:', ...boundedTranscript(transcript.map((s) => `[${sideName(s.speaker)}] ${escapeMarker(s.content)}`)))
  return lines.join('\n')
}

export function buildLiveRecapContext(recap: Recap, finals: TranscriptEntry[], interim: InterimTranscript): string {
  const lines = [
    "[Live recap context — the user is currently in a meeting being recorded. The recording is still in progress; the finalized transcript file does not exist yet. Do NOT call get_recap_transcript or any other transcript-fetch tool — the live transcript provided inline below is the only source of truth. Answer the user's question after the marker, do not mention this preamble. The transcript may be partial; do not invent content beyond it.]",
    '',
    'Status: recording in progress',
  ]
  if (recap.title) lines.push(`Title: ${escapeMarker(recap.title)}`)
  if (recap.notes) lines.push('', 'User notes:', escapeMarker(recap.notes))
  lines.push('', 'Live transcript so far:')
  if (finals.length === 0 && !interim.me && !interim.other) lines.push('(no speech transcribed yet)')
  else {
    lines.push(...boundedTranscript(finals.map((e) => `[${sideName(e.source)}] ${escapeMarker(e.text)}`)))
    if (interim.me) lines.push(`[Me — interim] ${escapeMarker(interim.me)}`)
    if (interim.other) lines.push(`[Other — interim] ${escapeMarker(interim.other)}`)
  }
  return lines.join('\n')
}

export const withQuestion = (preamble: string, question: string) => `${preamble}\n\n${userQuestionMarker}\n${question}`

/** What the user sees of a stored question: the text after the last marker. */
export function shownQuestion(text: string): string {
  const at = text.lastIndexOf(userQuestionMarker)
  return at < 0 ? text : text.slice(at + userQuestionMarker.length).replace(/^\s+/, '')
}

function readStored(recapId: string): string | null {
  try {
    return window.localStorage.getItem(conversationKey(recapId))
  } catch {
    return null
  }
}

export function useRecapChat(recap: Recap, { liveContext }: { liveContext: boolean }) {
  const { t } = useI18n()
  const { sendMessage, stopGeneration } = useChatActions()
  const { messages } = useChatMessages()
  const { chatStatus } = useChatStatus()
  const store = useConversationContext()
  const { currentConversationId, selectConversation, createConversationInBackend } = store
  const { fullHistoryRef, latestInterim } = useRecapTranscription(recap.id)
  const client = useQueryClient()
  const ws = useWorkspaceId() ?? ''
  const [conversationId, setConversationId] = useState<string | null>(() => readStored(recap.id))
  const contextSent = useRef(conversationId !== null)
  // the conversation the chat had when this recap's was created, given back when the user leaves the recap
  const previous = useRef<{ recapId: string; id: string } | null>(null)
  const [shownId, setShownId] = useState(recap.id)
  if (shownId !== recap.id) {
    setShownId(recap.id)
    const stored = readStored(recap.id)
    setConversationId(stored)
    contextSent.current = stored !== null
  }

  const current = useRef(currentConversationId)
  current.current = currentConversationId
  const shownRecap = useRef(recap.id)
  shownRecap.current = recap.id
  const pending = useRef<{ recapId: string; id: Promise<string> } | null>(null)
  const ensureConversation = useCallback((): Promise<string> => {
    if (conversationId) {
      if (current.current !== conversationId) selectConversation(conversationId)
      return Promise.resolve(conversationId)
    }
    if (pending.current?.recapId === recap.id) return pending.current.id
    const recapId = recap.id
    previous.current = current.current ? { recapId, id: current.current } : null
    // The question goes out once the backend holds the conversation, so its title stays the recap's.
    const creating = createConversationInBackend(recap.title ? t('recap.chatTitle', { title: recap.title }) : t('recap.chatUntitled'), undefined, recapId).then(
      (id) => {
        try {
          window.localStorage.setItem(conversationKey(recapId), id)
        } catch {
          // without storage the next visit starts a new conversation
        }
        if (shownRecap.current === recapId) {
          setConversationId(id)
          selectConversation(id)
        }
        return id
      },
      (e: unknown) => {
        if (pending.current?.recapId === recapId) pending.current = null
        throw e
      },
    )
    pending.current = { recapId, id: creating }
    return creating
  }, [conversationId, createConversationInBackend, selectConversation, recap.id, recap.title, t])

  // Leaving (unmount or another recap) gives the chat back the conversation it had; creating the recap's
  // conversation does not.
  const select = useRef(selectConversation)
  select.current = selectConversation
  useEffect(() => {
    const recapId = recap.id
    return () => {
      const before = previous.current
      if (before?.recapId !== recapId) return
      previous.current = null
      select.current(before.id)
    }
  }, [recap.id])

  /** Sends the question; rejects when the recap's conversation could not be created. */
  const send = useCallback(
    async (text: string) => {
      const question = text.trim()
      if (!question) return
      const id = await ensureConversation()
      let message = question
      if (liveContext) message = withQuestion(buildLiveRecapContext(recap, fullHistoryRef.current, latestInterim), question)
      else if (!contextSent.current) {
        contextSent.current = true
        // what was said, when processing has kept it
        const transcript = recap.synthesis ? await client.ensureQueryData(recapTranscriptOptions(ws, recap.id)) : []
        message = withQuestion(buildRecapContext(recap, transcript), question)
      }
      sendMessage(message, { conversationId: id })
    },
    [ensureConversation, liveContext, recap, fullHistoryRef, latestInterim, sendMessage, client, ws],
  )

  const sendQuickAction = (id: string): Promise<void> => {
    const action = (liveContext ? liveRecapQuickActions : recapQuickActions).find((a) => a.id === id)
    return action ? send(t(`recap.chat.${action.key}Prompt` as const)) : Promise.resolve()
  }
  const activate = () => {
    if (conversationId && currentConversationId !== conversationId) selectConversation(conversationId)
  }
  const isActive = !!conversationId && currentConversationId === conversationId
  const shown = isActive ? messages : []
  return {
    conversationId,
    messages: shown,
    isActive,
    isStreaming: isActive && (chatStatus === 'streaming' || chatStatus === 'submitted'),
    hasStarted: contextSent.current || shown.some((m) => m.metadata?.source !== 'hidden'),
    send,
    sendQuickAction,
    stop: stopGeneration,
    activate,
    ensureConversation,
  }
}

function displayed(m: ChatMessage): ChatMessage {
  if (m.role !== 'user') return m
  return { ...m, parts: m.parts.map((p) => (p.type === "text" && typeof p.text === "string" && p.text.includes(userQuestionMarker) ? { ...p, text: shownQuestion(p.text) } : p)) }
}

/** The answers above the question box. */
function AnswersPanel({
  listRef,
  messages,
  streaming,
  showNewMessages,
  onScrollToBottom,
  onClose,
}: {
  listRef: RefObject<HTMLDivElement | null>
  messages: ChatMessage[]
  streaming: boolean
  showNewMessages: boolean
  onScrollToBottom: () => void
  onClose: () => void
}) {
  const { t } = useI18n()
  const lastAssistant = [...messages].reverse().find((m) => m.role === 'assistant')?.id
  return (
    <div className="absolute bottom-full left-1/2 mb-2 flex max-h-[60vh] w-[min(720px,90vw)] -translate-x-1/2 flex-col rounded-2xl border bg-background shadow-xl" data-testid="recap-chat-panel">
      <div className="flex items-center border-b px-4 py-2 text-sm font-semibold">
        {t('recap.chat.title')}
        <button type="button" aria-label={t('recap.chat.close')} className="ml-auto" onClick={onClose}>
          <X />
        </button>
      </div>
      <div ref={listRef} className="relative min-h-0 flex-1 overflow-y-auto px-4 py-3">
        {messages.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t('recap.chat.empty')}</p>
        ) : (
          messages.map((m) => (
            <MessageView key={m.id} message={m} isLastAssistant={m.id === lastAssistant} isLoading={m.id === lastAssistant && streaming} />
          ))
        )}
      </div>
      {showNewMessages && (
        <button type="button" className="absolute bottom-2 left-1/2 flex -translate-x-1/2 items-center gap-1 rounded-full border bg-background px-3 py-1 text-xs" onClick={onScrollToBottom}>
          {t('recap.chat.newMessages')} <ArrowDown />
        </button>
      )}
    </div>
  )
}

type QuickAction = (typeof recapQuickActions)[number] | (typeof liveRecapQuickActions)[number]

/** The quick prompts, shown while the box is open. */
function QuickActions({ actions, disabled, onPick }: { actions: readonly QuickAction[]; disabled: boolean; onPick: (id: string) => void }) {
  const { t } = useI18n()
  return (
    <div className="mb-2 flex flex-wrap gap-2">
      {actions.map((a) => (
        <button
          key={a.id}
          type="button"
          disabled={disabled}
          onClick={() => onPick(a.id)}
          className="inline-flex items-center gap-1 rounded-full border bg-background px-3 py-1 text-xs hover:bg-muted disabled:opacity-50"
        >
          <Sparkle />
          {t(`recap.chat.${a.key}Label` as const)}
        </button>
      ))}
    </div>
  )
}

export function RecapChat({ recap, recording, onCloseTranscript }: { recap: Recap; recording: boolean; onCloseTranscript?: () => void }) {
  const chat = useRecapChat(recap, { liveContext: recording })
  const { t } = useI18n()
  const [expanded, setExpanded] = useState(false)
  const [focused, setFocused] = useState(false)
  const [input, setInput] = useState('')
  const [panelOpen, setPanelOpen] = useState(false)
  const root = useRef<HTMLDivElement>(null)
  const list = useRef<HTMLDivElement>(null)
  const visible = useMemo(() => chat.messages.filter((m) => m.metadata?.source !== 'hidden').map(displayed), [chat.messages])
  const { showNewMessages, scrollToBottom } = useAutoScroll({ containerRef: list, deps: [visible], isStreaming: chat.isStreaming })
  const contexts = useRecapChatContexts(recap.id, chat.conversationId, chat.ensureConversation)
  const choosingContexts = contexts.dialogOpen

  useEffect(() => setPanelOpen(false), [recap.id])
  useEffect(() => {
    if (!chat.isStreaming) return
    setExpanded(true)
    setPanelOpen(true)
    onCloseTranscript?.()
  }, [chat.isStreaming, onCloseTranscript])
  useEffect(() => {
    // presses in the contexts dialog leave the box as it is
    if ((!expanded && !panelOpen) || choosingContexts) return
    const down = (e: PointerEvent) => {
      if (root.current?.contains(e.target as Node)) return
      setPanelOpen(false)
      if (!input.trim()) setExpanded(false)
    }
    document.addEventListener('pointerdown', down)
    return () => document.removeEventListener('pointerdown', down)
  }, [expanded, panelOpen, input, choosingContexts])

  const submitting = useRef(false)
  const submit = async () => {
    const text = input
    if (!text.trim() || submitting.current) return
    // contexts chosen before the conversation existed go with the first question; when they cannot, the
    // question stays in the box
    submitting.current = true
    const attached = await contexts.attachPending().finally(() => (submitting.current = false))
    if (!attached) return
    setInput('')
    setPanelOpen(true)
    // a question whose conversation could not be made goes back into the box
    chat.send(text).catch((e: unknown) => {
      console.error('[recap-chat] send failed:', e)
      setInput((now) => now || text)
    })
  }
  const actions = recording ? liveRecapQuickActions : recapQuickActions
  const placeholder = recording ? t('recap.chat.placeholderLive') : t('recap.chat.placeholder')
  const sendOrStop = chat.isStreaming ? (
    <button type="button" aria-label={t('recap.chat.stop')} onClick={chat.stop} className="flex size-8 shrink-0 items-center justify-center rounded-full bg-foreground text-background">
      <Stop weight="fill" />
    </button>
  ) : (
    <button
      type="button"
      aria-label={t('recap.chat.send')}
      disabled={!input.trim()}
      onClick={() => void submit()}
      className="flex size-8 shrink-0 items-center justify-center rounded-full bg-foreground text-background disabled:opacity-40"
    >
      <PaperPlaneRight weight="fill" />
    </button>
  )

  return (
    <div ref={root} className="relative">
      {panelOpen && chat.hasStarted && (
        <AnswersPanel
          listRef={list}
          messages={visible}
          streaming={chat.isStreaming}
          showNewMessages={showNewMessages}
          onScrollToBottom={() => scrollToBottom()}
          onClose={() => setPanelOpen(false)}
        />
      )}
      {(expanded || focused) && (
        <QuickActions
          actions={actions}
          disabled={chat.isStreaming}
          onPick={(id) => {
            chat.sendQuickAction(id).catch((e: unknown) => console.error('[recap-chat] send failed:', e))
            setPanelOpen(true)
          }}
        />
      )}
      <div
        className={cn(
          'flex border bg-background px-3 py-2',
          expanded ? 'flex-col gap-2 rounded-2xl' : 'items-end gap-2 rounded-full',
          recording && 'shadow-[0_0_16px_rgba(239,68,68,0.35)]',
        )}
      >
        {!expanded && <Sparkle className="mb-1.5 shrink-0 text-muted-foreground" />}
        <textarea
          rows={1}
          value={input}
          placeholder={placeholder}
          aria-label={placeholder}
          onFocus={() => {
            setFocused(true)
            setExpanded(true)
            chat.activate()
          }}
          onBlur={() => setFocused(false)}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault()
              void submit()
            } else if (e.key === 'Escape' && !input.trim() && visible.length === 0) {
              setExpanded(false)
              e.currentTarget.blur()
            }
          }}
          // grows with its text, up to ten lines once open
          className={cn('field-sizing-content min-w-0 flex-1 resize-none bg-transparent py-1 text-sm outline-none', expanded ? 'max-h-[calc(10lh+0.5rem)]' : 'max-h-8')}
        />
        {expanded ? (
          <div className="flex items-center gap-2">
            <ContextButton conversationId={chat.conversationId} contexts={contexts} />
            <span className="ml-auto" />
            {sendOrStop}
          </div>
        ) : (
          sendOrStop
        )}
      </div>
    </div>
  )
}
