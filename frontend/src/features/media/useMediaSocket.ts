// What the page's /ws socket hands to the media provider; the provider sends on the same socket.
import { useEffect, useMemo } from 'react'
import { useMediaActions } from './MediaProvider'

interface SocketRef {
  current: { readyState: number; send: (data: string) => void } | null
}

export function useMediaSocket(wsRef: SocketRef) {
  const a = useMediaActions()
  useEffect(() => {
    a.wsRefStore.current = wsRef
  })
  return useMemo(
    () => ({
      onTranscriptionUpdate: a.handleTranscriptionUpdate,
      onRecapStreamHealth: a.handleRecapStreamHealth,
      onAudioStreamStart: (streamId: string) => {
        a.setIsSpeaking(true)
        a.setAudioMuted(true)
        a.handleStreamStart(streamId)
      },
      onAudioStreamChunk: a.handleStreamChunk,
      onAudioStreamEnd: a.handleStreamEnd,
    }),
    [a],
  )
}
