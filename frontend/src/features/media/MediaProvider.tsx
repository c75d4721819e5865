// Everything one window's page knows about live media: the senses, dictation, streamed spoken answers,
// live transcript buckets and the health of a recording's two capture channels.
import { useQueryClient } from '@tanstack/react-query'
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { useAuthStatus } from '@/features/auth'
import { organisationKeys } from '@/features/organisations'
import {
  connectDictation,
  dictationBaseUrl,
  micErrorKind,
  micErrorMessage,
  requestDictationMicrophone,
  type DictationConnection,
} from '@/features/voice'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { useSettings } from '@/lib/settings'
import { useStreamedAudio } from './audioPlayback'
import { useAudioSense, useCameraSense } from './senses'
import { useSenseActivation } from './useSenseActivation'
import {
  EMPTY_INTERIM,
  addLine,
  clearRecapLines,
  emptyBuckets,
  initialHealth,
  restoreLines,
  updateHealth,
  type Buckets,
  type InterimTranscript,
  type RecapHealth,
  type TranscriptEntry,
} from './transcripts'

export const RECONNECT_PAUSE_MS = 500
export const SAME_FINAL_WINDOW_MS = 1000

export interface RecapTranscription {
  entries: TranscriptEntry[]
  latestInterim: InterimTranscript
  fullHistoryRef: { current: TranscriptEntry[] }
}

export interface DictationConsumer {
  onResult?: (text: string, isFinal: boolean) => void
  onComplete?: (text: string, second: string) => void
  onError?: (message: string) => void
}

interface SocketLike {
  readyState: number
  send: (data: string) => void
}

export interface MediaState {
  audioStreamActive: boolean
  sttActive: boolean
  isSpeaking: boolean
  cameraStreamActive: boolean
  cameraMediaStream: MediaStream | null
  isCameraReady: boolean
  liveTranscription: RecapTranscription
  entriesByRecap: Map<string, TranscriptEntry[]>
  latestInterimByRecap: Map<string, InterimTranscript>
  fullHistoryByRecapRef: { current: Map<string, TranscriptEntry[]> }
  recapHealth: RecapHealth
  dictationListening: boolean
  dictationSupported: boolean
  dictationTranscript: string
}

export interface MediaActions {
  setSttActive: (active: boolean) => void
  connectAudio: () => Promise<boolean>
  startAudioStream: () => Promise<boolean>
  disconnectAudio: () => void
  stopAudioStream: () => void
  reconnectAudio: () => Promise<boolean>
  setAudioMuted: (muted: boolean) => void
  startCamera: () => Promise<boolean>
  stopCamera: () => void
  capturePhoto: () => { data: string; media_type: 'image/jpeg' } | null
  reconnectCamera: () => Promise<boolean>
  setIsSpeaking: (speaking: boolean) => void
  stopSpeaking: () => void
  handleStreamStart: (streamId: string) => void
  handleStreamChunk: (streamId: string, chunk: string) => void
  handleStreamEnd: (streamId: string, durationMs: number) => void
  stopAllPlaybackStreams: () => void
  handleTranscriptionUpdate: (text: string, isFinal: boolean, timestamp: string, source: 'me' | 'other', recapId: string | null) => void
  restoreTranscription: (recapId: string, entries: TranscriptEntry[]) => void
  clearTranscription: () => void
  clearRecapTranscription: (recapId: string) => void
  handleRecapStreamHealth: (channel: 'mic' | 'system', state: string, detail: string | null) => void
  wsRefStore: { current: { current: SocketLike | null } | null }
  startDictation: () => Promise<void>
  stopDictation: () => void
  toggleDictation: () => void
  resetDictationTranscript: () => void
  registerDictationConsumer: (consumer: DictationConsumer) => () => void
}

const MediaStateContext = createContext<MediaState | null>(null)
const MediaActionsContext = createContext<MediaActions | null>(null)

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms))

function canDictate(): boolean {
  return typeof navigator !== 'undefined' && !!navigator.mediaDevices?.getUserMedia && typeof AudioContext !== 'undefined'
}

export function MediaProvider({ children }: { children: ReactNode }) {
  const { t, locale } = useI18n()
  const camera = useCameraSense(3000)
  const audio = useAudioSense()
  const [sttActive, setSttActive] = useState(false)
  const [isSpeaking, setIsSpeaking] = useState(false)
  const [health, setHealth] = useState<RecapHealth>(initialHealth)
  const fullRef = useRef(new Map<string, TranscriptEntry[]>([['', []]]))
  const [shown, setShown] = useState(() => {
    const b = emptyBuckets()
    return { entries: b.entries, interim: b.interim }
  })
  const wsRefStore = useRef<{ current: SocketLike | null } | null>(null)
  const { setMuted, startRecording, stopRecording } = audio
  const { startCamera, stopCamera, capturePhoto } = camera

  // ---- Playback -------------------------------------------------------------------------------------
  const sendToWs = useCallback((message: object) => {
    const ws = wsRefStore.current?.current
    if (ws && ws.readyState === 1) ws.send(JSON.stringify(message))
  }, [])
  const onPlaybackEnded = useCallback(() => {
    setIsSpeaking(false)
    setMuted(false)
    sendToWs({ type: 'audio_playback_ended' })
  }, [setMuted, sendToWs])
  const playback = useStreamedAudio({ onPlaybackEnded })
  const { stopAllStreams } = playback
  const stopSpeaking = useCallback(() => {
    stopAllStreams()
    onPlaybackEnded()
  }, [stopAllStreams, onPlaybackEnded])

  // ---- Transcripts ----------------------------------------------------------------------------------
  const handleTranscriptionUpdate = useCallback(
    (text: string, isFinal: boolean, timestamp: string, source: 'me' | 'other', recapId: string | null) => {
      console.debug('[transcription_update] received', { text, isFinal, source, timestamp, recapId })
      setShown((s) => {
        const b: Buckets = addLine({ ...s, full: fullRef.current }, text, isFinal, timestamp, source, recapId)
        return { entries: b.entries, interim: b.interim }
      })
    },
    [],
  )
  const restoreTranscription = useCallback((recapId: string, list: TranscriptEntry[]) => {
    if (!recapId || list.length === 0) return
    setShown((s) => {
      const b = restoreLines({ ...s, full: fullRef.current }, recapId, list)
      return { entries: b.entries, interim: b.interim }
    })
  }, [])
  const clearTranscription = useCallback(() => {
    const b = emptyBuckets()
    fullRef.current = b.full
    setShown({ entries: b.entries, interim: b.interim })
  }, [])
  const clearRecapTranscription = useCallback((recapId: string) => {
    setShown((s) => {
      const b = clearRecapLines({ ...s, full: fullRef.current }, recapId)
      return { entries: b.entries, interim: b.interim }
    })
  }, [])

  // ---- Health ---------------------------------------------------------------------------------------
  const handleRecapStreamHealth = useCallback((channel: 'mic' | 'system', state: string, detail: string | null) => {
    setHealth((h) => updateHealth(h, channel, 'stream', state, detail))
  }, [])
  useEffect(() => {
    const api = getDesktopAPI()
    if (!api) return
    let alive = true
    const unlisteners: (() => void)[] = []
    const keep = (p: Promise<() => void>) =>
      p.then(
        (un) => (alive ? unlisteners.push(un) : un()),
        () => {},
      )
    const asChannel = (c: string) => (c === 'system' ? 'system' : 'mic')
    void keep(api.onRecapStreamHealth((e) => setHealth((h) => updateHealth(h, asChannel(e.channel), 'stream', e.state, e.detail ?? null))))
    void keep(
      api.onRecapCaptureHealth((e) =>
        setHealth((h) => updateHealth(h, asChannel(e.channel), 'capture', e.state, e.detail ?? null, !!e.recoverable)),
      ),
    )
    return () => {
      alive = false
      for (const un of unlisteners) un()
    }
  }, [])

  // ---- Senses ---------------------------------------------------------------------------------------
  const reconnectAudio = useCallback(async () => {
    stopRecording()
    await wait(RECONNECT_PAUSE_MS)
    return startRecording()
  }, [stopRecording, startRecording])
  const reconnectCamera = useCallback(async () => {
    stopCamera()
    await wait(RECONNECT_PAUSE_MS)
    return startCamera()
  }, [stopCamera, startCamera])

  // The senses follow the settings; /ws hears about them through the socket the chat assigns.
  const { data: settings } = useSettings()
  const socketHolder = useMemo(
    () => ({
      get current() {
        return wsRefStore.current?.current ?? null
      },
    }),
    [],
  )
  useSenseActivation({
    cameraMode: settings?.camera_mode,
    audioMode: settings?.audio_mode,
    isAudioRecording: audio.isRecording,
    startCamera,
    stopCamera,
    startAudioStream: startRecording,
    stopAudioStream: stopRecording,
    wsRef: socketHolder,
  })

  // ---- Dictation ------------------------------------------------------------------------------------
  const { data: auth } = useAuthStatus()
  const client = useQueryClient()
  const base = dictationBaseUrl(auth?.tolmar_chat_url)
  const userId = auth?.user_id ?? ''
  // The organisation as the workspace menu last read it (read at start, not watched).
  const currentOrgId = () => client.getQueryData<{ id?: string } | null>(organisationKeys.active)?.id || userId
  const dictationSupported = canDictate() && !!base && !!userId
  const [dictationListening, setDictationListening] = useState(false)
  const [dictationTranscript, setDictationTranscript] = useState('')
  const consumerRef = useRef<DictationConsumer | null>(null)
  const conn = useRef<DictationConnection | null>(null)
  const starting = useRef(false)
  const stopping = useRef(false)
  const lastFinal = useRef({ text: '', at: 0 })
  const identity = useRef({ base, orgUuid: userId, userId, locale, t })
  identity.current = { base, orgUuid: currentOrgId(), userId, locale, t }

  const endDictation = useCallback(() => {
    stopping.current = false
    starting.current = false
    const c = conn.current
    conn.current = null
    c?.cleanup()
    setDictationListening(false)
  }, [])

  const startDictation = useCallback(async () => {
    if (conn.current || starting.current) return
    const id = identity.current
    const consumer = () => consumerRef.current
    if (!id.base || !id.orgUuid || !id.userId) {
      consumer()?.onError?.(id.t('dictation.unavailable'))
      return
    }
    starting.current = true
    let stream: MediaStream | null = null
    try {
      stream = await requestDictationMicrophone()
      setDictationTranscript('')
      const c = await connectDictation(
        {
          tolmarUrl: id.base,
          orgUuid: id.orgUuid,
          userId: id.userId,
          language: id.locale,
          onDictation: (text) => {
            if (!text) return
            const now = Date.now()
            if (text === lastFinal.current.text && now - lastFinal.current.at < SAME_FINAL_WINDOW_MS) return
            lastFinal.current = { text, at: now }
            setDictationTranscript(text)
            consumer()?.onResult?.(text, true)
            consumer()?.onComplete?.(text, '')
          },
          onInterim: (text) => {
            if (text) consumer()?.onResult?.(text, false)
          },
          onStop: () => endDictation(),
          onError: (err) => {
            console.error('[Dictation] stream error:', err)
            consumer()?.onError?.(err instanceof Error ? err.message : String(err))
          },
          onClose: (ev) => {
            console.log('[Dictation] ws closed', ev.code, ev.reason)
            if (ev.code !== 1000 && ev.code !== 1005) {
              const tr = identity.current.t
              consumer()?.onError?.(
                ev.reason ? tr('dictation.closedWithReason', { code: ev.code, reason: ev.reason }) : tr('dictation.closed', { code: ev.code }),
              )
            }
            endDictation()
          },
        },
        stream,
      )
      if (c.ws.readyState !== WebSocket.OPEN) {
        c.cleanup()
        consumer()?.onError?.(id.t('dictation.closedBeforeStart'))
        starting.current = false
        return
      }
      conn.current = c
      starting.current = false
      setDictationListening(true)
    } catch (err) {
      console.error('[Dictation] start failed:', err)
      for (const track of stream?.getTracks() ?? []) track.stop()
      const kind = micErrorKind(err)
      const message =
        kind !== 'unknown'
          ? micErrorMessage(kind, id.t)
          : (err instanceof Error ? err.message : typeof err === 'string' ? err : '') || id.t('dictation.failed')
      consumer()?.onError?.(message)
      endDictation()
    }
  }, [endDictation])

  const stopDictation = useCallback(() => {
    const c = conn.current
    if (!c || stopping.current) return
    stopping.current = true
    if (c.ws.readyState === WebSocket.OPEN) {
      try {
        c.ws.send(JSON.stringify({ type: 'end_of_speech' }))
      } catch {
        // closing anyway
      }
    }
    endDictation()
  }, [endDictation])

  const toggleDictation = useCallback(() => {
    if (conn.current) stopDictation()
    else void startDictation()
  }, [startDictation, stopDictation])
  const resetDictationTranscript = useCallback(() => setDictationTranscript(''), [])
  const registerDictationConsumer = useCallback((consumer: DictationConsumer) => {
    consumerRef.current = consumer
    return () => {
      if (consumerRef.current === consumer) consumerRef.current = null
    }
  }, [])

  useEffect(() => {
    window.addEventListener('pagehide', endDictation)
    window.addEventListener('beforeunload', endDictation)
    return () => {
      window.removeEventListener('pagehide', endDictation)
      window.removeEventListener('beforeunload', endDictation)
      endDictation()
    }
  }, [endDictation])

  // ---- Values ---------------------------------------------------------------------------------------
  const liveTranscription = useMemo<RecapTranscription>(
    () => ({
      entries: shown.entries.get('') ?? [],
      latestInterim: shown.interim.get('') ?? EMPTY_INTERIM,
      fullHistoryRef: {
        get current() {
          return fullRef.current.get('') ?? []
        },
        set current(list: TranscriptEntry[]) {
          fullRef.current.set('', list)
        },
      },
    }),
    [shown],
  )
  const fullHistoryByRecapRef = useMemo(
    () => ({
      get current() {
        return fullRef.current
      },
      set current(map: Map<string, TranscriptEntry[]>) {
        fullRef.current = map
      },
    }),
    [],
  )

  const state = useMemo<MediaState>(
    () => ({
      audioStreamActive: audio.isRecording,
      sttActive,
      isSpeaking,
      cameraStreamActive: camera.isReady,
      cameraMediaStream: camera.mediaStream,
      isCameraReady: camera.isReady,
      liveTranscription,
      entriesByRecap: shown.entries,
      latestInterimByRecap: shown.interim,
      fullHistoryByRecapRef,
      recapHealth: health,
      dictationListening,
      dictationSupported,
      dictationTranscript,
    }),
    [
      audio.isRecording,
      sttActive,
      isSpeaking,
      camera.isReady,
      camera.mediaStream,
      liveTranscription,
      shown,
      fullHistoryByRecapRef,
      health,
      dictationListening,
      dictationSupported,
      dictationTranscript,
    ],
  )

  const actions = useMemo<MediaActions>(
    () => ({
      setSttActive,
      connectAudio: startRecording,
      startAudioStream: startRecording,
      disconnectAudio: stopRecording,
      stopAudioStream: stopRecording,
      reconnectAudio,
      setAudioMuted: setMuted,
      startCamera,
      stopCamera,
      capturePhoto,
      reconnectCamera,
      setIsSpeaking,
      stopSpeaking,
      handleStreamStart: playback.handleStreamStart,
      handleStreamChunk: playback.handleStreamChunk,
      handleStreamEnd: playback.handleStreamEnd,
      stopAllPlaybackStreams: playback.stopAllStreams,
      handleTranscriptionUpdate,
      restoreTranscription,
      clearTranscription,
      clearRecapTranscription,
      handleRecapStreamHealth,
      wsRefStore,
      startDictation,
      stopDictation,
      toggleDictation,
      resetDictationTranscript,
      registerDictationConsumer,
    }),
    [
      startRecording,
      stopRecording,
      reconnectAudio,
      setMuted,
      startCamera,
      stopCamera,
      capturePhoto,
      reconnectCamera,
      stopSpeaking,
      playback.handleStreamStart,
      playback.handleStreamChunk,
      playback.handleStreamEnd,
      playback.stopAllStreams,
      handleTranscriptionUpdate,
      restoreTranscription,
      clearTranscription,
      clearRecapTranscription,
      handleRecapStreamHealth,
      startDictation,
      stopDictation,
      toggleDictation,
      resetDictationTranscript,
      registerDictationConsumer,
    ],
  )

  return (
    <MediaStateContext.Provider value={state}>
      <MediaActionsContext.Provider value={actions}>{children}</MediaActionsContext.Provider>
    </MediaStateContext.Provider>
  )
}

export function useMediaState(): MediaState {
  const value = useContext(MediaStateContext)
  if (!value) throw new Error('useMediaState must be used within MediaProvider')
  return value
}

export function useMediaActions(): MediaActions {
  const value = useContext(MediaActionsContext)
  if (!value) throw new Error('useMediaActions must be used within MediaProvider')
  return value
}

export function useMedia(): MediaState & MediaActions {
  const state = useMediaState()
  const actions = useMediaActions()
  return useMemo(() => ({ ...state, ...actions }), [state, actions])
}

/** One recap's bucket; the empty id selects the lines of no recap. */
export function useRecapTranscription(recapId: string): RecapTranscription {
  const { entriesByRecap, latestInterimByRecap, fullHistoryByRecapRef } = useMediaState()
  const fullHistoryRef = useMemo(
    () => ({
      get current() {
        return fullHistoryByRecapRef.current.get(recapId) ?? []
      },
      set current(list: TranscriptEntry[]) {
        fullHistoryByRecapRef.current.set(recapId, list)
      },
    }),
    [recapId, fullHistoryByRecapRef],
  )
  return useMemo(
    () => ({
      entries: entriesByRecap.get(recapId) ?? [],
      latestInterim: latestInterimByRecap.get(recapId) ?? EMPTY_INTERIM,
      fullHistoryRef,
    }),
    [entriesByRecap, latestInterimByRecap, recapId, fullHistoryRef],
  )
}

export interface DictationInput {
  isListening: boolean
  isSupported: boolean
  transcript: string
  interimTranscript: string
  startListening: () => void
  stopListening: () => void
  toggleListening: () => void
  resetTranscript: () => void
}

/** Joins a text field to the window's dictation; the field mounted last receives the results. */
export function useDictationInput(options: DictationConsumer = {}): DictationInput {
  const { dictationListening, dictationSupported, dictationTranscript } = useMediaState()
  const { registerDictationConsumer, startDictation, stopDictation, toggleDictation, resetDictationTranscript } = useMediaActions()
  const latest = useRef(options)
  latest.current = options
  useEffect(
    () =>
      registerDictationConsumer({
        onResult: (text, isFinal) => latest.current.onResult?.(text, isFinal),
        onComplete: (text, second) => latest.current.onComplete?.(text, second),
        onError: (message) => latest.current.onError?.(message),
      }),
    [registerDictationConsumer],
  )
  const startListening = useCallback(() => void startDictation(), [startDictation])
  return {
    isListening: dictationListening,
    isSupported: dictationSupported,
    transcript: dictationTranscript,
    interimTranscript: '',
    startListening,
    stopListening: stopDictation,
    toggleListening: toggleDictation,
    resetTranscript: resetDictationTranscript,
  }
}
