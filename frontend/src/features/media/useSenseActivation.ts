// Starts and stops the senses from the user's settings and tells the backend over /ws.
import { useEffect, useRef, type RefObject } from 'react'
import { toast } from 'sonner'
import { useI18n } from '@/i18n/i18n'

export const SENSE_START_DELAY_MS = 150
export const AUDIO_RETRY_MS = 1500
export const AUDIO_WATCHDOG_MS = 5000

interface SocketRef {
  current: { readyState: number; send: (data: string) => void } | null
}

export interface SenseActivationOptions {
  cameraMode: string | undefined
  audioMode: string | undefined
  isAudioRecording: boolean
  startCamera: () => Promise<boolean>
  stopCamera: () => void
  startAudioStream: () => Promise<boolean>
  stopAudioStream: () => void
  wsRef: SocketRef | RefObject<{ readyState: number; send: (data: string) => void } | null>
}

function tell(wsRef: SenseActivationOptions['wsRef'], type: 'sense_activated' | 'sense_deactivated', sense: 'camera' | 'audio') {
  const ws = wsRef.current
  if (ws && ws.readyState === 1) ws.send(JSON.stringify({ type, sense }))
}

export function useSenseActivation(o: SenseActivationOptions): void {
  const { t } = useI18n()
  const latest = useRef(o)
  latest.current = o
  const tRef = useRef(t)
  tRef.current = t
  const appliedCamera = useRef<string | null>(null)
  const appliedAudio = useRef<string | null>(null)
  const cameraMode = o.cameraMode ?? 'off'
  const audioMode = o.audioMode ?? 'off'

  useEffect(() => {
    if (appliedCamera.current === cameraMode) return
    appliedCamera.current = cameraMode
    if (cameraMode === 'off') {
      latest.current.stopCamera()
      tell(latest.current.wsRef, 'sense_deactivated', 'camera')
      return
    }
    if (cameraMode !== 'always_on') return
    let cancelled = false
    const timer = setTimeout(() => {
      void latest.current.startCamera().then((ok) => {
        if (cancelled) {
          if (ok) latest.current.stopCamera()
          return
        }
        if (ok) tell(latest.current.wsRef, 'sense_activated', 'camera')
      })
    }, SENSE_START_DELAY_MS)
    return () => {
      cancelled = true
      clearTimeout(timer)
      latest.current.stopCamera()
      appliedCamera.current = null
    }
  }, [cameraMode])

  useEffect(() => {
    if (appliedAudio.current === audioMode) return
    appliedAudio.current = audioMode
    if (audioMode === 'off') {
      latest.current.stopAudioStream()
      tell(latest.current.wsRef, 'sense_deactivated', 'audio')
      return
    }
    if (audioMode !== 'always_on') return
    let cancelled = false
    let retry: ReturnType<typeof setTimeout> | undefined
    const started = (ok: boolean) => {
      if (cancelled) {
        if (ok) latest.current.stopAudioStream()
        return true
      }
      if (ok) tell(latest.current.wsRef, 'sense_activated', 'audio')
      return ok
    }
    const timer = setTimeout(() => {
      void latest.current.startAudioStream().then((ok) => {
        if (started(ok)) return
        console.warn('[SensoryModes] Audio start failed, retrying in 1.5s...')
        retry = setTimeout(() => {
          if (cancelled) return
          void latest.current.startAudioStream().then((ok2) => {
            if (started(ok2)) return
            console.warn('[SensoryModes] Audio failed after retry, resetting ref for re-trigger')
            appliedAudio.current = null
            toast.error(tRef.current('senses.micActivationFailed'))
          })
        }, AUDIO_RETRY_MS)
      })
    }, SENSE_START_DELAY_MS)
    return () => {
      cancelled = true
      clearTimeout(timer)
      if (retry) clearTimeout(retry)
      latest.current.stopAudioStream()
      appliedAudio.current = null
    }
  }, [audioMode])

  // Watchdog: one more start 5 s after the microphone stopped recording while it should be on.
  useEffect(() => {
    if (audioMode !== 'always_on' || o.isAudioRecording) return
    const timer = setTimeout(() => {
      void latest.current.startAudioStream().then((ok) => {
        if (ok) tell(latest.current.wsRef, 'sense_activated', 'audio')
      })
    }, AUDIO_WATCHDOG_MS)
    return () => clearTimeout(timer)
  }, [audioMode, o.isAudioRecording])

  // Both senses stop with their owner.
  useEffect(
    () => () => {
      latest.current.stopCamera()
      latest.current.stopAudioStream()
    },
    [],
  )
}
