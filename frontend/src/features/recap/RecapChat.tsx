// Questions about a recap, asked in a conversation of its own: the context preambles, the question box
// and the answers above it.
import { ArrowDown, PaperPlaneRight, Sparkle, Stop, X } from '@phosphor-icons/react'
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useChatActions, useChatMessages, useChatStatus, useConversationContext } from '@/features/chat'
import { useRecapTranscription, type InterimTranscript } from '@/features/media'
import { MessageView, useAutoScroll, type ChatMessage } from '@/features/messages'
import { cn } from '@/lib/utils'
import type { Recap, TranscriptEntry } from './api'

export const userQuestionMarker = '<<<USER_QUESTION>>>'
export const conversationKey = (recapId: string) => `recap-chat-conv:${recapId}`

export const recapQuickActions = [
  { id: 'action-items', label: 'Action items', prompt: 'List the action items from this meeting as a bullet list, with the owner in parentheses when mentioned.' },
  { id: 'draft-email', label: 'Draft follow-up email', prompt: 'Draft a short follow-up email summarizing what we discussed and the next steps.' },
  { id: 'key-decisions', label: 'Key decisions', prompt: 'List the key decisions made in this meeting and the reasoning behind each one.' },
]

export const liveRecapQuickActions = [
  { id: 'what-did-i-miss', label: 'What did I miss', prompt: 'Give me a concise bullet summary of what I missed in this meeting.' },
  { id: 'sound-smart', label: 'Make me sound smart', prompt: 'Draft 3 insightful points I can bring up so I sound well-prepared in this meeting.' },
  { id: 'suggest-questions', label: 'Suggest questions', prompt: 'Suggest 5 follow-up questions I could ask to clarify or extend this discussion.' },
]

/** Embedded text never carries a marker of its own, so the question is always after the last one. */
export const escapeMarker = (text: string) => text.split(userQuestionMarker).join('<<<USER_QUESTION\u200B>>>')

export function buildRecapContext(recap: Recap): string {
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
    for (const e of finals) lines.push(`[${e.source === 'me' ? 'Me' : 'Other'}] ${escapeMarker(e.text)}`)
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
  const { sendMessage, stopGeneration } = useChatActions()
  const { messages } = useChatMessages()
  const { chatStatus } = useChatStatus()
  const store = useConversationContext()
  const { currentConversationId, selectConversation, createConversationInBackend } = store
  const { fullHistoryRef, latestInterim } = useRecapTranscription(recap.id)
  const [conversationId, setConversationId] = useState<string | null>(() => readStored(recap.id))
  const contextSent = useRef(conversationId !== null)
  const previous = useRef<string | null>(null)
  const [shownId, setShownId] = useState(recap.id)
  if (shownId !== recap.id) {
    setShownId(recap.id)
    const stored = readStored(recap.id)
    setConversationId(stored)
    contextSent.current = stored !== null
    previous.current = null
  }

  const current = useRef(currentConversationId)
  current.current = currentConversationId
  const ensureConversation = useCallback((): string => {
    if (conversationId) {
      if (current.current !== conversationId) selectConversation(conversationId)
      return conversationId
    }
    previous.current = current.current
    const id = createConversationInBackend(recap.title ? `Recap — ${recap.title}` : 'Recap chat', undefined, recap.id)
    try {
      window.localStorage.setItem(conversationKey(recap.id), id)
    } catch {
      // without storage the next visit starts a new conversation
    }
    setConversationId(id)
    selectConversation(id)
    return id
  }, [conversationId, createConversationInBackend, selectConversation, recap.id, recap.title])

  // Leaving gives the chat back the conversation it had.
  useEffect(() => {
    const recapConversation = conversationId
    return () => {
      const before = previous.current
      if (before && before !== recapConversation) selectConversation(before)
    }
  }, [recap.id, conversationId, selectConversation])

  const send = useCallback(
    (text: string) => {
      const question = text.trim()
      if (!question) return
      const id = ensureConversation()
      let message = question
      if (liveContext) message = withQuestion(buildLiveRecapContext(recap, fullHistoryRef.current, latestInterim), question)
      else if (!contextSent.current) {
        contextSent.current = true
        message = withQuestion(buildRecapContext(recap), question)
      }
      sendMessage(message, { conversationId: id })
    },
    [ensureConversation, liveContext, recap, fullHistoryRef, latestInterim, sendMessage],
  )

  const sendQuickAction = (id: string) => {
    const action = (liveContext ? liveRecapQuickActions : recapQuickActions).find((a) => a.id === id)
    if (action) send(action.prompt)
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

export function RecapChat({ recap, recording, onCloseTranscript }: { recap: Recap; recording: boolean; onCloseTranscript?: () => void }) {
  const chat = useRecapChat(recap, { liveContext: recording })
  const [expanded, setExpanded] = useState(false)
  const [focused, setFocused] = useState(false)
  const [input, setInput] = useState('')
  const [panelOpen, setPanelOpen] = useState(false)
  const root = useRef<HTMLDivElement>(null)
  const list = useRef<HTMLDivElement>(null)
  const visible = useMemo(() => chat.messages.filter((m) => m.metadata?.source !== 'hidden').map(displayed), [chat.messages])
  const { showNewMessages, scrollToBottom } = useAutoScroll({ containerRef: list, deps: [visible], isStreaming: chat.isStreaming })

  useEffect(() => setPanelOpen(false), [recap.id])
  useEffect(() => {
    if (!chat.isStreaming) return
    setExpanded(true)
    setPanelOpen(true)
    onCloseTranscript?.()
  }, [chat.isStreaming, onCloseTranscript])
  useEffect(() => {
    if (!expanded && !panelOpen) return
    const down = (e: PointerEvent) => {
      if (root.current?.contains(e.target as Node)) return
      setPanelOpen(false)
      if (!input.trim()) setExpanded(false)
    }
    document.addEventListener('pointerdown', down)
    return () => document.removeEventListener('pointerdown', down)
  }, [expanded, panelOpen, input])

  const submit = () => {
    if (!input.trim()) return
    chat.send(input)
    setInput('')
    setPanelOpen(true)
  }
  const actions = recording ? liveRecapQuickActions : recapQuickActions
  const lastAssistant = [...visible].reverse().find((m) => m.role === 'assistant')?.id

  return (
    <div ref={root} className="relative">
      {panelOpen && chat.hasStarted && (
        <div className="absolute bottom-full left-1/2 mb-2 flex max-h-[60vh] w-[min(720px,90vw)] -translate-x-1/2 flex-col rounded-2xl border bg-background shadow-xl" data-testid="recap-chat-panel">
          <div className="flex items-center border-b px-4 py-2 text-sm font-semibold">
            Chat with this recap
            <button type="button" aria-label="Close chat" className="ml-auto" onClick={() => setPanelOpen(false)}>
              <X />
            </button>
          </div>
          <div ref={list} className="relative min-h-0 flex-1 overflow-y-auto px-4 py-3">
            {visible.length === 0 ? (
              <p className="text-sm text-muted-foreground">Ask anything about this meeting — summary, decisions, follow-ups.</p>
            ) : (
              visible.map((m) => (
                <MessageView key={m.id} message={m} isLastAssistant={m.id === lastAssistant} isLoading={m.id === lastAssistant && chat.isStreaming} />
              ))
            )}
          </div>
          {showNewMessages && (
            <button type="button" className="absolute bottom-2 left-1/2 flex -translate-x-1/2 items-center gap-1 rounded-full border bg-background px-3 py-1 text-xs" onClick={() => scrollToBottom()}>
              New messages <ArrowDown />
            </button>
          )}
        </div>
      )}
      {(expanded || focused) && (
        <div className="mb-2 flex flex-wrap gap-2">
          {actions.map((a) => (
            <button
              key={a.id}
              type="button"
              disabled={chat.isStreaming}
              onClick={() => {
                chat.sendQuickAction(a.id)
                setPanelOpen(true)
              }}
              className="inline-flex items-center gap-1 rounded-full border bg-background px-3 py-1 text-xs hover:bg-muted disabled:opacity-50"
            >
              <Sparkle />
              {a.label}
            </button>
          ))}
        </div>
      )}
      <div className={cn('flex items-end gap-2 border bg-background px-3 py-2', expanded ? 'rounded-2xl' : 'rounded-full', recording && 'shadow-[0_0_16px_rgba(239,68,68,0.35)]')}>
        <Sparkle className="mb-1.5 shrink-0 text-muted-foreground" />
        <textarea
          rows={1}
          value={input}
          placeholder={recording ? 'Ask about this meeting…' : 'Ask anything…'}
          aria-label={recording ? 'Ask about this meeting…' : 'Ask anything…'}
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
              submit()
            } else if (e.key === 'Escape' && !input.trim() && visible.length === 0) {
              setExpanded(false)
              e.currentTarget.blur()
            }
          }}
          className={cn('min-w-0 flex-1 resize-none bg-transparent py-1 text-sm outline-none', expanded ? 'max-h-60' : 'max-h-8')}
        />
        {chat.isStreaming ? (
          <button type="button" aria-label="Stop generation" onClick={chat.stop} className="flex size-8 shrink-0 items-center justify-center rounded-full bg-foreground text-background">
            <Stop weight="fill" />
          </button>
        ) : (
          <button
            type="button"
            aria-label="Send"
            disabled={!input.trim()}
            onClick={submit}
            className="flex size-8 shrink-0 items-center justify-center rounded-full bg-foreground text-background disabled:opacity-40"
          >
            <PaperPlaneRight weight="fill" />
          </button>
        )}
      </div>
    </div>
  )
}
