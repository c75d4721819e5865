// The camera and microphone senses: a still picture every few seconds over /ws/camera, raw 16 kHz PCM
// over /ws/audio. Both sockets reconnect every 2 s while their sense runs.
import { useCallback, useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react'
import { backendWsUrl } from '@/lib/api'
import { useSettings } from '@/lib/settings'
import { useI18n } from '@/i18n/i18n'
import { checkMicrophonePresent, micErrorKind, micErrorMessage } from '@/features/voice'
import { PCM_PROCESSOR_SOURCE } from './pcmProcessor'

export const SENSE_CONNECT_TIMEOUT_MS = 5000
export const SENSE_RECONNECT_MS = 2000
export const FRAME_WIDTH = 640
export const FRAME_HEIGHT = 480

export const cameraWsUrl = () => backendWsUrl('/ws/camera')
export const audioWsUrl = () => backendWsUrl('/ws/audio')

type Outcome = 'open' | 'failed'

/** Opens a socket and waits at most 5 s for it; logs with the sense's prefix. */
function openSenseSocket(url: string, prefix: '[Camera]' | '[Audio]', binary: boolean): Promise<{ ws: WebSocket | null; outcome: Outcome }> {
  let ws: WebSocket
  try {
    ws = new WebSocket(url)
  } catch (err) {
    console.error(`${prefix} WebSocket constructor threw error:`, err)
    return Promise.resolve({ ws: null, outcome: 'failed' })
  }
  if (binary) ws.binaryType = 'arraybuffer'
  return new Promise((resolve) => {
    let settled = false
    const finish = (outcome: Outcome) => {
      if (settled) return
      settled = true
      clearTimeout(timer)
      resolve({ ws, outcome })
    }
    const timer = setTimeout(() => {
      console.error(`${prefix} WebSocket connection timeout (5s)`)
      if (prefix === '[Camera]') console.error(`[Camera] Final readyState: ${ws.readyState} (3=CLOSED)`)
      try {
        ws.close()
      } catch {
        // closing anyway
      }
      finish('failed')
    }, SENSE_CONNECT_TIMEOUT_MS)
    ws.onopen = () => finish('open')
    ws.onerror = (ev) => {
      if (settled) return
      if (prefix === '[Camera]') {
        console.error('[Camera] ❌ WebSocket ONERROR during initial connection')
        console.error('[Camera] Error event:', ev)
        console.error(`[Camera] WebSocket readyState at error: ${ws.readyState}`)
      } else console.error('[Audio] WebSocket error during initial connection')
      finish('failed')
    }
    ws.onclose = () => finish('failed')
  })
}

/** Closes a socket whose handlers no longer matter. */
function closeQuietly(ws: WebSocket) {
  ws.onopen = ws.onclose = ws.onerror = ws.onmessage = null
  try {
    ws.close()
  } catch {
    // closing anyway
  }
}

export interface CameraSenseState {
  isReady: boolean
  isPermissionGranted: boolean
  isConnected: boolean
  error: string | null
}

const initialCamera: CameraSenseState = { isReady: false, isPermissionGranted: false, isConnected: false, error: null }

/** Draws the video's picture on the canvas and sends it as a frame when the socket is open. */
function sendFrameOver(video: HTMLVideoElement | null, canvas: HTMLCanvasElement | null, ws: WebSocket | null) {
  if (!video || !canvas || !ws || ws.readyState !== WebSocket.OPEN) return
  canvas.width = FRAME_WIDTH
  canvas.height = FRAME_HEIGHT
  const ctx = canvas.getContext('2d')
  if (!ctx) return
  ctx.drawImage(video, 0, 0, FRAME_WIDTH, FRAME_HEIGHT)
  const data = canvas.toDataURL('image/jpeg', 0.6).split(',')[1] ?? ''
  if (data.length > 100) ws.send(JSON.stringify({ type: 'frame', data, media_type: 'image/jpeg' }))
}

/** The hidden video element the camera plays into, so frames can be drawn from it. */
function hiddenVideo(): HTMLVideoElement {
  const video = document.createElement('video')
  video.playsInline = true
  video.autoplay = true
  video.muted = true
  video.style.display = 'none'
  document.body.appendChild(video)
  return video
}

/**
 * The camera's socket once open: a frame at once and one every `frameIntervalMs`; after a drop, a new
 * socket 2 s later while the camera still runs.
 */
function useCameraSocket(
  frameIntervalMs: number,
  videoRef: RefObject<HTMLVideoElement | null>,
  canvasRef: RefObject<HTMLCanvasElement | null>,
  streamRef: RefObject<MediaStream | null>,
  stoppedRef: RefObject<boolean>,
  setState: Dispatch<SetStateAction<CameraSenseState>>,
) {
  const wsRef = useRef<WebSocket | null>(null)
  const timerRef = useRef<ReturnType<typeof setInterval> | null>(null)
  const reconnectRef = useRef<ReturnType<typeof setTimeout> | null>(null)

  const sendFrame = useCallback(() => sendFrameOver(videoRef.current, canvasRef.current, wsRef.current), [videoRef, canvasRef])

  const stopTimer = useCallback(() => {
    if (timerRef.current) clearInterval(timerRef.current)
    timerRef.current = null
  }, [])

  const attachRunning = useCallback(
    (ws: WebSocket) => {
      ws.onerror = null
      ws.onclose = () => {
        stopTimer()
        setState((s) => ({ ...s, isConnected: false }))
        if (wsRef.current === ws) wsRef.current = null
        if (stoppedRef.current || !streamRef.current || !videoRef.current || reconnectRef.current) return
        reconnectRef.current = setTimeout(() => {
          reconnectRef.current = null
          if (stoppedRef.current || !streamRef.current || !videoRef.current) return
          let next: WebSocket
          try {
            next = new WebSocket(cameraWsUrl())
          } catch {
            return
          }
          wsRef.current = next
          next.onerror = () => {}
          next.onopen = () => {
            setState((s) => ({ ...s, isConnected: true }))
            sendFrame()
            stopTimer()
            timerRef.current = setInterval(sendFrame, frameIntervalMs)
          }
          attachRunningRef.current(next)
        }, SENSE_RECONNECT_MS)
      }
    },
    [frameIntervalMs, sendFrame, stopTimer, setState, stoppedRef, streamRef, videoRef],
  )
  const attachRunningRef = useRef(attachRunning)
  attachRunningRef.current = attachRunning

  /** Takes an open socket into use and starts the frames. */
  const run = useCallback(
    (ws: WebSocket) => {
      wsRef.current = ws
      setState((s) => ({ ...s, isConnected: true }))
      attachRunning(ws)
      sendFrame()
      timerRef.current = setInterval(sendFrame, frameIntervalMs)
    },
    [attachRunning, sendFrame, frameIntervalMs, setState],
  )

  /** Stops the frames and the pending reconnect, and closes the socket without reconnecting. */
  const dropSocket = useCallback(() => {
    if (reconnectRef.current) clearTimeout(reconnectRef.current)
    reconnectRef.current = null
    stopTimer()
    const ws = wsRef.current
    wsRef.current = null
    if (ws) {
      ws.onclose = null
      ws.onerror = null
      try {
        ws.close()
      } catch {
        // closing anyway
      }
    }
  }, [stopTimer])

  return { run, stopTimer, dropSocket }
}

export function useCameraSense(frameIntervalMs = 3000) {
  const { t } = useI18n()
  const [state, setState] = useState<CameraSenseState>(initialCamera)
  const [mediaStream, setMediaStream] = useState<MediaStream | null>(null)
  const streamRef = useRef<MediaStream | null>(null)
  const videoRef = useRef<HTMLVideoElement | null>(null)
  const canvasRef = useRef<HTMLCanvasElement | null>(null)
  const stoppedRef = useRef(false)
  const readyRef = useRef(false)
  const isSupported = typeof navigator !== 'undefined' && !!navigator.mediaDevices?.getUserMedia
  const { run, stopTimer, dropSocket } = useCameraSocket(frameIntervalMs, videoRef, canvasRef, streamRef, stoppedRef, setState)

  const stopCamera = useCallback(() => {
    stoppedRef.current = true
    dropSocket()
    setMediaStream(null)
    for (const track of streamRef.current?.getTracks() ?? []) track.stop()
    streamRef.current = null
    videoRef.current?.remove()
    videoRef.current = null
    readyRef.current = false
    setState((s) => ({ ...s, isReady: false, isConnected: false }))
  }, [dropSocket])

  const startCamera = useCallback(async (): Promise<boolean> => {
    if (!isSupported) {
      setState((s) => ({ ...s, error: t('senses.cameraNotSupported') }))
      return false
    }
    stoppedRef.current = false
    dropSocket()
    for (const track of streamRef.current?.getTracks() ?? []) track.stop()
    streamRef.current = null
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ video: { width: { ideal: 1280 }, height: { ideal: 720 }, facingMode: 'user' } })
      if (stoppedRef.current) {
        for (const track of stream.getTracks()) track.stop()
        return false
      }
      streamRef.current = stream
      setMediaStream(stream)
      setState((s) => ({ ...s, isPermissionGranted: true, error: null }))
      if (!videoRef.current) videoRef.current = hiddenVideo()
      if (!canvasRef.current) canvasRef.current = document.createElement('canvas')
      videoRef.current.srcObject = stream
      try {
        await videoRef.current.play()
      } catch (err) {
        if (!(err instanceof Error && err.name === 'AbortError')) throw err
        // an interrupted start releases the camera unless a newer start already holds it
        if (streamRef.current === stream) stopCamera()
        return false
      }
      const { ws, outcome } = await openSenseSocket(cameraWsUrl(), '[Camera]', false)
      const superseded = stoppedRef.current || streamRef.current !== stream
      if (outcome !== 'open' || !ws || superseded) {
        // a socket that opened after the camera stopped is closed here: nothing else holds it
        if (ws) closeQuietly(ws)
        if (superseded) return false
        stopTimer()
        console.error('[Camera] WebSocket failed to connect - cleaning up')
        stopCamera()
        setState((s) => ({ ...s, error: t('senses.cameraConnectFailed'), isReady: false }))
        return false
      }
      run(ws)
      readyRef.current = true
      setState((s) => ({ ...s, isReady: true }))
      return true
    } catch (err) {
      const message = err instanceof Error && err.message ? err.message : t('senses.cameraFailed')
      console.error('[Camera] Error:', err)
      // nothing of a start that failed stays on: the camera's light goes off
      stopCamera()
      setState((s) => ({ ...s, error: message, isPermissionGranted: false }))
      return false
    }
  }, [isSupported, t, run, stopTimer, dropSocket, stopCamera])

  const capturePhoto = useCallback((): { data: string; media_type: 'image/jpeg' } | null => {
    const video = videoRef.current
    const canvas = canvasRef.current
    if (!readyRef.current || !video || !canvas) return null
    canvas.width = video.videoWidth
    canvas.height = video.videoHeight
    canvas.getContext('2d')?.drawImage(video, 0, 0)
    return { data: canvas.toDataURL('image/jpeg', 0.8).split(',')[1] ?? '', media_type: 'image/jpeg' }
  }, [])

  useEffect(() => () => stopCamera(), [stopCamera])

  return { ...state, isSupported, mediaStream, startCamera, stopCamera, capturePhoto }
}

export interface AudioSenseState {
  isRecording: boolean
  isPermissionGranted: boolean
  isConnected: boolean
  error: string | null
}

const initialAudio: AudioSenseState = { isRecording: false, isPermissionGranted: false, isConnected: false, error: null }

/** Loads the worklet from its file, then from a data address, then from an object address. */
async function loadWorklet(ctx: AudioContext): Promise<void> {
  try {
    await ctx.audioWorklet.addModule('/pcm-processor.js')
    return
  } catch {
    // fall through to the embedded source
  }
  try {
    await ctx.audioWorklet.addModule(`data:application/javascript;base64,${btoa(PCM_PROCESSOR_SOURCE)}`)
    return
  } catch {
    // last resort below
  }
  const url = URL.createObjectURL(new Blob([PCM_PROCESSOR_SOURCE], { type: 'application/javascript' }))
  try {
    await ctx.audioWorklet.addModule(url)
  } finally {
    URL.revokeObjectURL(url)
  }
}

/** The microphone through the PCM worklet into a silent output (the worklet runs only when its output is used). */
function pcmGraph(ctx: AudioContext, stream: MediaStream) {
  const source = ctx.createMediaStreamSource(stream)
  const node = new AudioWorkletNode(ctx, 'pcm-processor')
  const gain = ctx.createGain()
  gain.gain.value = 0
  source.connect(node)
  node.connect(gain)
  gain.connect(ctx.destination)
  return { source, node, gain }
}

/** The microphone's socket: after a drop, a new one 2 s later while the recording still runs. */
function useAudioSocket(
  streamRef: RefObject<MediaStream | null>,
  nodeRef: RefObject<AudioWorkletNode | null>,
  userStoppedRef: RefObject<boolean>,
  setState: Dispatch<SetStateAction<AudioSenseState>>,
) {
  const wsRef = useRef<WebSocket | null>(null)
  const reconnectRef = useRef<ReturnType<typeof setTimeout> | null>(null)

  const armReconnect = useCallback(
    (ws: WebSocket) => {
      ws.onerror = () => {}
      ws.onclose = () => {
        if (wsRef.current === ws) wsRef.current = null
        setState((s) => ({ ...s, isConnected: false }))
        if (userStoppedRef.current || !streamRef.current || !nodeRef.current || reconnectRef.current) return
        reconnectRef.current = setTimeout(() => {
          reconnectRef.current = null
          if (userStoppedRef.current || !streamRef.current || !nodeRef.current) return
          let next: WebSocket
          try {
            next = new WebSocket(audioWsUrl())
          } catch {
            return
          }
          next.binaryType = 'arraybuffer'
          wsRef.current = next
          next.onopen = () => setState((s) => ({ ...s, isConnected: true }))
          armReconnectRef.current(next)
        }, SENSE_RECONNECT_MS)
      }
    },
    [streamRef, nodeRef, userStoppedRef, setState],
  )
  const armReconnectRef = useRef(armReconnect)
  armReconnectRef.current = armReconnect

  /** Cancels a pending reconnect and closes the socket without reconnecting. */
  const dropSocket = useCallback(() => {
    if (reconnectRef.current) clearTimeout(reconnectRef.current)
    reconnectRef.current = null
    const ws = wsRef.current
    wsRef.current = null
    if (ws) {
      ws.onopen = ws.onclose = ws.onerror = ws.onmessage = null
      if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) ws.close()
    }
  }, [])

  return { wsRef, armReconnect, dropSocket }
}

export function useAudioSense() {
  const { t } = useI18n()
  const { data: settings } = useSettings()
  const micDeviceId = settings?.mic_device_id ?? ''
  const [state, setState] = useState<AudioSenseState>(initialAudio)
  const ctxRef = useRef<AudioContext | null>(null)
  const sourceRef = useRef<MediaStreamAudioSourceNode | null>(null)
  const nodeRef = useRef<AudioWorkletNode | null>(null)
  const gainRef = useRef<GainNode | null>(null)
  const streamRef = useRef<MediaStream | null>(null)
  const startingRef = useRef(false)
  const userStoppedRef = useRef(false)
  const mutedRef = useRef(false)
  const isSupported =
    typeof navigator !== 'undefined' && !!navigator.mediaDevices?.getUserMedia && typeof AudioContext !== 'undefined'
  const { wsRef, armReconnect, dropSocket } = useAudioSocket(streamRef, nodeRef, userStoppedRef, setState)

  const tearDown = useCallback(() => {
    const node = nodeRef.current
    if (node) {
      node.port.onmessage = null
      node.port.close()
    }
    for (const n of [sourceRef.current, node, gainRef.current]) {
      try {
        n?.disconnect()
      } catch {
        // not connected
      }
    }
    nodeRef.current = null
    sourceRef.current = null
    gainRef.current = null
    const ctx = ctxRef.current
    ctxRef.current = null
    if (ctx && ctx.state !== 'closed') void ctx.close().catch(() => {})
    for (const track of streamRef.current?.getTracks() ?? []) track.stop()
    streamRef.current = null
    dropSocket()
  }, [dropSocket])

  const startRecording = useCallback(async (): Promise<boolean> => {
    if (!isSupported) {
      setState((s) => ({ ...s, error: t('senses.audioNotSupported') }))
      return false
    }
    if (startingRef.current) return false
    startingRef.current = true
    userStoppedRef.current = false
    tearDown()
    try {
      const missing = await checkMicrophonePresent(t)
      if (missing) {
        setState((s) => ({ ...s, error: missing }))
        return false
      }
      const audio: MediaTrackConstraints = { echoCancellation: true, noiseSuppression: true, channelCount: 1 }
      if (micDeviceId) audio.deviceId = { exact: micDeviceId }
      const stream = await navigator.mediaDevices.getUserMedia({ audio })
      streamRef.current = stream
      setState((s) => ({ ...s, isPermissionGranted: true, error: null }))
      const ctx = new AudioContext({ sampleRate: 16000 })
      ctxRef.current = ctx
      if (ctx.state === 'suspended') await ctx.resume()
      await loadWorklet(ctx)
      const { source, node, gain } = pcmGraph(ctx, stream)
      sourceRef.current = source
      nodeRef.current = node
      gainRef.current = gain

      const { ws, outcome } = await openSenseSocket(audioWsUrl(), '[Audio]', true)
      // a stop, or a stop and a new start, while the socket connected
      const superseded = streamRef.current !== stream
      if (outcome !== 'open' || !ws || userStoppedRef.current || superseded) {
        // this socket is not in wsRef yet, so tearDown would not close it
        if (ws) closeQuietly(ws)
        if (superseded) return false
        tearDown()
        setState((s) => ({ ...s, isConnected: false, isRecording: false, error: userStoppedRef.current ? s.error : t('senses.audioConnectFailed') }))
        return false
      }
      wsRef.current = ws
      setState((s) => ({ ...s, isConnected: true }))
      // The worklet hands over a few blocks at a time; each still goes out as a message of its own.
      node.port.onmessage = (ev: MessageEvent<ArrayBuffer | ArrayBuffer[]>) => {
        const blocks = Array.isArray(ev.data) ? ev.data : [ev.data]
        for (const block of blocks) {
          const socket = wsRef.current
          if (mutedRef.current || !socket || socket.readyState !== WebSocket.OPEN || !block || block.byteLength === 0) continue
          socket.send(block)
        }
      }
      armReconnect(ws)
      setState((s) => ({ ...s, isRecording: true }))
      return true
    } catch (err) {
      setState((s) => ({ ...s, error: micErrorMessage(micErrorKind(err), t) }))
      console.error('[Audio] Error starting recording:', err)
      tearDown()
      return false
    } finally {
      startingRef.current = false
    }
  }, [isSupported, t, tearDown, micDeviceId, armReconnect, wsRef])

  const stopRecording = useCallback(() => {
    startingRef.current = false
    userStoppedRef.current = true
    tearDown()
    setState((s) => ({ ...s, isRecording: false, isConnected: false }))
  }, [tearDown])

  const setMuted = useCallback((muted: boolean) => {
    mutedRef.current = muted
  }, [])

  useEffect(
    () => () => {
      userStoppedRef.current = true
      tearDown()
    },
    [tearDown],
  )

  return { ...state, isSupported, startRecording, stopRecording, setMuted }
}
