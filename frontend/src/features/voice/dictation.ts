// Dictation over the cloud AI service's socket: 48 kHz PCM out, interim and final texts back, and a small
// tool server on the same socket through which the service hands over the corrected final text.
import { pathSegment, withoutTokenParam, withTokenParam } from '@/lib/api'

export interface DictationOptions {
  tolmarUrl: string
  orgUuid: string
  userId: string
  language?: string
  onDictation: (text: string) => void
  onInterim: (text: string) => void
  onStop: () => void
  onError: (err: unknown) => void
  onClose?: (ev: CloseEvent) => void
}

export interface DictationConnection {
  ws: WebSocket
  cleanup: () => void
}

export const DICTATION_OPEN_TIMEOUT_MS = 10_000
export const DICTATION_SAMPLE_RATE = 48_000
export const DICTATION_BLOCK = 4096

/** The service's base address from the chat address: its "/chat/agent/completions" (and a "/" after it) removed. */
export function dictationBaseUrl(tolmarChatUrl: string | null | undefined): string | null {
  if (!tolmarChatUrl) return null
  return tolmarChatUrl.replace(/\/chat\/agent\/completions\/?$/, '')
}

/** The socket address; the backend token rides along only when the service is our own backend. */
export function dictationSocketUrl(base: string, orgUuid: string, userId: string, language?: string): string {
  const trimmed = base.replace(/\/$/, '').replace(/^http/, 'ws')
  const url = new URL(trimmed)
  if (url.hostname === 'localhost') url.hostname = '127.0.0.1'
  const path = `${url.pathname.replace(/\/$/, '')}/voice/dictation/${pathSegment(orgUuid)}/${pathSegment(userId)}`
  url.pathname = path.replace(/\/{2,}/g, '/')
  if (language) url.searchParams.set('language', language)
  return withTokenParam(url.toString().replace(/^ws/, 'http')).replace(/^http/, 'ws')
}

export function openDictationSocket(address: string, timeoutMs = DICTATION_OPEN_TIMEOUT_MS): Promise<WebSocket> {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(address)
    ws.binaryType = 'arraybuffer'
    let settled = false
    const done = (fn: () => void) => {
      if (settled) return
      settled = true
      clearTimeout(timer)
      ws.removeEventListener('open', onOpen)
      ws.removeEventListener('error', onError)
      ws.removeEventListener('close', onClose)
      fn()
    }
    const timer = setTimeout(
      () =>
        done(() => {
          try {
            ws.close()
          } catch {
            // already closing
          }
          reject(new Error(`WebSocket connection timeout: ${address}`))
        }),
      timeoutMs,
    )
    const onOpen = () => done(() => resolve(ws))
    const onError = (ev: Event) => done(() => reject(new Error(`WebSocket connection failed for ${address}: ${String(ev)}`)))
    const onClose = (ev: CloseEvent) =>
      done(() => reject(new Error(`WebSocket closed before open for ${address} (code=${ev.code}, reason=${ev.reason || 'no reason'})`)))
    ws.addEventListener('open', onOpen)
    ws.addEventListener('error', onError)
    ws.addEventListener('close', onClose)
  })
}

export type JsonRpcMessage = Record<string, unknown>

/** The tool server's transport over the dictation socket: tool messages travel as {type: "mcp", data}. */
export class DictationSocketTransport {
  onmessage?: (message: JsonRpcMessage) => void
  onerror?: (error: Error) => void
  onclose?: () => void
  private started = false
  private readonly ws: WebSocket
  private readonly onSocketMessage = (ev: MessageEvent) => {
    if (typeof ev.data !== 'string') return
    let envelope: unknown
    try {
      envelope = JSON.parse(ev.data)
    } catch {
      return
    }
    if (!envelope || typeof envelope !== 'object') return
    const { type, data } = envelope as { type?: unknown; data?: unknown }
    if (type !== 'mcp' || data === undefined) return
    try {
      this.onmessage?.(JSON.parse(String(data)) as JsonRpcMessage)
    } catch (err) {
      this.onerror?.(err instanceof Error ? err : new Error(String(err)))
    }
  }
  private readonly onSocketClose = () => this.onclose?.()

  constructor(ws: WebSocket) {
    this.ws = ws
  }

  start(): Promise<void> {
    if (this.started) return Promise.resolve()
    this.started = true
    this.ws.addEventListener('message', this.onSocketMessage)
    this.ws.addEventListener('close', this.onSocketClose)
    return Promise.resolve()
  }

  send(message: JsonRpcMessage): Promise<void> {
    if (this.ws.readyState !== WebSocket.OPEN) throw new Error('Transport WebSocket not open')
    try {
      this.ws.send(JSON.stringify({ type: 'mcp', data: JSON.stringify(message) }))
    } catch (err) {
      this.onerror?.(err instanceof Error ? err : new Error(String(err)))
    }
    return Promise.resolve()
  }

  close(): Promise<void> {
    this.ws.removeEventListener('message', this.onSocketMessage)
    this.ws.removeEventListener('close', this.onSocketClose)
    this.onclose?.()
    return Promise.resolve()
  }
}

export const WRITE_DICTATION_DESCRIPTION =
  'Write a dictation. Writes the dictation text to the input field. The dictation should be rewrite properly if needed to make sense.' +
  ' e.g "how to code in piton" -> "how to code in Python"'

const SERVER_INFO = { name: 'wyk-dictation', version: '1.0.0' }
const DEFAULT_PROTOCOL = '2025-06-18'

/** The answer to a writeDictation call. */
export function writeDictation(text: string, onDictation: (text: string) => void, onStop: () => void) {
  try {
    onDictation(text)
    return { content: [{ type: 'text', text: `Dictation written:\n> ${text}` }], structuredContent: { ok: true, dictation: text } }
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err)
    return { content: [{ type: 'text', text: `Failed to write dictation: ${message}` }], structuredContent: { ok: false } }
  } finally {
    onStop()
  }
}

/** The tool server (Model Context Protocol, JSON-RPC 2.0) with its one tool, `writeDictation`. */
export function connectDictationToolServer(transport: DictationSocketTransport, onDictation: (text: string) => void, onStop: () => void) {
  const reply = (id: unknown, body: { result?: unknown; error?: { code: number; message: string } }) => {
    try {
      void transport.send({ jsonrpc: '2.0', id, ...body }).catch(() => {})
    } catch {
      // the dictation ended meanwhile (a written dictation closes the socket): nobody to answer
    }
  }
  transport.onmessage = (m) => {
    const { id, method, params } = m as { id?: unknown; method?: unknown; params?: Record<string, unknown> }
    if (typeof method !== 'string' || id === undefined) return // a notification or an answer: nothing to do
    try {
      switch (method) {
        case 'initialize':
          return reply(id, {
            result: {
              protocolVersion: typeof params?.protocolVersion === 'string' ? params.protocolVersion : DEFAULT_PROTOCOL,
              capabilities: { tools: {} },
              serverInfo: SERVER_INFO,
            },
          })
        case 'ping':
          return reply(id, { result: {} })
        case 'tools/list':
          return reply(id, {
            result: {
              tools: [
                {
                  name: 'writeDictation',
                  description: WRITE_DICTATION_DESCRIPTION,
                  inputSchema: {
                    type: 'object',
                    properties: { dictation: { type: 'string', description: 'The full dictation text to write.' } },
                    required: ['dictation'],
                  },
                },
              ],
            },
          })
        case 'tools/call': {
          const args = (params?.arguments ?? {}) as { dictation?: unknown }
          if (params?.name !== 'writeDictation') return reply(id, { error: { code: -32602, message: `Tool ${String(params?.name)} not found` } })
          if (typeof args.dictation !== 'string') return reply(id, { error: { code: -32602, message: 'dictation must be a string' } })
          return reply(id, { result: writeDictation(args.dictation, onDictation, onStop) })
        }
        default:
          return reply(id, { error: { code: -32601, message: `Method not found: ${method}` } })
      }
    } catch (err) {
      reply(id, { error: { code: -32603, message: err instanceof Error ? err.message : String(err) } })
    }
  }
  return transport.start()
}

/** One block of float samples as 16-bit PCM: x × 32768, clamped, cut toward zero. */
export function toDictationPcm(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length)
  for (let i = 0; i < samples.length; i++) out[i] = Math.max(-32768, Math.min(32767, Math.trunc(samples[i] * 32768)))
  return out
}

export function requestDictationMicrophone(): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true } })
}

export const DICTATION_WORKLET_URL = '/dictation-processor.js'

/** Gathers the worklet's small blocks into blocks of `size` samples. */
export function blockCollector(size: number, onBlock: (block: Float32Array) => void): (part: Float32Array) => void {
  const block = new Float32Array(size)
  let filled = 0
  return (part) => {
    for (let at = 0; at < part.length; ) {
      const n = Math.min(part.length - at, size - filled)
      block.set(part.subarray(at, at + n), filled)
      filled += n
      at += n
      if (filled === size) {
        onBlock(block)
        filled = 0
      }
    }
  }
}

/**
 * Streams the microphone as 48 kHz PCM blocks of 4096 samples while the socket is open. An audio
 * worklet taps the samples where one can be loaded: a script processor loses blocks whenever the page's
 * script thread is late, which garbles the speech on a busy machine.
 */
export function streamDictationAudio(ws: WebSocket, stream: MediaStream, onError: (err: unknown) => void): () => void {
  const ctx = new AudioContext({ sampleRate: DICTATION_SAMPLE_RATE })
  void ctx.resume().catch(() => {})
  const source = ctx.createMediaStreamSource(stream)
  let stopped = false
  let node: AudioNode | null = null
  const send = (samples: Float32Array) => {
    if (ws.readyState !== WebSocket.OPEN) return
    try {
      ws.send(toDictationPcm(samples).buffer)
    } catch (err) {
      onError(err)
    }
  }
  const tapWithScriptProcessor = () => {
    const processor = ctx.createScriptProcessor(DICTATION_BLOCK, 1, 1)
    processor.onaudioprocess = (ev) => send(ev.inputBuffer.getChannelData(0))
    source.connect(processor)
    processor.connect(ctx.destination)
    node = processor
  }
  if (typeof AudioWorkletNode !== 'undefined' && ctx.audioWorklet?.addModule) {
    ctx.audioWorklet.addModule(DICTATION_WORKLET_URL).then(
      () => {
        if (stopped) return
        const tap = new AudioWorkletNode(ctx, 'dictation-tap')
        const collect = blockCollector(DICTATION_BLOCK, send)
        tap.port.onmessage = (ev: MessageEvent<ArrayBuffer>) => collect(new Float32Array(ev.data))
        source.connect(tap)
        tap.connect(ctx.destination)
        node = tap
      },
      () => {
        if (!stopped) tapWithScriptProcessor()
      },
    )
  } else tapWithScriptProcessor()
  return () => {
    stopped = true
    const quietly = (fn: () => unknown) => {
      try {
        void fn()
      } catch {
        // stopping anyway
      }
    }
    quietly(() => node?.disconnect())
    quietly(() => source.disconnect())
    quietly(() => ctx.close().catch(() => {}))
    for (const track of stream.getTracks()) quietly(() => track.stop())
  }
}

function parseApplication(data: unknown): { status: string; buffer: string } | null {
  if (typeof data !== 'string') return null
  let outer: unknown
  try {
    outer = JSON.parse(data)
  } catch {
    return null
  }
  const o = outer as { type?: unknown; data?: unknown } | null
  if (!o || o.type !== 'application' || o.data === undefined) return null
  let inner: unknown
  try {
    inner = typeof o.data === 'string' ? JSON.parse(o.data) : o.data
  } catch {
    return null
  }
  const i = inner as { type?: unknown; status?: unknown; buffer?: unknown } | null
  if (!i || i.type !== 'text') return null
  if (i.status !== 'interim_user_input' && i.status !== 'recognized_user_input' && i.status !== 'stop') return null
  return { status: i.status, buffer: typeof i.buffer === 'string' ? i.buffer : '' }
}

export async function connectDictation(opts: DictationOptions, stream: MediaStream): Promise<DictationConnection> {
  const address = dictationSocketUrl(opts.tolmarUrl, opts.orgUuid, opts.userId, opts.language)
  console.log('[dictation] connecting', withoutTokenParam(address))
  const ws = await openDictationSocket(address)
  console.log('[dictation] WebSocket open')
  if (opts.onClose) ws.addEventListener('close', opts.onClose)
  ws.addEventListener('message', (ev: MessageEvent) => {
    const m = parseApplication(ev.data)
    if (!m) return
    if (m.status === 'interim_user_input') opts.onInterim(m.buffer)
    else if (m.status === 'recognized_user_input') {
      if (m.buffer) opts.onDictation(m.buffer)
    } else opts.onStop()
  })
  await connectDictationToolServer(new DictationSocketTransport(ws), opts.onDictation, opts.onStop)
  const stopAudio = streamDictationAudio(ws, stream, opts.onError)
  return {
    ws,
    cleanup: () => {
      stopAudio()
      if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) ws.close()
    },
  }
}
