import { dispatchEvent, EventSocketClient, type EventHandlers, type SocketLike } from './eventSocket'

/** A socket the test opens, answers and closes by hand. */
class TestSocket implements SocketLike {
  readyState = 0
  sent: unknown[] = []
  onopen: SocketLike['onopen'] = null
  onclose: SocketLike['onclose'] = null
  onmessage: SocketLike['onmessage'] = null
  onerror: SocketLike['onerror'] = null
  send(data: string) {
    this.sent.push(JSON.parse(data))
  }
  close() {
    this.readyState = 3
  }
  open() {
    this.readyState = 1
    this.onopen?.(new Event('open'))
  }
  drop() {
    this.readyState = 3
    this.onclose?.({ code: 1006, reason: '', wasClean: false } as CloseEvent)
  }
  receive(m: unknown) {
    this.onmessage?.({ data: typeof m === 'string' ? m : JSON.stringify(m) } as MessageEvent)
  }
}

function setup(handlers: EventHandlers = {}) {
  const sockets: TestSocket[] = []
  const states: boolean[] = []
  const client = new EventSocketClient({
    url: () => 'ws://127.0.0.1:1/ws',
    handlers: () => handlers,
    onState: (c) => states.push(c),
    create: () => {
      const s = new TestSocket()
      sockets.push(s)
      return s
    },
    random: () => 0.5,
  })
  client.connect()
  return { client, sockets, states, last: () => sockets[sockets.length - 1] }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('event socket timers', () => {
  it('reconnects after 3.5, 6.5, 12.5, 24.5 and then 30.5 s, and an open resets the back-off', () => {
    const { sockets, last } = setup()
    for (const delay of [3500, 6500, 12500, 24500, 30500, 30500]) {
      const count = sockets.length
      last().drop()
      vi.advanceTimersByTime(delay - 1)
      expect(sockets).toHaveLength(count)
      vi.advanceTimersByTime(1)
      expect(sockets).toHaveLength(count + 1)
    }
    last().open()
    last().drop()
    vi.advanceTimersByTime(3500)
    expect(sockets).toHaveLength(8)
  })

  it('gives up 45 s after the first unanswered ping and reconnects 3-4 s later', () => {
    const onDisconnect = vi.fn()
    const { sockets, last, states } = setup({ onDisconnect })
    last().open()
    vi.advanceTimersByTime(30_000)
    expect(last().sent).toEqual([{ type: 'ping' }])
    vi.advanceTimersByTime(30_000) // a second ping does not restart the time-out
    vi.advanceTimersByTime(14_999)
    expect(sockets[0].readyState).toBe(1)
    vi.advanceTimersByTime(1)
    expect(sockets[0].readyState).toBe(3)
    expect(onDisconnect).toHaveBeenCalledTimes(1)
    expect(states).toEqual([true, false])
    vi.advanceTimersByTime(3500)
    expect(sockets).toHaveLength(2)
  })

  it('keeps one socket while every ping is answered', () => {
    const { sockets, last } = setup()
    last().open()
    for (let i = 0; i < 20; i++) {
      vi.advanceTimersByTime(30_000)
      last().receive(i % 2 ? { type: 'pong' } : { type: 'server_heartbeat' })
    }
    expect(sockets).toHaveLength(1)
    expect(sockets[0].readyState).toBe(1)
  })

  it('a page shown again reconnects a closed socket at once and pings an open one', () => {
    const { client, sockets, last } = setup()
    last().drop()
    client.visible()
    expect(sockets).toHaveLength(2)
    vi.advanceTimersByTime(60_000) // the scheduled reconnect was replaced
    expect(sockets).toHaveLength(2)
    last().open()
    client.visible()
    expect(last().sent).toEqual([{ type: 'ping' }])
  })

  it('after disconnect nothing reconnects and nothing is sent', () => {
    const { client, sockets, last } = setup()
    last().open()
    client.disconnect()
    vi.advanceTimersByTime(120_000)
    expect(sockets).toHaveLength(1)
    expect(client.send({ type: 'plan_approve', approval_id: 'a' })).toBe(false)
  })

  it('a frame that does not parse or a throwing handler leaves the socket open', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { sockets, last } = setup({
      onNotification: () => {
        throw new Error('boom')
      },
    })
    last().open()
    last().receive('{not json')
    last().receive({ type: 'notification', title: 't', message: 'm' })
    expect(error).toHaveBeenCalledTimes(2)
    expect(error.mock.calls[0][0]).toBe('[WS] Failed to parse message:')
    expect(sockets[0].readyState).toBe(1)
  })
})

describe('event socket logging', () => {
  it('never writes the backend token of the address to the console', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const client = new EventSocketClient({
      url: () => 'ws://127.0.0.1:1/ws?token=s3cr3t-t0ken&x=1',
      handlers: () => ({}),
      create: () => new TestSocket(),
    })
    client.connect()
    const written = JSON.stringify(log.mock.calls)
    expect(written).toContain('ws://127.0.0.1:1/ws')
    expect(written).not.toContain('s3cr3t-t0ken')
  })
})

describe('decoding', () => {
  it.each([
    ['recap health with an unknown state and channel', { type: 'recap_stream_health', channel: 'x', state: 'paused' }, 'onRecapStreamHealth', ['mic', 'ok', null]],
    ['task_fired without success', { type: 'task_fired', task_id: 't' }, 'onTaskFired', [{ task_id: 't', title: '', result_summary: '', success: true }]],
    ['notification level default', { type: 'notification', title: 'T', message: 'M' }, 'onNotification', ['T', 'M', 'info']],
    ['new_sequence source default', { type: 'new_sequence', sequence_id: 's', message: 'hi' }, 'onNewSequence', [{ sequence_id: 's', message: 'hi', source: 'external', is_new: undefined, force_new: undefined, request_id: undefined, conversation_id: undefined }]],
    ['task_execution_done', { type: 'task_execution_done', task_id: 't' }, 'onTaskResponse', ['t', '', undefined, undefined]],
    ['terminal approval without args', { type: 'terminal_approval_request', approval_id: 'a', command: 'ls' }, 'onTerminalApprovalRequest', [{ approval_id: 'a', command: 'ls', args: {}, sequence_id: undefined }]],
    ['terminal result with approved false', { type: 'terminal_approval_result', approval_id: 'a', approved: false }, 'onTerminalApprovalResult', ['a', false]],
    ['a slide that is no object', { type: 'canvas_add_slide', slide: 3 }, 'onCanvasAddSlide', [{ title: '', content: '', layout: 'default' }, 0, undefined]],
    ['a canvas drawn in a turn names its conversation', { type: 'canvas_open', title: 'T', conversation_id: 'c1' }, 'onCanvasOpen', ['html', 'T', 'c1']],
    ['task stream error default', { type: 'task_stream_error', task_id: 't' }, 'onTaskStreamError', [{ task_id: 't', error: '' }]],
  ] as const)('%s', (_n, message, handler, args) => {
    const fn = vi.fn()
    dispatchEvent(message, { [handler]: fn })
    expect(fn).toHaveBeenCalledWith(...args)
  })

  it.each([
    ['notification without message', { type: 'notification', title: 'T' }, 'onNotification'],
    ['sequence chunk without chunk', { type: 'sequence_chunk', sequence_id: 's' }, 'onSequenceChunk'],
    ['task_response with empty response', { type: 'task_response', task_id: 't', response: '' }, 'onTaskResponse'],
    ['memory_updated without category', { type: 'memory_updated' }, 'onMemoryUpdated'],
  ] as const)('ignores a %s', (_n, message, handler) => {
    const fn = vi.fn()
    dispatchEvent(message, { [handler]: fn })
    expect(fn).not.toHaveBeenCalled()
  })
})
