import { renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  MAX_PLAYED_IDS,
  PLAYED_IDS_KEY,
  TRACKING_KEY,
  loadPlayedAudioIds,
  markAudioPlayed,
  playAudio,
  resetAudioPlaybackForTests,
  useStreamedAudio,
  wasAudioPlayed,
} from './audioPlayback'

let played: string[] = []
beforeEach(() => {
  localStorage.clear()
  resetAudioPlaybackForTests()
  played = []
  // The web view refuses sound before a gesture: the silent probe fails, clips play.
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    if (this.src.startsWith('data:audio/wav')) return Promise.reject(new DOMException('blocked', 'NotAllowedError'))
    played.push(this.src)
    return Promise.resolve()
  })
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('played clips', () => {
  it('keeps the newest 100 ids; the 101st pushes the oldest out', () => {
    for (let i = 0; i <= MAX_PLAYED_IDS; i++) markAudioPlayed(`clip-${i}`)
    const ids = loadPlayedAudioIds()
    expect(ids.size).toBe(MAX_PLAYED_IDS)
    expect(ids.has('clip-0')).toBe(false)
    expect(ids.has(`clip-${MAX_PLAYED_IDS}`)).toBe(true)
  })

  it('reads a broken or foreign stored value as empty', () => {
    for (const bad of ['{', '"text"', '{"a":1}']) {
      localStorage.setItem(PLAYED_IDS_KEY, bad)
      expect(loadPlayedAudioIds().size).toBe(0)
    }
  })

  it('with tracking off a clip plays every time and its id is still recorded', async () => {
    localStorage.setItem(TRACKING_KEY, 'false')
    const waiting = playAudio('AAAA', 'a1')
    window.dispatchEvent(new Event('click')) // the first gesture unlocks
    expect(await waiting).toBe(true)
    expect(await playAudio('AAAA', 'a1')).toBe(true)
    expect(loadPlayedAudioIds().has('a1')).toBe(true)
    localStorage.removeItem(TRACKING_KEY)
    expect(wasAudioPlayed('a1')).toBe(true)
    expect(await playAudio('AAAA', 'a1')).toBe(false)
  })

  it('two clips before any gesture wait; the first click plays both in order on the shared element', async () => {
    const first = playAudio('AAAA', 'one')
    const second = playAudio('BBBB', 'two')
    await Promise.resolve()
    expect(played).toEqual([])
    window.dispatchEvent(new Event('click'))
    await expect(first).resolves.toBe(true)
    await expect(second).resolves.toBe(true)
    expect(played).toEqual(['data:audio/mpeg;base64,AAAA', 'data:audio/mpeg;base64,BBBB'])
    expect(wasAudioPlayed('one') && wasAudioPlayed('two')).toBe(true)
  })

  it('a waiting clip gets the element only once the previous one has started', async () => {
    // As the web view does: a start still under way is aborted when the source changes.
    vi.mocked(HTMLMediaElement.prototype.play).mockImplementation(function (this: HTMLMediaElement) {
      const src = this.src
      if (src.startsWith('data:audio/wav')) return Promise.reject(new DOMException('blocked', 'NotAllowedError'))
      return new Promise<void>((resolve, reject) =>
        setTimeout(() => (this.src === src ? (played.push(src), resolve()) : reject(new DOMException('interrupted', 'AbortError'))), 5),
      )
    })
    const first = playAudio('AAAA', 'one')
    const second = playAudio('BBBB', 'two')
    window.dispatchEvent(new Event('click'))
    await expect(first).resolves.toBe(true)
    await expect(second).resolves.toBe(true)
    expect(played).toEqual(['data:audio/mpeg;base64,AAAA', 'data:audio/mpeg;base64,BBBB'])
    expect(wasAudioPlayed('one')).toBe(true)
  })
})

// ---- Streams over a fake media source ------------------------------------------------------------------

class FakeSourceBuffer extends EventTarget {
  updating = false
  appended: number[] = []
  appendBuffer(chunk: Uint8Array) {
    this.updating = true
    this.appended.push(chunk[0])
  }
  finishAppend() {
    this.updating = false
    this.dispatchEvent(new Event('updateend'))
  }
}
class FakeMediaSource extends EventTarget {
  static all: FakeMediaSource[] = []
  static isTypeSupported = (t: string) => t === 'audio/mpeg'
  readyState = 'closed'
  buffer: FakeSourceBuffer | null = null
  ended = 0
  constructor() {
    super()
    FakeMediaSource.all.push(this)
  }
  addSourceBuffer() {
    this.buffer = new FakeSourceBuffer()
    return this.buffer
  }
  endOfStream() {
    this.ended++
  }
  open() {
    this.readyState = 'open'
    this.dispatchEvent(new Event('sourceopen'))
  }
}

describe('useStreamedAudio', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    FakeMediaSource.all = []
    vi.stubGlobal('MediaSource', FakeMediaSource)
    URL.createObjectURL = vi.fn(() => 'blob:stream')
    URL.revokeObjectURL = vi.fn()
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })
  const b64 = (n: number) => btoa(String.fromCharCode(n % 256))

  function setup() {
    const ended = vi.fn()
    const hook = renderHook(() => useStreamedAudio({ onPlaybackEnded: ended }))
    return { ended, s: hook.result.current }
  }

  it('250 chunks queued before the source opens leave the newest 200, appended one at a time', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { s } = setup()
    s.handleStreamStart('st')
    for (let i = 0; i < 250; i++) s.handleStreamChunk('st', b64(i))
    expect(warn).toHaveBeenCalledWith('[AudioStream] queue overflow, dropped 1 oldest chunk(s)')
    const ms = FakeMediaSource.all[0]
    ms.open()
    expect(ms.buffer!.appended).toEqual([50])
    ms.buffer!.finishAppend()
    expect(ms.buffer!.appended).toEqual([50, 51])
    expect(played).toEqual(['blob:stream']) // playback begins after the first append
  })

  it.each([
    [0, 8000],
    [10000, 15000],
  ])('an end with duration %i ms arms a %i ms fallback', (duration, fallback) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { s, ended } = setup()
    s.handleStreamStart('st')
    FakeMediaSource.all[0].open()
    s.handleStreamEnd('st', duration)
    expect(FakeMediaSource.all[0].ended).toBe(1)
    vi.advanceTimersByTime(fallback - 1)
    expect(ended).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(ended).toHaveBeenCalledTimes(1)
    expect(s.hasBeenStreamed('st')).toBe(true)
    expect(wasAudioPlayed('st')).toBe(true)
  })

  it('the end of stream waits until the queue is appended; the element ending finishes once', () => {
    const { s, ended } = setup()
    s.handleStreamStart('st')
    const ms = FakeMediaSource.all[0]
    ms.open()
    s.handleStreamChunk('st', b64(1))
    s.handleStreamChunk('st', b64(2))
    s.handleStreamEnd('st', 1000)
    vi.advanceTimersByTime(200)
    expect(ms.ended).toBe(0)
    ms.buffer!.finishAppend()
    ms.buffer!.finishAppend()
    vi.advanceTimersByTime(50)
    expect(ms.ended).toBe(1)
    const el = vi.mocked(HTMLMediaElement.prototype.play).mock.contexts[0] as HTMLMediaElement
    el.dispatchEvent(new Event('ended'))
    expect(ended).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(20000)
    expect(ended).toHaveBeenCalledTimes(1)
  })

  it('an end for a stream that never started reports at once; a second start silences the first unreported', () => {
    const { s, ended } = setup()
    s.handleStreamEnd('nothing', 0)
    expect(ended).toHaveBeenCalledTimes(1)
    s.handleStreamStart('a')
    s.handleStreamStart('b')
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(1)
    s.handleStreamEnd('a', 0)
    expect(ended).toHaveBeenCalledTimes(2) // "a" is gone: reported as never started
    vi.advanceTimersByTime(20000)
    expect(ended).toHaveBeenCalledTimes(2)
  })

  it('an element that plays MP3 without a media source plays the whole stream when it ends', () => {
    vi.stubGlobal('MediaSource', undefined)
    vi.spyOn(HTMLMediaElement.prototype, 'canPlayType').mockReturnValue('maybe')
    const { s, ended } = setup()
    s.handleStreamStart('st')
    s.handleStreamChunk('st', b64(1))
    s.handleStreamChunk('st', b64(2))
    expect(played).toEqual([])
    s.handleStreamEnd('st', 3000)
    expect(played).toEqual(['blob:stream'])
    const blob = vi.mocked(URL.createObjectURL).mock.calls[0][0] as Blob
    expect([blob.type, blob.size]).toEqual(['audio/mpeg', 2])
    expect(ended).not.toHaveBeenCalled()
    const el = vi.mocked(HTMLMediaElement.prototype.play).mock.contexts[0] as HTMLMediaElement
    el.dispatchEvent(new Event('ended'))
    expect(ended).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(10000)
    expect(ended).toHaveBeenCalledTimes(1)
  })

  it('a whole-played stream that starts sounding late is not cut by the fallback; one that never plays is', () => {
    vi.stubGlobal('MediaSource', undefined)
    vi.spyOn(HTMLMediaElement.prototype, 'canPlayType').mockReturnValue('maybe')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { s, ended } = setup()
    s.handleStreamStart('late')
    s.handleStreamChunk('late', b64(1))
    s.handleStreamEnd('late', 3000)
    const el = vi.mocked(HTMLMediaElement.prototype.play).mock.contexts[0] as HTMLMediaElement
    vi.advanceTimersByTime(5000) // loading the clip took 5 s
    el.dispatchEvent(new Event('playing'))
    vi.advanceTimersByTime(7999)
    expect(ended).not.toHaveBeenCalled()
    el.dispatchEvent(new Event('ended'))
    expect(ended).toHaveBeenCalledTimes(1)
    expect(warn).not.toHaveBeenCalled()

    s.handleStreamStart('stuck')
    s.handleStreamChunk('stuck', b64(1))
    s.handleStreamEnd('stuck', 3000)
    vi.advanceTimersByTime(8000)
    expect(ended).toHaveBeenCalledTimes(2)
    expect(warn).toHaveBeenCalledWith('[AudioStream] Fallback timeout: signaling playback ended')
  })

  it('without media-source support the end is reported when the stream ends', () => {
    vi.stubGlobal('MediaSource', undefined)
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { s, ended } = setup()
    s.handleStreamStart('st')
    s.handleStreamChunk('st', b64(1))
    expect(ended).not.toHaveBeenCalled()
    s.handleStreamEnd('st', 3000)
    expect(ended).toHaveBeenCalledTimes(1)
  })
})

