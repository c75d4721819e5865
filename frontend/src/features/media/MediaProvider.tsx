// Everything one window's page knows about live media: the senses, dictation, streamed spoken answers,
// live transcript buckets and the health of a recording's two capture channels.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { EMPTY_INTERIM, type InterimTranscript, type RecapHealth, type RecapTranscription, type TranscriptEntry } from './transcripts'
import { useCaptureHealth } from './useCaptureHealth'
import { useDictation, type DictationConsumer } from './useDictation'
import { usePlayback } from './usePlayback'
import { useSenses } from './useSenses'
import { useTranscripts } from './useTranscripts'

export { RECONNECT_PAUSE_MS } from './useSenses'
export { SAME_FINAL_WINDOW_MS, type DictationConsumer } from './useDictation'
export type { RecapTranscription } from './transcripts'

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

export function MediaProvider({ children }: { children: ReactNode }) {
  const [sttActive, setSttActive] = useState(false)
  const wsRefStore = useRef<{ current: SocketLike | null } | null>(null)
  // The socket the chat assigns, read when a message goes out.
  const socketHolder = useMemo(
    () => ({
      get current() {
        return wsRefStore.current?.current ?? null
      },
    }),
    [],
  )
  const { camera, audio, reconnectAudio, reconnectCamera } = useSenses(socketHolder)
  const { setMuted, startRecording, stopRecording } = audio
  const { startCamera, stopCamera, capturePhoto } = camera
  const { isSpeaking, setIsSpeaking, stopSpeaking, playback } = usePlayback(socketHolder, setMuted)
  const {
    shown,
    liveTranscription,
    fullHistoryByRecapRef,
    handleTranscriptionUpdate,
    restoreTranscription,
    clearTranscription,
    clearRecapTranscription,
  } = useTranscripts()
  const { health, handleRecapStreamHealth } = useCaptureHealth()
  const {
    dictationListening,
    dictationSupported,
    dictationTranscript,
    startDictation,
    stopDictation,
    toggleDictation,
    resetDictationTranscript,
    registerDictationConsumer,
  } = useDictation()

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
      setIsSpeaking,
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
