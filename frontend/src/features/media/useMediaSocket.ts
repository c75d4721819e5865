// What the page's /ws socket hands to the media provider; the provider sends on the same socket.
import { useEffect, useMemo, useRef } from 'react'
import { useMediaActions } from './MediaProvider'
import { speaksHere, trackSpeakingWindow } from './speakingWindow'

interface SocketRef {
  current: { readyState: number; send: (data: string) => void } | null
}

export function useMediaSocket(wsRef: SocketRef) {
  const a = useMediaActions()
  useEffect(() => {
    a.wsRefStore.current = wsRef
  })
  useEffect(() => trackSpeakingWindow(), [])
  // Streams another window plays: their chunks and end are dropped here, so this window neither mutes its
  // microphone nor reports an end it did not play.
  const elsewhere = useRef(new Set<string>())
  return useMemo(
    () => ({
      onTranscriptionUpdate: a.handleTranscriptionUpdate,
      onRecapStreamHealth: a.handleRecapStreamHealth,
      onAudioStreamStart: (streamId: string) => {
        if (!speaksHere()) {
          elsewhere.current.add(streamId)
          return
        }
        a.setIsSpeaking(true)
        a.setAudioMuted(true)
        a.handleStreamStart(streamId)
      },
      onAudioStreamChunk: (streamId: string, chunk: string) => {
        if (!elsewhere.current.has(streamId)) a.handleStreamChunk(streamId, chunk)
      },
      onAudioStreamEnd: (streamId: string, durationMs: number) => {
        if (!elsewhere.current.delete(streamId)) a.handleStreamEnd(streamId, durationMs)
      },
    }),
    [a],
  )
}
