// The page's one /ws socket: kept open with pings, reconnected with back-off, each message decoded and
// handed to the handler registered for its type.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react'
import { backendWsUrl, withoutTokenParam } from '@/lib/api'

export const PING_INTERVAL_MS = 30_000
export const PONG_TIMEOUT_MS = 45_000
const BACKOFF_BASE_MS = 3_000
const BACKOFF_MAX_MS = 30_000
const BACKOFF_JITTER_MS = 1_000

export type RecapChannel = 'system' | 'mic'
export type RecapStreamState = 'connecting' | 'ok' | 'reconnecting' | 'stalled' | 'failed'
export interface CanvasSlide {
  title: string
  content: string
  layout: string
}

export interface EventHandlers {
  onConnect?: () => void
  onDisconnect?: () => void
  onTaskTriggered?: (task: unknown, conversationId?: string) => void
  onTaskResponse?: (taskId: string, response: string, sequenceId?: string, conversationId?: string) => void
  onTaskError?: (taskId: string, error: string, conversationId?: string) => void
  onTaskFired?: (e: { task_id: string; title: string; result_summary: string; success: boolean }) => void
  onTerminalApprovalRequest?: (e: { approval_id: string; command: string; args: Record<string, unknown>; sequence_id?: string }) => void
  onTerminalApprovalResult?: (approvalId: string, approved: boolean) => void
  onPlanApprovalRequest?: (e: { approval_id: string; plan: unknown; title?: string; conversation_id?: string }) => void
  onPlanApprovalResult?: (approvalId: string, success: boolean) => void
  onNewSequence?: (e: {
    sequence_id: string
    message: string
    source: string
    is_new?: boolean
    force_new?: boolean
    request_id?: string
    /** The conversation the backend keeps the sequence in (a messaging channel's). */
    conversation_id?: string
  }) => void
  onSequenceChunk?: (e: { sequence_id: string; chunk: string }) => void
  onSequenceDone?: (e: { sequence_id: string; full_response: string }) => void
  onWakeWordDetected?: () => void
  onVoiceTrigger?: (e: { wake_id: string; transcription: string; timestamp: string }) => void
  onVoiceTriggerResponse?: (e: { wake_id: string; response: string; sequence_id?: string; timestamp: string }) => void
  onActivateSenseRequest?: (sense: string) => void
  onTranscriptionUpdate?: (text: string, final: boolean, timestamp: string, speaker: 'me' | 'other', recap: string | null) => void
  onRecapStreamHealth?: (channel: RecapChannel, state: RecapStreamState, detail: string | null) => void
  onMemoryUpdated?: (category: string) => void
  onSettingsUpdated?: () => void
  /** `conversationId`: the conversation whose turn draws the canvas, when the backend names it. */
  onCanvasOpen?: (canvasType: string, title: string, conversationId?: string) => void
  onCanvasUpdate?: (content: string, conversationId?: string) => void
  onCanvasAddSlide?: (slide: CanvasSlide, index: number, conversationId?: string) => void
  onCanvasNavigate?: (slide: number) => void
  onCanvasClose?: () => void
  onTaskStreamStart?: (e: { task_id: string; title: string }) => void
  onTaskStreamChunk?: (e: { task_id: string; chunk: string }) => void
  onTaskStreamDone?: (e: { task_id: string; result_preview?: string; conversation_id?: string; success: boolean }) => void
  onTaskStreamError?: (e: { task_id: string; error: string }) => void
  onSkillLearned?: (e: { skill_id: string; title: string; category: string; tags: string[] }) => void
  onNotification?: (title: string, message: string, level: string) => void
  onAudioStreamStart?: (streamId: string) => void
  onAudioStreamChunk?: (streamId: string, chunk: string) => void
  onAudioStreamEnd?: (streamId: string, durationMs: number) => void
}

/** One console line; the socket's "[ws]" lines go through here. */
export function logDebug(...values: unknown[]): void {
  console.log(...values)
}

type Msg = Record<string, unknown>
const nonEmpty = (v: unknown) => v !== undefined && v !== null && v !== false && v !== 0 && v !== ''
const present = (v: unknown) => v !== undefined
const str = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback)
const optStr = (v: unknown) => (typeof v === 'string' ? v : undefined)
const nowIso = () => new Date().toISOString()
const RECAP_STATES = new Set(['connecting', 'ok', 'reconnecting', 'stalled', 'failed'])

/** Scheduled tasks. Answers whether the message was of this kind. */
function dispatchTask(m: Msg, h: EventHandlers): boolean {
  switch (m.type) {
    case 'task_triggered':
    case 'task_execution_started':
      if (nonEmpty(m.task)) h.onTaskTriggered?.(m.task, optStr(m.conversation_id))
      return true
    case 'task_response':
      if (nonEmpty(m.task_id) && nonEmpty(m.response)) h.onTaskResponse?.(str(m.task_id), str(m.response), optStr(m.sequence_id), optStr(m.conversation_id))
      return true
    case 'task_execution_done':
      if (nonEmpty(m.task_id)) h.onTaskResponse?.(str(m.task_id), str(m.response), optStr(m.sequence_id), optStr(m.conversation_id))
      return true
    case 'task_error':
      if (nonEmpty(m.task_id) && nonEmpty(m.error)) {
        console.error('[WS] Task error:', m.task_id, m.error)
        h.onTaskError?.(str(m.task_id), str(m.error), optStr(m.conversation_id))
      }
      return true
    case 'task_fired':
      if (nonEmpty(m.task_id))
        h.onTaskFired?.({ task_id: str(m.task_id), title: str(m.title), result_summary: str(m.result_summary), success: m.success === undefined || m.success === null ? true : !!m.success })
      return true
  }
  return false
}

/** Approvals the agent waits for. Answers whether the message was of this kind. */
function dispatchApproval(m: Msg, h: EventHandlers): boolean {
  switch (m.type) {
    case 'terminal_approval_request':
      if (nonEmpty(m.approval_id) && nonEmpty(m.command))
        h.onTerminalApprovalRequest?.({
          approval_id: str(m.approval_id),
          command: str(m.command),
          args: m.args && typeof m.args === 'object' ? (m.args as Record<string, unknown>) : {},
          sequence_id: optStr(m.sequence_id),
        })
      return true
    case 'terminal_approval_result':
      if (present(m.approval_id) && present(m.approved)) h.onTerminalApprovalResult?.(str(m.approval_id), !!m.approved)
      return true
    case 'plan_approval_request':
      if (nonEmpty(m.approval_id)) h.onPlanApprovalRequest?.({ approval_id: str(m.approval_id), plan: m.plan, title: optStr(m.title), conversation_id: optStr(m.conversation_id) })
      return true
    case 'plan_approval_result':
      if (nonEmpty(m.approval_id)) h.onPlanApprovalResult?.(str(m.approval_id), !!m.success)
      return true
  }
  return false
}

/** Sequences the backend starts, voice triggers and sense requests. Answers whether the message was of this kind. */
function dispatchSequence(m: Msg, h: EventHandlers): boolean {
  switch (m.type) {
    case 'new_sequence':
      if (nonEmpty(m.sequence_id) && nonEmpty(m.message))
        h.onNewSequence?.({
          sequence_id: str(m.sequence_id),
          message: str(m.message),
          source: str(m.source, 'external') || 'external',
          is_new: m.is_new === undefined ? undefined : !!m.is_new,
          force_new: m.force_new === undefined ? undefined : !!m.force_new,
          request_id: optStr(m.request_id),
          conversation_id: optStr(m.conversation_id),
        })
      return true
    case 'sequence_chunk':
      if (nonEmpty(m.sequence_id) && present(m.chunk)) h.onSequenceChunk?.({ sequence_id: str(m.sequence_id), chunk: str(m.chunk) })
      return true
    case 'sequence_done':
      if (nonEmpty(m.sequence_id) && present(m.full_response)) h.onSequenceDone?.({ sequence_id: str(m.sequence_id), full_response: str(m.full_response) })
      return true
    case 'wake_word_detected':
      h.onWakeWordDetected?.()
      return true
    case 'voice_trigger':
      if (nonEmpty(m.wake_id)) h.onVoiceTrigger?.({ wake_id: str(m.wake_id), transcription: str(m.transcription), timestamp: str(m.timestamp) || nowIso() })
      return true
    case 'voice_trigger_response':
      if (nonEmpty(m.wake_id) && present(m.response))
        h.onVoiceTriggerResponse?.({ wake_id: str(m.wake_id), response: str(m.response), sequence_id: optStr(m.sequence_id), timestamp: str(m.timestamp) || nowIso() })
      return true
    case 'activate_sense':
      if (nonEmpty(m.sense)) h.onActivateSenseRequest?.(str(m.sense))
      return true
  }
  return false
}

/** A recording's transcripts and health, memory and settings notices. Answers whether the message was of this kind. */
function dispatchRecording(m: Msg, h: EventHandlers): boolean {
  switch (m.type) {
    case 'transcription_update':
      logDebug('[ws] transcription_update frame', { text: m.text, is_final: m.is_final, source: m.source, recap_id: m.recap_id })
      h.onTranscriptionUpdate?.(
        str(m.text),
        m.is_final === undefined || m.is_final === null ? true : !!m.is_final,
        str(m.timestamp) || nowIso(),
        m.source === 'other' ? 'other' : 'me',
        typeof m.recap_id === 'string' ? m.recap_id : null,
      )
      return true
    case 'recap_stream_health':
      h.onRecapStreamHealth?.(
        m.channel === 'system' ? 'system' : 'mic',
        RECAP_STATES.has(m.state as string) ? (m.state as RecapStreamState) : 'ok',
        typeof m.detail === 'string' ? m.detail : null,
      )
      return true
    case 'memory_updated':
      if (nonEmpty(m.category)) h.onMemoryUpdated?.(str(m.category))
      return true
    case 'settings_updated':
      h.onSettingsUpdated?.()
      return true
  }
  return false
}

/** The canvas. Answers whether the message was of this kind. */
function dispatchCanvas(m: Msg, h: EventHandlers): boolean {
  switch (m.type) {
    case 'canvas_open':
      h.onCanvasOpen?.(str(m.canvas_type, 'html') || 'html', str(m.title), optStr(m.conversation_id))
      return true
    case 'canvas_update':
      h.onCanvasUpdate?.(str(m.content), optStr(m.conversation_id))
      return true
    case 'canvas_add_slide':
      h.onCanvasAddSlide?.(
        m.slide && typeof m.slide === 'object' ? (m.slide as CanvasSlide) : { title: '', content: '', layout: 'default' },
        typeof m.index === 'number' ? m.index : 0,
        optStr(m.conversation_id),
      )
      return true
    case 'canvas_navigate':
      h.onCanvasNavigate?.(typeof m.slide === 'number' ? m.slide : 0)
      return true
    case 'canvas_close':
      h.onCanvasClose?.()
      return true
  }
  return false
}

/** Task streams, learned skills, notifications and spoken-audio streams. Answers whether the message was of this kind. */
function dispatchStream(m: Msg, h: EventHandlers): boolean {
  switch (m.type) {
    case 'task_stream_start':
      if (nonEmpty(m.task_id)) h.onTaskStreamStart?.({ task_id: str(m.task_id), title: str(m.title) })
      return true
    case 'task_stream_chunk':
      if (nonEmpty(m.task_id) && present(m.chunk)) h.onTaskStreamChunk?.({ task_id: str(m.task_id), chunk: str(m.chunk) })
      return true
    case 'task_stream_done':
      if (nonEmpty(m.task_id))
        h.onTaskStreamDone?.({
          task_id: str(m.task_id),
          result_preview: optStr(m.result_preview),
          conversation_id: optStr(m.conversation_id),
          success: m.success === undefined || m.success === null ? true : !!m.success,
        })
      return true
    case 'task_stream_error':
      if (nonEmpty(m.task_id)) h.onTaskStreamError?.({ task_id: str(m.task_id), error: str(m.error) })
      return true
    case 'skill_learned':
      if (nonEmpty(m.skill_id))
        h.onSkillLearned?.({
          skill_id: str(m.skill_id),
          title: str(m.title),
          category: str(m.category),
          tags: Array.isArray(m.tags) ? m.tags.filter((t): t is string => typeof t === 'string') : [],
        })
      return true
    case 'notification':
      if (nonEmpty(m.title) && nonEmpty(m.message)) h.onNotification?.(str(m.title), str(m.message), str(m.level) || 'info')
      return true
    case 'audio_stream_start':
      if (nonEmpty(m.stream_id)) h.onAudioStreamStart?.(str(m.stream_id))
      return true
    case 'audio_stream_chunk':
      if (nonEmpty(m.stream_id) && nonEmpty(m.chunk)) h.onAudioStreamChunk?.(str(m.stream_id), str(m.chunk))
      return true
    case 'audio_stream_end':
      if (nonEmpty(m.stream_id)) h.onAudioStreamEnd?.(str(m.stream_id), typeof m.duration_ms === 'number' ? m.duration_ms : 0)
      return true
  }
  return false
}

const DISPATCHERS = [dispatchTask, dispatchApproval, dispatchSequence, dispatchRecording, dispatchCanvas, dispatchStream]

/** Calls the handler for one decoded message. Answers true for "pong" and "server_heartbeat". */
export function dispatchEvent(m: Msg, h: EventHandlers): boolean {
  if (m.type === 'pong' || m.type === 'server_heartbeat') return true
  for (const dispatch of DISPATCHERS) if (dispatch(m, h)) break
  return false
}

/** What the client needs of a WebSocket. */
export interface SocketLike {
  readonly readyState: number
  send(data: string): void
  close(): void
  onopen: ((ev: Event) => void) | null
  onclose: ((ev: CloseEvent) => void) | null
  onmessage: ((ev: MessageEvent) => void) | null
  onerror: ((ev: Event) => void) | null
}

const CONNECTING = 0
const OPEN = 1

export interface EventSocketOptions {
  url: () => string
  handlers: () => EventHandlers
  onState?: (connected: boolean) => void
  create?: (url: string) => SocketLike
  random?: () => number
}

/** The reconnecting socket itself, free of React so that its timers can be tested. */
export class EventSocketClient {
  socket: SocketLike | null = null
  private attempts = 0
  private pingTimer: ReturnType<typeof setInterval> | undefined
  private pongTimer: ReturnType<typeof setTimeout> | undefined
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined
  private stopped = false

  constructor(private readonly options: EventSocketOptions) {}

  connect(): void {
    this.stopped = false
    const s = this.socket
    if (s && (s.readyState === OPEN || s.readyState === CONNECTING)) return
    clearTimeout(this.reconnectTimer)
    this.reconnectTimer = undefined
    this.stopPing()
    if (s) this.detach(s)
    const url = this.options.url()
    logDebug('[ws] connecting to', withoutTokenParam(url))
    const socket = (this.options.create ?? ((u: string) => new WebSocket(u) as SocketLike))(url)
    this.socket = socket
    socket.onopen = () => {
      logDebug('[ws] OPEN')
      this.attempts = 0
      this.options.onState?.(true)
      this.options.handlers().onConnect?.()
      this.pingTimer = setInterval(() => this.ping(), PING_INTERVAL_MS)
    }
    socket.onclose = (ev) => this.closed(socket, ev)
    socket.onerror = () => {}
    socket.onmessage = (ev) => this.receive(ev.data)
  }

  /** Ends the cycle: no reconnect follows. */
  disconnect(): void {
    this.stopped = true
    clearTimeout(this.reconnectTimer)
    this.reconnectTimer = undefined
    this.stopPing()
    if (this.socket) this.detach(this.socket)
    this.socket = null
    this.options.onState?.(false)
  }

  send(message: object): boolean {
    if (this.socket?.readyState !== OPEN) return false
    this.socket.send(JSON.stringify(message))
    return true
  }

  ping(): void {
    if (!this.send({ type: 'ping' })) return
    if (this.pongTimer === undefined)
      this.pongTimer = setTimeout(() => {
        this.pongTimer = undefined
        const s = this.socket
        if (!s) return
        // closed and forgotten; its close event reconnects
        this.socket = null
        this.stopPing()
        s.onopen = null
        s.onmessage = null
        s.close()
        this.closed(s, null)
      }, PONG_TIMEOUT_MS)
  }

  /** The page became visible again. */
  visible(): void {
    if (this.stopped) return
    const s = this.socket
    if (!s || s.readyState > OPEN) this.connect()
    else if (s.readyState === OPEN) this.ping()
  }

  private detach(s: SocketLike) {
    s.onopen = s.onclose = s.onmessage = s.onerror = null
    s.close()
  }

  private stopPing() {
    clearInterval(this.pingTimer)
    this.pingTimer = undefined
    clearTimeout(this.pongTimer)
    this.pongTimer = undefined
  }

  private closed(socket: SocketLike, ev: CloseEvent | null) {
    socket.onclose = null
    logDebug('[ws] CLOSE', ev?.code, ev?.reason, ev?.wasClean)
    if (this.socket === socket) this.socket = null
    this.stopPing()
    this.options.onState?.(false)
    this.options.handlers().onDisconnect?.()
    if (this.stopped || this.reconnectTimer !== undefined) return
    const delay = Math.min(BACKOFF_BASE_MS * 2 ** this.attempts, BACKOFF_MAX_MS) + (this.options.random ?? Math.random)() * BACKOFF_JITTER_MS
    this.attempts++
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = undefined
      this.connect()
    }, delay)
  }

  private receive(data: unknown) {
    try {
      const m: unknown = JSON.parse(String(data))
      if (!m || typeof m !== 'object') return
      if (dispatchEvent(m as Msg, this.options.handlers())) {
        clearTimeout(this.pongTimer)
        this.pongTimer = undefined
      }
    } catch (e) {
      console.error('[WS] Failed to parse message:', e)
    }
  }
}

export interface EventSocket {
  isConnected: boolean
  send: (message: object) => boolean
  approveTerminalCommand: (approvalId: string) => boolean
  rejectTerminalCommand: (approvalId: string) => boolean
  approvePlanCommand: (approvalId: string) => boolean
  rejectPlanCommand: (approvalId: string) => boolean
  submitUserInput: (requestId: string, answer: string) => boolean
  wsRef: RefObject<SocketLike | null>
}

/** The page's event socket; handlers are read when each message arrives. */
export function useEventSocket(handlers: EventHandlers): EventSocket {
  const handlersRef = useRef(handlers)
  useEffect(() => {
    handlersRef.current = handlers
  })
  const [isConnected, setConnected] = useState(false)
  const wsRef = useRef<SocketLike | null>(null)
  const clientRef = useRef<EventSocketClient | null>(null)

  useEffect(() => {
    const client = new EventSocketClient({
      url: () => backendWsUrl('/ws'),
      handlers: () => handlersRef.current,
      onState: (connected) => {
        wsRef.current = client.socket
        setConnected(connected)
      },
    })
    clientRef.current = client
    client.connect()
    wsRef.current = client.socket
    const onVisibility = () => {
      if (document.visibilityState === 'visible') {
        client.visible()
        wsRef.current = client.socket
      }
    }
    document.addEventListener('visibilitychange', onVisibility)
    return () => {
      document.removeEventListener('visibilitychange', onVisibility)
      client.disconnect()
      clientRef.current = null
      wsRef.current = null
    }
  }, [])

  const send = useCallback((message: object) => clientRef.current?.send(message) ?? false, [])
  return useMemo(
    () => ({
      isConnected,
      send,
      approveTerminalCommand: (id: string) => send({ type: 'terminal_approve', approval_id: id }),
      rejectTerminalCommand: (id: string) => send({ type: 'terminal_reject', approval_id: id }),
      approvePlanCommand: (id: string) => send({ type: 'plan_approve', approval_id: id }),
      rejectPlanCommand: (id: string) => send({ type: 'plan_reject', approval_id: id }),
      submitUserInput: (requestId: string, answer: string) => send({ type: 'user_input_submit', request_id: requestId, answer }),
      wsRef,
    }),
    [isConnected, send],
  )
}
