// Spoken answers: finished clips (Base64 MP3) on one shared element, remembered once heard; streamed
// answers appended chunk by chunk to a media source while they arrive.
import { useCallback, useRef } from 'react'

export const PLAYED_IDS_KEY = 'orvik_played_audio_ids'
export const TRACKING_KEY = 'orvik_audio_tracking_enabled'
export const MAX_PLAYED_IDS = 100
export const MAX_QUEUED_CHUNKS = 200
export const END_POLL_MS = 50
export const MIN_FALLBACK_MS = 8000
export const FALLBACK_EXTRA_MS = 5000
const SILENT_WAV = 'data:audio/wav;base64,UklGRiQAAABXQVZFZm10IBAAAAABAAEARKwAAIhYAQACABAAZGF0YQAAAAA='

function readPlayedList(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(PLAYED_IDS_KEY) ?? 'null')
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : []
  } catch {
    return []
  }
}

export function loadPlayedAudioIds(): Set<string> {
  return new Set(readPlayedList())
}

export function markAudioPlayed(id: string): void {
  const list = readPlayedList().filter((x) => x !== id)
  list.push(id)
  try {
    localStorage.setItem(PLAYED_IDS_KEY, JSON.stringify(list.slice(-MAX_PLAYED_IDS)))
  } catch {
    // storage full or refused: the clip may play again
  }
}

function trackingEnabled(): boolean {
  try {
    return localStorage.getItem(TRACKING_KEY) !== 'false'
  } catch {
    return true
  }
}

export function wasAudioPlayed(id: string): boolean {
  return trackingEnabled() && loadPlayedAudioIds().has(id)
}

// ---- Clips ---------------------------------------------------------------------------------------------

interface WaitingClip {
  base64: string
  id: string
  resolve: (v: boolean) => void
  reject: (err: unknown) => void
}

const page = {
  sharedAudioElement: null as HTMLAudioElement | null,
  unlocked: false,
  queue: [] as WaitingClip[],
  draining: false,
  unlockInstalled: false,
}

function sharedElement(): HTMLAudioElement {
  if (!page.sharedAudioElement) {
    page.sharedAudioElement = new Audio()
    page.sharedAudioElement.preload = 'auto'
  }
  return page.sharedAudioElement
}

export async function playAudioClip(base64: string, id: string): Promise<void> {
  const el = sharedElement()
  el.src = `data:audio/mpeg;base64,${base64}`
  await el.play()
  markAudioPlayed(id)
}

/** Plays the waiting clips one after another: the next one's source is set only once the previous one
 * has started (setting it sooner aborts that start, and the clip would count as never played). */
function drainAudioQueue(): void {
  if (!page.unlocked || page.draining) return
  const next = page.queue.shift()
  if (!next) return
  page.draining = true
  playAudioClip(next.base64, next.id)
    .then(
      () => next.resolve(true),
      (err) => next.reject(err),
    )
    .finally(() => {
      page.draining = false
      drainAudioQueue()
    })
}

function unlock(): void {
  page.unlocked = true
  drainAudioQueue()
}

function installAudioUnlock(): void {
  if (page.unlockInstalled) return
  page.unlockInstalled = true
  for (const type of ['click', 'touchstart', 'keydown'])
    window.addEventListener(
      type,
      () => {
        if (!page.unlocked) unlock()
      },
      { passive: true },
    )
  if (document.visibilityState === 'visible') {
    const probe = new Audio(SILENT_WAV)
    void probe.play()?.then(
      () => {
        probe.pause()
        unlock()
      },
      () => {},
    )
  }
}

export async function playAudio(base64: string, id: string): Promise<boolean> {
  if (wasAudioPlayed(id)) return false
  installAudioUnlock()
  if (page.unlocked) {
    try {
      await playAudioClip(base64, id)
      return true
    } catch (err) {
      console.error('[AudioPlayback] Failed to play audio:', err)
      return false
    }
  }
  return new Promise<boolean>((resolve, reject) => page.queue.push({ base64, id, resolve, reject }))
}

/** Forgets the page-wide clip state; for tests. */
export function resetAudioPlaybackForTests(): void {
  page.sharedAudioElement = null
  page.unlocked = false
  page.queue = []
  page.draining = false
  page.unlockInstalled = false
}

// ---- Streams -------------------------------------------------------------------------------------------

interface StreamedAudio {
  mediaSource?: MediaSource
  sourceBuffer?: SourceBuffer
  audio?: HTMLAudioElement
  audioObjectUrl?: string
  queue: Uint8Array[]
  isAppending: boolean
  started: boolean
  timers: Set<ReturnType<typeof setTimeout>>
  polls: Set<ReturnType<typeof setInterval>>
  finished: boolean
  /** Chunks kept whole when the web view can play MP3 but not feed it through a media source. */
  buffered?: Uint8Array[]
}

function mseSupported(): boolean {
  return typeof MediaSource !== 'undefined' && MediaSource.isTypeSupported?.('audio/mpeg') === true
}

// A view that plays MP3 in an element but has no MP3 media source keeps such a stream and plays it whole
// when it ends.
function elementPlaysMp3(): boolean {
  try {
    return typeof Audio !== 'undefined' && new Audio().canPlayType('audio/mpeg') !== ''
  } catch {
    return false
  }
}

function decodeBase64(text: string): Uint8Array {
  const bin = atob(text)
  const out = new Uint8Array(bin.length)
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i)
  return out
}

function release(s: StreamedAudio): void {
  for (const t of s.timers) clearTimeout(t)
  for (const p of s.polls) clearInterval(p)
  s.timers.clear()
  s.polls.clear()
  if (s.audioObjectUrl) URL.revokeObjectURL(s.audioObjectUrl)
  if (s.audio) {
    s.audio.pause()
    s.audio.removeAttribute('src')
  }
  s.queue = []
}

function appendNext(s: StreamedAudio): void {
  if (s.isAppending || s.queue.length === 0 || !s.sourceBuffer || s.sourceBuffer.updating) return
  const chunk = s.queue.shift()!
  s.isAppending = true
  try {
    s.sourceBuffer.appendBuffer(chunk as Uint8Array<ArrayBuffer>)
  } catch (err) {
    s.isAppending = false
    console.error('[AudioStream] appendBuffer error:', err)
    appendNext(s)
  }
}

export function useStreamedAudio({ onPlaybackEnded }: { onPlaybackEnded: () => void }) {
  const streams = useRef(new Map<string, StreamedAudio>()).current
  const streamed = useRef(new Set<string>()).current
  const endedRef = useRef(onPlaybackEnded)
  endedRef.current = onPlaybackEnded

  const stopAllStreams = useCallback(() => {
    for (const s of streams.values()) release(s)
    streams.clear()
  }, [streams])

  const handleStreamStart = useCallback(
    (streamId: string) => {
      stopAllStreams()
      const s: StreamedAudio = { queue: [], isAppending: false, started: false, timers: new Set(), polls: new Set(), finished: false }
      if (!mseSupported()) {
        if (elementPlaysMp3()) {
          s.buffered = []
          s.audio = new Audio()
        } else console.warn('[AudioStream] MSE audio/mpeg not supported, will signal playback ended on stream end')
        streams.set(streamId, s)
        return
      }
      s.mediaSource = new MediaSource()
      s.audio = new Audio()
      s.audioObjectUrl = URL.createObjectURL(s.mediaSource)
      s.audio.src = s.audioObjectUrl
      s.mediaSource.addEventListener('sourceopen', () => {
        try {
          s.sourceBuffer = s.mediaSource!.addSourceBuffer('audio/mpeg')
        } catch (err) {
          console.error('[AudioStream] Failed to create SourceBuffer:', err)
          return
        }
        s.sourceBuffer.addEventListener('updateend', () => {
          s.isAppending = false
          if (!s.started && s.audio?.paused) {
            s.started = true
            void s.audio.play()?.catch((err: unknown) => console.warn('[AudioStream] Autoplay blocked:', err))
          }
          appendNext(s)
        })
        appendNext(s)
      })
      streams.set(streamId, s)
    },
    [streams, stopAllStreams],
  )

  const handleStreamChunk = useCallback(
    (streamId: string, chunk: string) => {
      const s = streams.get(streamId)
      if (!s) return
      if (s.buffered) {
        s.buffered.push(decodeBase64(chunk))
        return
      }
      s.queue.push(decodeBase64(chunk))
      if (s.queue.length > MAX_QUEUED_CHUNKS) {
        const dropped = s.queue.length - MAX_QUEUED_CHUNKS
        s.queue.splice(0, dropped)
        console.warn(`[AudioStream] queue overflow, dropped ${dropped} oldest chunk(s)`)
      }
      appendNext(s)
    },
    [streams],
  )

  const handleStreamEnd = useCallback(
    (streamId: string, durationMs: number) => {
      const s = streams.get(streamId)
      if (!s) {
        endedRef.current()
        return
      }
      streamed.add(streamId)
      markAudioPlayed(streamId)
      if (!s.mediaSource && !s.buffered) {
        streams.delete(streamId)
        endedRef.current()
        return
      }
      const finish = () => {
        if (s.finished || streams.get(streamId) !== s) return
        s.finished = true
        release(s)
        streams.delete(streamId)
        endedRef.current()
      }
      const armFallback = () => {
        for (const t of s.timers) clearTimeout(t)
        s.timers.clear()
        const fallback = setTimeout(() => {
          console.warn('[AudioStream] Fallback timeout: signaling playback ended')
          finish()
        }, Math.max(durationMs + FALLBACK_EXTRA_MS, MIN_FALLBACK_MS))
        s.timers.add(fallback)
      }
      if (s.buffered) {
        s.audioObjectUrl = URL.createObjectURL(new Blob(s.buffered as BlobPart[], { type: 'audio/mpeg' }))
        s.buffered = []
        s.audio!.src = s.audioObjectUrl
        s.audio!.addEventListener('ended', finish, { once: true })
        // The whole clip only starts loading now and may take seconds to sound on a busy machine: the
        // fallback counts again from the moment it really plays, so it never cuts a clip that is sounding.
        s.audio!.addEventListener('playing', armFallback, { once: true })
        s.started = true
        void s.audio!.play()?.catch((err: unknown) => console.warn('[AudioStream] Autoplay blocked:', err))
        armFallback()
        return
      }
      const declareEnd = () => {
        const ms = s.mediaSource!
        if (ms.readyState === 'open' && s.sourceBuffer && !s.sourceBuffer.updating) {
          try {
            ms.endOfStream()
          } catch {
            // the element's end or the fallback still finishes the stream
          }
        }
      }
      const idle = () => s.queue.length === 0 && !s.isAppending && !s.sourceBuffer?.updating
      if (idle()) declareEnd()
      else {
        const poll = setInterval(() => {
          if (!idle()) return
          clearInterval(poll)
          s.polls.delete(poll)
          declareEnd()
        }, END_POLL_MS)
        s.polls.add(poll)
      }
      s.audio!.addEventListener('ended', finish, { once: true })
      armFallback()
    },
    [streams, streamed],
  )

  const hasBeenStreamed = useCallback((streamId: string) => streamed.has(streamId), [streamed])

  return { handleStreamStart, handleStreamChunk, handleStreamEnd, hasBeenStreamed, stopAllStreams }
}
