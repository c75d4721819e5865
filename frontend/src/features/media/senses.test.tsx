import { act, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { http, HttpResponse } from 'msw'
import { renderHookWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { PCM_PROCESSOR_SOURCE, toSensePcm } from './pcmProcessor'
import { useAudioSense, useCameraSense } from './senses'
import { useSenseActivation, type SenseActivationOptions } from './useSenseActivation'

const toastError = vi.hoisted(() => vi.fn())
vi.mock('sonner', () => ({ toast: { error: toastError } }))

// sonner is replaced above, so the hooks run without the window's toaster
const noToaster = { locale: 'keys', toaster: false } as const

describe('pcm-processor conversion', () => {
  it('scales negatives by 32768 and the rest by 32767, cut toward zero and clamped', () => {
    expect([...toSensePcm(new Float32Array([1, -1, 0.5, -0.5, 2, -3, 0]))]).toEqual([32767, -32768, 16383, -16384, 32767, -32768, 0])
  })

  // The served file and the fallback copy run as the worklet would: each block the engine hands over
  // becomes a buffer of its own length, empty ones skipped; the buffers are transferred four at a time.
  it.each([
    ['served file', Object.values(import.meta.glob<string>('/public/pcm-processor.js', { query: '?raw', import: 'default', eager: true }))[0]],
    ['fallback copy', PCM_PROCESSOR_SOURCE],
  ])('%s hands blocks over by transfer, one buffer per block', (_, source) => {
    let Processor: new () => { process: (inputs: Float32Array[][]) => boolean }
    const handovers: Int16Array[][] = []
    class Base {
      port = { postMessage: (batch: ArrayBuffer[], transfer: ArrayBuffer[]) => {
        expect(transfer).toEqual(batch)
        handovers.push(batch.map((b) => new Int16Array(b)))
      } }
    }
    new Function('AudioWorkletProcessor', 'registerProcessor', source)(Base, (name: string, c: typeof Processor) => {
      expect(name).toBe('pcm-processor')
      Processor = c
    })
    const p = new Processor!()
    const blocks = [128, 100, 128, 128, 128, 128, 128, 128, 64].map((n, k) => Float32Array.from({ length: n }, (_, i) => ((i + k) % 200) / 100 - 1))
    for (const block of blocks) {
      expect(p.process([[block]])).toBe(true)
      expect(p.process([[]])).toBe(true)
      expect(p.process([])).toBe(true)
    }
    expect(handovers.map((h) => h.length)).toEqual([4, 4])
    expect(handovers.flat().map((b) => [...b])).toEqual(blocks.slice(0, 8).map((b) => [...toSensePcm(b)]))
  })
})

describe('useSenseActivation', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    toastError.mockReset()
  })
  afterEach(() => vi.useRealTimers())

  function setup(initial: Partial<SenseActivationOptions>) {
    const sent: unknown[] = []
    const o = {
      cameraMode: 'off',
      audioMode: 'off',
      isAudioRecording: false,
      startCamera: vi.fn(async () => true),
      stopCamera: vi.fn(),
      startAudioStream: vi.fn(async () => false),
      stopAudioStream: vi.fn(),
      wsRef: { current: { readyState: 1, send: (m: string) => sent.push(JSON.parse(m)) } },
      ...initial,
    }
    const hook = renderHook((p: SenseActivationOptions) => useSenseActivation(p), { initialProps: o })
    return { o, sent, hook }
  }
  const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)))

  it('an unusable microphone: starts at 150 ms and 1.65 s, one toast, a silent third start at 5 s', async () => {
    const { o, sent } = setup({ audioMode: 'always_on' })
    await advance(149)
    expect(o.startAudioStream).toHaveBeenCalledTimes(0)
    await advance(1)
    expect(o.startAudioStream).toHaveBeenCalledTimes(1)
    await advance(1499)
    expect(o.startAudioStream).toHaveBeenCalledTimes(1)
    await advance(1)
    expect(o.startAudioStream).toHaveBeenCalledTimes(2)
    expect(toastError).toHaveBeenCalledTimes(1)
    await advance(5000 - 1650 - 1)
    expect(o.startAudioStream).toHaveBeenCalledTimes(2)
    await advance(1)
    expect(o.startAudioStream).toHaveBeenCalledTimes(3)
    await advance(20000)
    expect(o.startAudioStream).toHaveBeenCalledTimes(3)
    expect(toastError).toHaveBeenCalledTimes(1)
    expect(sent).toEqual([{ type: 'sense_deactivated', sense: 'camera' }])
  })

  it('changing the mode away and back applies the rule again', async () => {
    const { o, hook } = setup({ audioMode: 'always_on' })
    await advance(6000)
    expect(o.startAudioStream).toHaveBeenCalledTimes(3)
    hook.rerender({ ...o, audioMode: 'on_demand' })
    expect(o.stopAudioStream).toHaveBeenCalled()
    hook.rerender({ ...o, audioMode: 'always_on' })
    await advance(150)
    expect(o.startAudioStream).toHaveBeenCalledTimes(4)
  })

  it('a working microphone sends sense_activated once and no retry', async () => {
    const start = vi.fn(async () => true)
    const { sent } = setup({ audioMode: 'always_on', startAudioStream: start, isAudioRecording: false })
    await advance(150)
    expect(sent).toContainEqual({ type: 'sense_activated', sense: 'audio' })
    await advance(1500)
    expect(start).toHaveBeenCalledTimes(1)
  })

  it('camera always_on then off: started after 150 ms, then stopped with one sense_deactivated', async () => {
    const { o, sent, hook } = setup({ cameraMode: 'always_on' })
    await advance(150)
    expect(o.startCamera).toHaveBeenCalledTimes(1)
    expect(sent).toEqual([{ type: 'sense_deactivated', sense: 'audio' }, { type: 'sense_activated', sense: 'camera' }])
    sent.length = 0
    hook.rerender({ ...o, cameraMode: 'off' })
    expect(o.stopCamera).toHaveBeenCalled()
    expect(sent).toEqual([{ type: 'sense_deactivated', sense: 'camera' }])
  })

  it('always_on to on_demand stops the camera and tells nothing; a change within 150 ms starts nothing', async () => {
    const { o, sent, hook } = setup({ cameraMode: 'always_on' })
    await advance(100)
    hook.rerender({ ...o, cameraMode: 'on_demand' })
    await advance(1000)
    expect(o.startCamera).not.toHaveBeenCalled()
    expect(o.stopCamera).toHaveBeenCalled()
    expect(sent).toEqual([{ type: 'sense_deactivated', sense: 'audio' }])
  })

  it('a closed /ws drops the messages', async () => {
    const { o } = setup({ cameraMode: 'always_on', wsRef: { current: { readyState: 3, send: () => expect.unreachable() } } })
    await advance(200)
    expect(o.startCamera).toHaveBeenCalled()
  })
})

// ---- The microphone sense against fake browser parts ----------------------------------------------------

class FakeSocket {
  static all: FakeSocket[] = []
  static OPEN = 1
  static CONNECTING = 0
  readyState = 0
  binaryType = 'blob'
  sent: unknown[] = []
  onopen: (() => void) | null = null
  onclose: (() => void) | null = null
  onerror: (() => void) | null = null
  onmessage: (() => void) | null = null
  constructor(public url: string) {
    FakeSocket.all.push(this)
  }
  send(d: unknown) {
    this.sent.push(d)
  }
  close() {
    this.readyState = 3
  }
  open() {
    this.readyState = 1
    this.onopen?.()
  }
  drop() {
    this.readyState = 3
    this.onclose?.()
  }
}

class FakePort {
  onmessage: ((ev: { data: ArrayBuffer | ArrayBuffer[] }) => void) | null = null
  close() {}
}
class FakeNode {
  port = new FakePort()
  gain = { value: 1 }
  connect() {}
  disconnect() {}
}
let lastNode: FakeNode | null = null
class FakeAudioContext {
  state = 'running'
  audioWorklet = { addModule: vi.fn(async () => {}) }
  destination = {}
  constructor(public opts: { sampleRate: number }) {}
  createMediaStreamSource() {
    return new FakeNode()
  }
  createGain() {
    return new FakeNode()
  }
  resume = async () => {}
  close = async () => {
    this.state = 'closed'
  }
}

describe('useAudioSense', () => {
  const track = { stop: vi.fn() }
  let getUserMedia: ReturnType<typeof vi.fn>
  beforeEach(() => {
    vi.useFakeTimers()
    FakeSocket.all = []
    getUserMedia = vi.fn(async () => ({ getTracks: () => [track] }))
    server.use(http.get(`${BACKEND}/settings`, () => HttpResponse.json({})))
    vi.stubGlobal('WebSocket', FakeSocket)
    vi.stubGlobal('AudioContext', FakeAudioContext)
    vi.stubGlobal(
      'AudioWorkletNode',
      class extends FakeNode {
        constructor() {
          super()
          lastNode = this // eslint-disable-line @typescript-eslint/no-this-alias
        }
      },
    )
    Object.defineProperty(navigator, 'mediaDevices', {
      configurable: true,
      value: { getUserMedia, enumerateDevices: async () => [{ kind: 'audioinput' }] },
    })
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  async function started() {
    const hook = renderHookWithApp(() => useAudioSense(), noToaster)
    let result: Promise<boolean> = Promise.resolve(false)
    await act(async () => {
      result = hook.result.current.startRecording()
      await vi.advanceTimersByTimeAsync(0)
    })
    const ws = FakeSocket.all[0]
    await act(async () => ws.open())
    expect(await result).toBe(true)
    return { hook, ws }
  }

  it('streams worklet blocks over /ws/audio; muted blocks are dropped while the socket stays connected', async () => {
    const { hook, ws } = await started()
    expect(ws.url).toMatch(/\/ws\/audio/)
    expect(ws.binaryType).toBe('arraybuffer')
    expect(getUserMedia).toHaveBeenCalledWith({ audio: { echoCancellation: true, noiseSuppression: true, channelCount: 1 } })
    const block = new Int16Array(128).buffer
    const other = new Int16Array(100).buffer
    lastNode!.port.onmessage!({ data: block })
    lastNode!.port.onmessage!({ data: [other, new ArrayBuffer(0), block] })
    act(() => hook.result.current.setMuted(true))
    lastNode!.port.onmessage!({ data: [block, other] })
    expect(ws.sent).toEqual([block, other, block])
    expect(hook.result.current.isConnected).toBe(true)
    expect(hook.result.current.isRecording).toBe(true)
  })

  it('a dropped socket reconnects 2 s later, again and again; a stop ends it', async () => {
    const { hook, ws } = await started()
    await act(async () => ws.drop())
    expect(hook.result.current.isConnected).toBe(false)
    await act(async () => void (await vi.advanceTimersByTimeAsync(1999)))
    expect(FakeSocket.all).toHaveLength(1)
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)))
    expect(FakeSocket.all).toHaveLength(2)
    await act(async () => FakeSocket.all[1].open())
    expect(hook.result.current.isConnected).toBe(true)
    await act(async () => FakeSocket.all[1].drop())
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)))
    expect(FakeSocket.all).toHaveLength(3)
    act(() => hook.result.current.stopRecording())
    await act(async () => void (await vi.advanceTimersByTimeAsync(10000)))
    expect(FakeSocket.all).toHaveLength(3)
    expect(track.stop).toHaveBeenCalled()
  })

  it('a socket that never opens fails after 5 s with the connection text', async () => {
    const hook = renderHookWithApp(() => useAudioSense(), noToaster)
    let result: Promise<boolean> = Promise.resolve(true)
    await act(async () => {
      result = hook.result.current.startRecording()
      await vi.advanceTimersByTimeAsync(5000)
    })
    expect(await result).toBe(false)
    expect(hook.result.current.error).toBe('senses.audioConnectFailed')
    expect(hook.result.current.isRecording).toBe(false)
  })

  it('a stop while the socket connects closes that socket once it opens', async () => {
    const hook = renderHookWithApp(() => useAudioSense(), noToaster)
    let result: Promise<boolean> = Promise.resolve(true)
    await act(async () => {
      result = hook.result.current.startRecording()
      await vi.advanceTimersByTimeAsync(0)
    })
    act(() => hook.result.current.stopRecording())
    const ws = FakeSocket.all[0]
    await act(async () => ws.open())
    expect(await result).toBe(false)
    expect(ws.readyState).toBe(3)
    expect(hook.result.current.isConnected).toBe(false)
  })

  it.each([
    ['OverconstrainedError', 'microphone.notSupported'],
    ['NotAllowedError', 'microphone.permissionDenied'],
    ['NotFoundError', 'microphone.noDevice'],
    ['SomethingElse', 'microphone.unknown'],
  ])('a %s from the microphone request gives %s', async (name, text) => {
    getUserMedia.mockRejectedValueOnce(new DOMException('no', name))
    const hook = renderHookWithApp(() => useAudioSense(), noToaster)
    let ok = true
    await act(async () => {
      ok = await hook.result.current.startRecording()
    })
    expect(ok).toBe(false)
    expect(hook.result.current.error).toBe(text)
  })
})

describe('camera start failures', () => {
  const stopTrack = vi.fn()
  beforeEach(() => {
    stopTrack.mockReset()
    FakeSocket.all = []
    vi.stubGlobal('WebSocket', FakeSocket)
    const stream = { getTracks: () => [{ stop: stopTrack }] } as unknown as MediaStream
    Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: { getUserMedia: vi.fn(async () => stream) } })
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    vi.restoreAllMocks()
    vi.unstubAllGlobals()
  })

  // an interrupted play (AbortError) shows no error of its own but releases the camera all the same
  it.each([
    ['NotSupportedError', 'no decoder'],
    ['AbortError', null],
  ])('a start whose video cannot play (%s) releases the camera and its hidden video', async (name, error) => {
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockRejectedValue(Object.assign(new Error('no decoder'), { name }))
    const { result } = renderHookWithApp(() => useCameraSense(), noToaster)
    let started = true
    await act(async () => {
      started = await result.current.startCamera()
    })
    expect(started).toBe(false)
    expect(stopTrack).toHaveBeenCalled()
    expect(document.querySelectorAll('video')).toHaveLength(0)
    expect(result.current.error).toBe(error)
  })

  it('a stop while the socket connects closes that socket once it opens', async () => {
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue()
    const { result } = renderHookWithApp(() => useCameraSense(), noToaster)
    let started: Promise<boolean> = Promise.resolve(true)
    await act(async () => {
      started = result.current.startCamera()
      await Promise.resolve()
    })
    await waitForSocket()
    act(() => result.current.stopCamera())
    const ws = FakeSocket.all[0]
    await act(async () => ws.open())
    expect(await started).toBe(false)
    expect(ws.readyState).toBe(3)
    expect(result.current.isConnected).toBe(false)
  })
})

async function waitForSocket() {
  for (let i = 0; i < 20 && FakeSocket.all.length === 0; i++) await act(async () => void (await Promise.resolve()))
  expect(FakeSocket.all).toHaveLength(1)
}
