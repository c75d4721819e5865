// Conversations the backend starts (other channels, voice, scheduled tasks) turned into messages of the
// page's conversations, plus the toasts and sense requests that arrive with them.
import { useEffect, useMemo, useRef, type RefObject } from 'react'
import { toast } from 'sonner'
import { makeTextMessage, type ChatMessage, type MessageMetadata } from '@/features/messages'
import { LOCAL_WRITE_GRACE_MS } from './conversationStore'
import type { EventHandlers, SocketLike } from './eventSocket'

const TABLE_LIMIT = 50
const TASK_SELECT_DELAY_MS = 300
export const VOICE_HEADING = '🎙️ **Parole detectee**'
const VOICE_EMPTY = '🎙️ *(parole detectee)*'

/** A transcript as the quoted voice message. */
export function voiceForm(transcript: string): string {
  const lines = transcript
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean)
  if (lines.length === 0) return VOICE_EMPTY
  const quoted = lines.map((line) => {
    const m = /^\[(\d{2}:\d{2}(?::\d{2})?)\]\s*(.+)$/.exec(line)
    return m ? `> 🕐 \`${m[1]}\` — *${m[2]}*` : `> *${line}*`
  })
  return `${VOICE_HEADING}\n\n${quoted.join('\n')}`
}

const textOf = (m: ChatMessage) =>
  m.parts
    .filter((p): p is { type: 'text'; text: string } => p.type === 'text')
    .map((p) => p.text)
    .join('')

const withText = (m: ChatMessage, text: string): ChatMessage => ({ ...m, parts: [{ type: 'text', text }] })

function withId(m: ChatMessage, id: string): ChatMessage {
  return { ...m, id }
}

export interface SequenceDeps {
  currentConversationIdRef: RefObject<string | null>
  /** The messages currently shown. */
  messagesRef: RefObject<ChatMessage[]>
  /** The messages held for any conversation. */
  messagesOf: (conversationId: string) => ChatMessage[]
  startNewConversation: (wykActivated: boolean) => string
  updateMessages: (messages: ChatMessage[], conversationId?: string) => void
  selectConversation: (id: string) => void
  navigateToChat: (conversationId?: string) => void
  invalidateConversations: (conversationId?: string) => void
  startCamera?: () => Promise<boolean>
  startAudioStream?: () => Promise<boolean>
  /** The media provider's "listening after the wake word" state. */
  setSttActive?: (active: boolean) => void
  wsRef: RefObject<SocketLike | null>
  /** Request ids of the page's own sends that are still running. */
  ownRequestIds: { has: (id: string) => boolean }
  /** The texts of the page's own sends that are still running (an echo without a request id is known by its text). */
  ownRequestTexts?: { has: (text: string) => boolean }
  /** Sequences known to be the page's own (shared with the chat infrastructure). */
  ownSequenceIds: Set<string>
}

type Handlers = Required<
  Pick<
    EventHandlers,
    | 'onNewSequence'
    | 'onSequenceChunk'
    | 'onSequenceDone'
    | 'onVoiceTrigger'
    | 'onVoiceTriggerResponse'
    | 'onWakeWordDetected'
    | 'onTaskTriggered'
    | 'onTaskResponse'
    | 'onTaskError'
    | 'onTaskFired'
    | 'onNotification'
    | 'onActivateSenseRequest'
    | 'onSkillLearned'
  >
>

interface Tracked {
  convId: string
  source: string
  assistantMsgId: string
  /** The backend named the conversation that keeps it (a messaging channel's). */
  named?: boolean
}

/** After its end, a named conversation is read again once the page's own writes no longer shield it. */
const RELOAD_AFTER_MS = LOCAL_WRITE_GRACE_MS + 100

const yieldOnce = () => new Promise<void>((r) => setTimeout(r, 0))

const remember = <V>(map: Map<string, V>, key: string, value: V) => {
  if (map.size > TABLE_LIMIT) map.clear()
  map.set(key, value)
}

const conversationOrNew = (d: SequenceDeps, forceNew = false) => {
  const current = d.currentConversationIdRef.current
  return !current || forceNew ? { id: d.startNewConversation(false), fresh: true } : { id: current, fresh: false }
}

const voice = (m: ChatMessage) => ({ ...m, metadata: { source: 'voice' } as MessageMetadata })

/** Sequences from other channels: the user's message, then the answer as it streams. */
function sequenceHandlers(deps: () => SequenceDeps): Pick<Handlers, 'onNewSequence' | 'onSequenceChunk' | 'onSequenceDone'> {
  const tracked = new Map<string, Tracked>()

  return {
    onNewSequence: ({ sequence_id, message, source, force_new, request_id, conversation_id }) => {
      const d = deps()
      // a spoken request has been heard out: the wake word's listening ends
      if (source === 'voice' || source === 'voice_trigger') d.setSttActive?.(false)
      if (source === 'whatsapp') {
        remember(tracked, sequence_id, { convId: '', source, assistantMsgId: '' })
        return
      }
      if (source === 'task' || source === 'orvik_task') return
      // The echo of the page's own send is known by its request id or, without one, by its text; not by
      // "something is sending", so a message from elsewhere still shows while the page answers.
      const own = request_id !== undefined ? d.ownRequestIds.has(request_id) : !!d.ownRequestTexts?.has(message.trim())
      if (own) {
        d.ownSequenceIds.add(sequence_id)
        return
      }
      if (d.ownSequenceIds.has(sequence_id) || tracked.has(sequence_id)) return
      // a messaging channel's message goes to the conversation the backend keeps it in
      const named = !!conversation_id
      const { id, fresh } = conversation_id ? { id: conversation_id, fresh: false } : conversationOrNew(d, !!force_new)
      const now = Date.now()
      const metadata: MessageMetadata = { source: source === 'voice' || source === 'voice_trigger' ? 'voice' : 'external' }
      const user = withId(makeTextMessage('user', message, metadata), `msg_${now}_user`)
      const assistant = withId(makeTextMessage('assistant', ''), `msg_${now}_assistant`)
      remember(tracked, sequence_id, { convId: id, source, assistantMsgId: assistant.id, named })
      d.updateMessages([...(fresh ? [] : d.messagesOf(id)), user, assistant], id)
      if (named) d.selectConversation(id)
      d.navigateToChat(id)
    },

    onSequenceChunk: ({ sequence_id, chunk }) => {
      const t = tracked.get(sequence_id)
      if (!t || !t.convId) return
      const d = deps()
      const messages = d.messagesOf(t.convId).map((m) => (m.id === t.assistantMsgId ? withText(m, textOf(m) + chunk) : m))
      d.updateMessages(messages, t.convId)
    },

    onSequenceDone: ({ sequence_id, full_response }) => {
      const t = tracked.get(sequence_id)
      const d = deps()
      if (!t) {
        console.warn('No conversation found for sequence:', sequence_id)
        return
      }
      if (t.convId) {
        const messages = d.messagesOf(t.convId).map((m) => (m.id === t.assistantMsgId ? withText(m, full_response) : m))
        d.updateMessages(messages, t.convId)
      }
      d.invalidateConversations()
      // the page may have held only this sequence of a conversation it had not loaded: its stored history
      if (t.named) setTimeout(() => deps().invalidateConversations(t.convId), RELOAD_AFTER_MS)
      tracked.delete(sequence_id)
    },
  }
}

/** The wake word and what was said after it, with the answer when it comes. */
function voiceHandlers(deps: () => SequenceDeps): Pick<Handlers, 'onWakeWordDetected' | 'onVoiceTrigger' | 'onVoiceTriggerResponse'> {
  const voiceAnswers = new Map<string, string>()

  return {
    onWakeWordDetected: () => deps().setSttActive?.(true),

    onVoiceTrigger: ({ wake_id, transcription }) => {
      const d = deps()
      d.setSttActive?.(false)
      const { id } = conversationOrNew(d)
      d.navigateToChat(id)
      const user = withId(voice(makeTextMessage('user', voiceForm(transcription))), `voice-trigger-${wake_id}`)
      const assistant = withId(voice(makeTextMessage('assistant', '')), `voice-response-${wake_id}`)
      remember(voiceAnswers, wake_id, assistant.id)
      void yieldOnce().then(() => {
        const current = d.currentConversationIdRef.current
        if (current) d.updateMessages([...(d.messagesRef.current ?? []), user, assistant], current)
      })
    },

    onVoiceTriggerResponse: ({ wake_id, response }) => {
      const d = deps()
      const waiting = voiceAnswers.get(wake_id)
      const current = d.currentConversationIdRef.current
      if (waiting && current) {
        d.updateMessages(
          (d.messagesRef.current ?? []).map((m) => (m.id === waiting ? withText(m, response) : m)),
          current,
        )
        voiceAnswers.delete(wake_id)
        return
      }
      const { id } = conversationOrNew(d)
      d.navigateToChat(id)
      void yieldOnce().then(() => {
        const user = withId(voice(makeTextMessage('user', VOICE_HEADING)), `voice-trigger-${wake_id}`)
        const assistant = withId(voice(makeTextMessage('assistant', response)), `voice-response-${wake_id}`)
        d.updateMessages([...(d.messagesRef.current ?? []), user, assistant], d.currentConversationIdRef.current ?? id)
      })
    },
  }
}

/** Scheduled tasks: the chat opens on the task's conversation once it has answered. */
function taskHandlers(deps: () => SequenceDeps): Pick<Handlers, 'onTaskTriggered' | 'onTaskResponse' | 'onTaskError' | 'onTaskFired'> {
  let taskConversation: string | undefined

  return {
    onTaskTriggered: (_task, conversationId) => {
      deps().navigateToChat()
      if (conversationId) taskConversation = conversationId
    },

    onTaskResponse: (_taskId, _response, _sequenceId, conversationId) => {
      const d = deps()
      const id = conversationId ?? taskConversation
      if (id) {
        d.invalidateConversations(id)
        setTimeout(() => d.selectConversation(id), TASK_SELECT_DELAY_MS)
      }
      taskConversation = undefined
    },

    onTaskError: (_taskId, error) => {
      console.error('[Task] Error:', error)
      taskConversation = undefined
    },

    onTaskFired: ({ title, result_summary, success }) => {
      const description = result_summary.length > 100 ? `${result_summary.slice(0, 100)}...` : result_summary
      if (success) toast.success(title, { description })
      else toast.error(title, { description })
    },
  }
}

/** Toasts, sense requests and learned skills. */
function noticeHandlers(deps: () => SequenceDeps): Pick<Handlers, 'onNotification' | 'onActivateSenseRequest' | 'onSkillLearned'> {
  return {
    onNotification: (title, message, level) => {
      const show = level === 'success' ? toast.success : level === 'warning' ? toast.warning : level === 'error' ? toast.error : toast.info
      show(title, { description: message })
    },

    onActivateSenseRequest: (sense) => {
      const d = deps()
      const start = sense === 'camera' ? d.startCamera : sense === 'audio' ? d.startAudioStream : undefined
      if (!start) return
      void start().then((started) => {
        const ws = d.wsRef.current
        if (started && ws && ws.readyState === 1) ws.send(JSON.stringify({ type: 'sense_activated', sense }))
      })
    },

    onSkillLearned: (record) => {
      const d = deps()
      const current = d.currentConversationIdRef.current
      if (!current) return
      const m = withId(makeTextMessage('assistant', '', { source: 'skill_learned', skill_learned: record }), `skill_learned_${Date.now()}`)
      d.updateMessages([...(d.messagesRef.current ?? []), m], current)
    },
  }
}

/** The handlers, over state that lives as long as the returned object. */
export function createSequenceHandlers(deps: () => SequenceDeps): Handlers {
  return { ...sequenceHandlers(deps), ...voiceHandlers(deps), ...taskHandlers(deps), ...noticeHandlers(deps) }
}

/** The sequence handlers for the event socket; `deps` is read at each message. */
export function useBackendSequences(deps: SequenceDeps): Handlers {
  const depsRef = useRef(deps)
  useEffect(() => {
    depsRef.current = deps
  })
  return useMemo(() => createSequenceHandlers(() => depsRef.current), [])
}
