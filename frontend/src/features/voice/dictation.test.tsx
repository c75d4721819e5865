import { act, renderHook, waitFor } from '@testing-library/react'
import { ws } from 'msw'
import { useEffect } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useDictationInput, MediaProvider } from '@/features/media'
import { setBackendConnectionForTests } from '@/lib/api'
import { cloudHandlers } from '@/test/cloud'
import { renderWithApp } from '@/test/render'
import { server } from '@/test/server'
import { blockCollector, dictationBaseUrl, dictationSocketUrl, toDictationPcm, writeDictation } from './dictation'
import { useTaskStreams } from './taskStreams'

describe('dictation address', () => {
  afterEach(() => setBackendConnectionForTests({ backendUrl: 'http://127.0.0.1:18741', token: undefined }))

  it.each([
    ['https://ai.tolmar.example/v1/chat/agent/completions/', 'org', 'usr', 'fr', 'wss://ai.tolmar.example/v1/voice/dictation/org/usr?language=fr'],
    ['http://localhost:9000/chat/agent/completions', 'o', 'u', 'en', 'ws://127.0.0.1:9000/voice/dictation/o/u?language=en'],
    ['https://ai.example//base//chat/agent/completions', 'o', 'u', undefined, 'wss://ai.example/base/voice/dictation/o/u'],
  ])('%s', (chat, org, user, language, expected) => {
    expect(dictationSocketUrl(dictationBaseUrl(chat)!, org, user, language)).toBe(expected)
  })

  it('carries the backend token only to the backend itself', () => {
    setBackendConnectionForTests({ backendUrl: 'http://127.0.0.1:18741', token: 'tok' })
    expect(dictationSocketUrl('http://127.0.0.1:18741', 'o', 'u', 'en')).toBe('ws://127.0.0.1:18741/voice/dictation/o/u?language=en&token=tok')
    expect(dictationSocketUrl('https://ai.example', 'o', 'u', 'en')).toBe('wss://ai.example/voice/dictation/o/u?language=en')
  })

  it('no chat address, no dictation base', () => {
    expect(dictationBaseUrl(null)).toBeNull()
    expect(dictationBaseUrl(undefined)).toBeNull()
  })
})

describe('dictation audio and tool', () => {
  it('scales by 32768 with clamping (unlike the microphone sense)', () => {
    expect([...toDictationPcm(new Float32Array([1, -1, 0.5, -0.25, 0]))]).toEqual([32767, -32768, 16384, -8192, 0])
  })

  it('writeDictation answers its text, and still stops when writing throws', () => {
    const stop = vi.fn()
    expect(writeDictation('hello', () => {}, stop)).toEqual({
      content: [{ type: 'text', text: 'Dictation written:\n> hello' }],
      structuredContent: { ok: true, dictation: 'hello' },
    })
    const failed = writeDictation('x', () => {
      throw new Error('field gone')
    }, stop)
    expect(failed.content[0].text).toBe('Failed to write dictation: field gone')
    expect(failed.structuredContent).toEqual({ ok: false })
    expect(stop).toHaveBeenCalledTimes(2)
  })
})

// ---- The provider against a dictation service played by the test ---------------------------------------

const service = ws.link('ws://127.0.0.1:18741/voice/dictation/*')
const application = (status: string, buffer: unknown) =>
  JSON.stringify({ type: 'application', data: JSON.stringify({ type: 'text', status, buffer }) })

class FakeAudioContext {
  state = 'running'
  destination = {}
  resume = async () => {}
  close = async () => {}
  createMediaStreamSource = () => ({ connect() {}, disconnect() {} })
  createScriptProcessor = () => ({ connect() {}, disconnect() {}, onaudioprocess: null })
}

interface Seen {
  results: [string, boolean][]
  completes: string[]
  errors: string[]
}

function Field({ seen, onReady }: { seen: Seen; onReady: (d: ReturnType<typeof useDictationInput>) => void }) {
  const d = useDictationInput({
    onResult: (text, final) => seen.results.push([text, final]),
    onComplete: (text) => seen.completes.push(text),
    onError: (m) => seen.errors.push(m),
  })
  useEffect(() => onReady(d))
  return <span data-testid="state">{d.isListening ? 'listening' : 'idle'}</span>
}

describe('dictation in the media provider', () => {
  let urls: string[]
  let sent: unknown[]
  let closeWith: ((code: number, reason: string) => void) | null
  let serverSend: ((data: string) => void) | null

  beforeEach(() => {
    urls = []
    sent = []
    closeWith = serverSend = null
    vi.stubGlobal('AudioContext', FakeAudioContext)
    Object.defineProperty(navigator, 'mediaDevices', {
      configurable: true,
      value: { getUserMedia: vi.fn(async () => ({ getTracks: () => [{ stop() {} }] })), enumerateDevices: async () => [] },
    })
    server.use(
      ...cloudHandlers({ status: { tolmar_chat_url: 'http://localhost:18741/chat/agent/completions/' }, settings: { language: 'en' } }),
      service.addEventListener('connection', ({ client }) => {
        urls.push(client.url.toString())
        client.addEventListener('message', (e) => sent.push(e.data))
        serverSend = (d) => client.send(d)
        closeWith = (code, reason) => client.close(code, reason)
      }),
    )
  })
  afterEach(() => vi.unstubAllGlobals())

  async function started() {
    const seen: Seen = { results: [], completes: [], errors: [] }
    let d: ReturnType<typeof useDictationInput> | null = null
    const view = renderWithApp(
      <MediaProvider>
        <Field seen={seen} onReady={(x) => {
          d = x
        }} />
      </MediaProvider>,
      { locale: 'keys' },
    )
    await waitFor(() => expect(d?.isSupported).toBe(true))
    await act(async () => d!.startListening())
    await waitFor(() => expect(view.getByTestId('state').textContent).toBe('listening'))
    return { seen, view, dictation: () => d! }
  }

  it('opens the service address with the settings language, passes interim and final texts, serves the tool', async () => {
    const { seen, view } = await started()
    expect(urls[0]).toBe('ws://127.0.0.1:18741/voice/dictation/usr_1/usr_1?language=en')
    const mcp = (message: object) => serverSend!(JSON.stringify({ type: 'mcp', data: JSON.stringify({ jsonrpc: '2.0', ...message }) }))
    serverSend!(application('interim_user_input', 'hello'))
    serverSend!(application('recognized_user_input', 'hello world'))
    serverSend!(application('recognized_user_input', 7))
    serverSend!('not json')
    mcp({ id: 1, method: 'initialize', params: { protocolVersion: '2025-03-26' } })
    mcp({ id: 2, method: 'tools/list' })
    const answers = () => sent.filter((m): m is string => typeof m === 'string').map((m) => JSON.parse(JSON.parse(m).data))
    await waitFor(() => expect(answers()).toHaveLength(2))
    expect(answers()[0].result).toMatchObject({ protocolVersion: '2025-03-26', serverInfo: { name: 'wyk-dictation', version: '1.0.0' } })
    expect(answers()[1].result.tools[0]).toMatchObject({ name: 'writeDictation', inputSchema: { required: ['dictation'] } })
    // The same final through the tool within a second reaches the field once; the call ends the dictation.
    mcp({ id: 3, method: 'tools/call', params: { name: 'writeDictation', arguments: { dictation: 'hello world' } } })
    await waitFor(() => expect(view.getByTestId('state').textContent).toBe('idle'))
    expect(seen.results).toEqual([
      ['hello', false],
      ['hello world', true],
    ])
    expect(seen.completes).toEqual(['hello world'])
    expect(seen.errors).toEqual([])
  })

  it('stopping sends end_of_speech; the close that follows is silent', async () => {
    const { seen, view, dictation } = await started()
    act(() => dictation().stopListening())
    await waitFor(() => expect(sent).toContainEqual(JSON.stringify({ type: 'end_of_speech' })))
    expect(view.getByTestId('state').textContent).toBe('idle')
    await new Promise((r) => setTimeout(r, 50))
    expect(seen.errors).toEqual([])
  })

  it.each([
    [1011, 'Speech recognition unavailable', 'dictation.closedWithReason'],
    [4001, '', 'dictation.closed'],
  ])('a close with code %i gives the consumer one error', async (code, reason, key) => {
    const { seen, view } = await started()
    closeWith!(code, reason)
    await waitFor(() => expect(view.getByTestId('state').textContent).toBe('idle'))
    expect(seen.errors).toEqual([key])
  })

  it('a service "stop" ends the dictation without an error', async () => {
    const { seen, view } = await started()
    serverSend!(application('stop', ''))
    await waitFor(() => expect(view.getByTestId('state').textContent).toBe('idle'))
    expect(seen.errors).toEqual([])
  })
})

describe('dictation without an account', () => {
  it('is unsupported and says why when started', async () => {
    server.use(...cloudHandlers({ status: { tolmar_chat_url: null } }))
    const errors: string[] = []
    let d: ReturnType<typeof useDictationInput> | null = null
    renderWithApp(
      <MediaProvider>
        <Field seen={{ results: [], completes: [], errors }} onReady={(x) => {
          d = x
        }} />
      </MediaProvider>,
      { locale: 'keys' },
    )
    await waitFor(() => expect(d).not.toBeNull())
    expect(d!.isSupported).toBe(false)
    await act(async () => d!.startListening())
    expect(errors).toEqual(['dictation.unavailable'])
  })
})

describe('useTaskStreams', () => {
  it('fills, finishes and errors streams; a missed start or an early chunk behave as designed', () => {
    const { result } = renderHook(() => useTaskStreams())
    act(() => {
      result.current.handleTaskStreamChunk({ task_id: 't1', chunk: 'lost' })
      result.current.handleTaskStreamStart({ task_id: 't1', title: 'Digest' })
      result.current.handleTaskStreamChunk({ task_id: 't1', chunk: 'a' })
      result.current.handleTaskStreamChunk({ task_id: 't1', chunk: 'b' })
      result.current.handleTaskStreamDone({ task_id: 't2', result_preview: 'done early', success: true })
      result.current.handleTaskStreamError({ task_id: 't3', error: 'boom' })
    })
    expect(result.current.streams.get('t1')).toEqual({ taskId: 't1', title: 'Digest', status: 'streaming', chunks: ['a', 'b'], fullText: 'ab' })
    expect(result.current.streams.get('t2')).toMatchObject({ title: '', status: 'done', resultPreview: 'done early', chunks: [], fullText: '' })
    expect(result.current.streams.get('t3')).toMatchObject({ status: 'error', error: 'boom', title: '' })
    act(() => {
      result.current.handleTaskStreamStart({ task_id: 't1', title: 'Again' })
      result.current.clearStream('t3')
    })
    expect(result.current.streams.get('t1')).toMatchObject({ title: 'Again', chunks: [], fullText: '' })
    expect(result.current.streams.has('t3')).toBe(false)
  })
})

describe('blockCollector', () => {
  it('gathers render quanta into whole blocks, carrying the rest over', () => {
    const blocks: number[][] = []
    const collect = blockCollector(4, (b) => blocks.push([...b]))
    collect(new Float32Array([1, 2, 3]))
    expect(blocks).toEqual([])
    collect(new Float32Array([4, 5, 6, 7, 8, 9, 10]))
    expect(blocks).toEqual([
      [1, 2, 3, 4],
      [5, 6, 7, 8],
    ])
    collect(new Float32Array([11, 12]))
    expect(blocks[2]).toEqual([9, 10, 11, 12])
  })
})
