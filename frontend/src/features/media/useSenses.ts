// The camera and microphone senses as the settings ask for them, with their reconnects; /ws hears
// about them through the socket the chat assigns.
import { useCallback } from 'react'
import { useSettings } from '@/lib/settings'
import { useAudioSense, useCameraSense } from './senses'
import { useSenseActivation, type SenseActivationOptions } from './useSenseActivation'

export const RECONNECT_PAUSE_MS = 500

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms))

export function useSenses(socket: SenseActivationOptions['wsRef']) {
  const camera = useCameraSense(3000)
  const audio = useAudioSense()
  const { startRecording, stopRecording } = audio
  const { startCamera, stopCamera } = camera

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

  const { data: settings } = useSettings()
  useSenseActivation({
    cameraMode: settings?.camera_mode,
    audioMode: settings?.audio_mode,
    isAudioRecording: audio.isRecording,
    startCamera,
    stopCamera,
    startAudioStream: startRecording,
    stopAudioStream: stopRecording,
    wsRef: socket,
  })
  return { camera, audio, reconnectAudio, reconnectCamera }
}
