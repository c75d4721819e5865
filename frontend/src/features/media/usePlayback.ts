// Spoken answers streamed over the page's socket: while one plays the microphone is muted, and its end
// is told back to the backend.
import { useCallback, useState } from 'react'
import { useStreamedAudio } from './audioPlayback'

interface SocketHolder {
  readonly current: { readyState: number; send: (data: string) => void } | null
}

export function usePlayback(socket: SocketHolder, setMuted: (muted: boolean) => void) {
  const [isSpeaking, setIsSpeaking] = useState(false)
  const sendToWs = useCallback(
    (message: object) => {
      const ws = socket.current
      if (ws && ws.readyState === 1) ws.send(JSON.stringify(message))
    },
    [socket],
  )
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
  return { isSpeaking, setIsSpeaking, stopSpeaking, playback }
}
