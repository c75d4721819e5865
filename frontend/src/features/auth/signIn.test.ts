import { CloudSignIn, POLL_LIMIT_MS, type SignInDeps, type SignInOptions } from './signIn'

const BASE = 'http://127.0.0.1:18741'

type Answer = { status?: number; body?: unknown; text?: string } | Error

/** Fetch answers by path prefix; every request is recorded. */
function fakeDeps(answers: Record<string, Answer>, desktop = true) {
  const requests: string[] = []
  const opened: string[] = []
  let deepLink: ((payload: unknown) => void) | null = null
  let unlistened = 0
  const host = new EventTarget() as EventTarget & { screenX: number; screenY: number; outerWidth: number; outerHeight: number }
  Object.assign(host, { screenX: 100, screenY: 50, outerWidth: 1200, outerHeight: 900 })
  const popup = { closed: false, close: vi.fn(() => (popup.closed = true)) }
  const popupArgs: string[][] = []
  const deps: SignInDeps = {
    isDesktop: () => desktop,
    baseUrl: () => BASE,
    fetch: async (url) => {
      requests.push(url)
      const path = url.slice(BASE.length)
      const key = Object.keys(answers).find((k) => path.startsWith(k))
      const a = key ? answers[key] : { status: 404, body: {} }
      if (a instanceof Error) throw a
      const body = a.text ?? JSON.stringify(a.body ?? {})
      return new Response(body, { status: a.status ?? 200 })
    },
    openExternal: async (url) => {
      opened.push(url)
    },
    listenDeepLink: async (cb) => {
      deepLink = cb
      return () => {
        unlistened++
        deepLink = null
      }
    },
    openPopup: (url, name, features) => {
      popupArgs.push([url, name, features])
      return popup as unknown as Window
    },
    host: host as unknown as SignInDeps['host'],
  }
  return {
    deps,
    requests,
    opened,
    popup,
    popupArgs,
    host,
    sendDeepLink: (payload: string) => deepLink?.(payload),
    hasListener: () => deepLink !== null,
    unlistened: () => unlistened,
  }
}

function options() {
  return {
    path: '/api/orvik/authorize',
    name: 'orvik_auth',
    messageType: 'orvik_auth',
    onComplete: vi.fn<() => void>(),
    onError: vi.fn<() => void>(),
  } satisfies SignInOptions
}

const flush = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'info').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('sign-in inside the desktop shell', () => {
  it('opens the consent page the backend names and completes on an accepted deep link', async () => {
    const f = fakeDeps({
      '/api/orvik/authorize': { body: { url: 'http://127.0.0.1:18741/api/orvik/consent?state=s1' } },
      '/api/orvik/callback': { body: { success: true } },
      '/api/orvik/status': { body: { authenticated: false } },
    })
    const o = options()
    await new CloudSignIn(() => o, f.deps).open()
    await flush()
    expect(f.opened).toEqual(['http://127.0.0.1:18741/api/orvik/consent?state=s1'])

    f.sendDeepLink('wyk://auth/callback?code=c1&state=s1&format=html')
    await flush()
    const callback = f.requests.find((r) => r.includes('/api/orvik/callback'))!
    expect(new URL(callback).searchParams.getAll('format')).toEqual(['json'])
    expect(new URL(callback).searchParams.get('state')).toBe('s1')
    expect(o.onComplete).toHaveBeenCalledTimes(1)
    expect(f.hasListener()).toBe(false)

    // Later signals change nothing.
    await vi.advanceTimersByTimeAsync(10_000)
    expect(f.requests.filter((r) => r.endsWith('/status'))).toEqual([])
    expect(o.onComplete).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['an error in the answer', { body: { error: 'disabled', url: 'x' } }],
    ['no address', { body: {} }],
  ])('a refused start (%s) calls onError and starts nothing', async (_name, answer) => {
    const f = fakeDeps({ '/api/orvik/authorize': answer })
    const o = options()
    await new CloudSignIn(() => o, f.deps).open()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(o.onError).toHaveBeenCalledTimes(1)
    expect(f.opened).toEqual([])
    expect(f.hasListener()).toBe(false)
    expect(f.requests).toHaveLength(1)
  })

  it('a failing start request sends the browser to the start address itself', async () => {
    const f = fakeDeps({ '/api/orvik/authorize': new TypeError('network') })
    await new CloudSignIn(options, f.deps).open()
    expect(f.opened).toEqual([`${BASE}/api/orvik/authorize`])
  })

  it.each([
    ['the browser opens', true, 'https://accounts.example/consent', true],
    ['no browser can be opened', false, 'https://accounts.example/consent', false],
  ])('tells the page when %s, with the address to open by hand', async (_name, canOpen, url, opened) => {
    const f = fakeDeps({ '/api/orvik/authorize': { body: { url } } })
    if (!canOpen) f.deps.openExternal = async () => Promise.reject(new Error('no browser'))
    const opts = { ...options(), onOpening: vi.fn<(url: string, opened: boolean) => void>() }
    await new CloudSignIn(() => opts, f.deps).open()
    expect(opts.onOpening).toHaveBeenCalledWith(url, opened)
  })

  it('a callback that is refused or not JSON keeps the attempt open and logs only the status', async () => {
    const answers: Record<string, Answer> = {
      '/api/orvik/authorize': { body: { url: 'http://consent' } },
      '/api/orvik/callback': { status: 400, text: 'secret-token-material' },
      '/api/orvik/status': { body: { authenticated: false } },
    }
    const f = fakeDeps(answers)
    const o = options()
    await new CloudSignIn(() => o, f.deps).open()
    await flush()
    f.sendDeepLink('wyk://auth/callback?code=c&state=wrong')
    await flush()
    expect(o.onComplete).not.toHaveBeenCalled()
    expect(console.error).toHaveBeenCalledWith('[WYK][oauth] /api/orvik/callback failed:', 400)
    const logged = JSON.stringify(vi.mocked(console.error).mock.calls)
    expect(logged).not.toContain('secret-token-material')

    // The status poll completes the attempt; a deep link after that is not forwarded.
    answers['/api/orvik/status'] = { body: { authenticated: true } }
    await vi.advanceTimersByTimeAsync(3_000)
    expect(o.onComplete).toHaveBeenCalledTimes(1)
    const calls = f.requests.filter((r) => r.includes('/callback')).length
    f.sendDeepLink('wyk://auth/callback?code=c&state=late')
    await flush()
    expect(f.requests.filter((r) => r.includes('/callback')).length).toBe(calls)
  })

  it('the poll waits for the data-service token and gives up after 300 s', async () => {
    const f = fakeDeps({
      '/api/orvik/authorize': { body: { url: 'http://consent' } },
      '/api/orvik/status': { body: { authenticated: true, has_supabase_token: false } },
    })
    const o = options()
    await new CloudSignIn(() => o, f.deps).open()
    await flush()
    await vi.advanceTimersByTimeAsync(POLL_LIMIT_MS)
    expect(o.onComplete).not.toHaveBeenCalled()
    expect(o.onError).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(3_000)
    expect(o.onError).toHaveBeenCalledTimes(1)
    expect(f.hasListener()).toBe(false)
    const polls = f.requests.length
    await vi.advanceTimersByTimeAsync(30_000)
    expect(f.requests.length).toBe(polls)
  })

  it('a new attempt drops the listener and poll of the previous one; dispose stops everything', async () => {
    const f = fakeDeps({
      '/api/orvik/authorize': { body: { url: 'http://consent' } },
      '/api/orvik/status': { body: { authenticated: false } },
    })
    const signIn = new CloudSignIn(options, f.deps)
    await signIn.open()
    await flush()
    await signIn.open()
    await flush()
    expect(f.unlistened()).toBe(1)
    signIn.dispose()
    expect(f.hasListener()).toBe(false)
    const before = f.requests.length
    await vi.advanceTimersByTimeAsync(10_000)
    expect(f.requests.length).toBe(before)
  })
})

describe('sign-in in a plain browser', () => {
  function message(f: ReturnType<typeof fakeDeps>, data: unknown, origin = BASE, source: unknown = f.popup) {
    const e = new MessageEvent('message', { data, origin })
    Object.defineProperty(e, 'source', { value: source })
    f.host.dispatchEvent(e)
  }

  it('opens a centred popup on the start address', async () => {
    const f = fakeDeps({}, false)
    await new CloudSignIn(options, f.deps).open()
    expect(f.popupArgs).toEqual([[`${BASE}/api/orvik/authorize`, 'orvik_auth', 'width=500,height=700,left=450,top=150']])
  })

  it.each([
    ['success', { type: 'orvik_auth', success: true }, 'complete'],
    ['no success member', { type: 'orvik_auth' }, 'complete'],
    ['success false', { type: 'orvik_auth', success: false }, 'error'],
  ])('a message with %s', async (_name, data, want) => {
    const f = fakeDeps({}, false)
    const o = options()
    await new CloudSignIn(() => o, f.deps).open()
    message(f, data)
    expect(o.onComplete).toHaveBeenCalledTimes(want === 'complete' ? 1 : 0)
    expect(o.onError).toHaveBeenCalledTimes(want === 'error' ? 1 : 0)
    expect(f.popup.close).toHaveBeenCalled()
  })

  it.each([
    ['another origin', 'http://evil.example', 'popup'],
    ['another window', BASE, 'other'],
    ['another type', BASE, 'popup'],
  ])('ignores a message from %s', async (name, origin, source) => {
    const f = fakeDeps({}, false)
    const o = options()
    await new CloudSignIn(() => o, f.deps).open()
    message(f, { type: name === 'another type' ? 'gmail_auth' : 'orvik_auth', success: true }, origin, source === 'popup' ? f.popup : {})
    expect(o.onComplete).not.toHaveBeenCalled()
    expect(o.onError).not.toHaveBeenCalled()
  })

  it.each([
    ['the backend holds a session', { authenticated: true }, 'complete'],
    ['the backend holds none', { authenticated: false }, 'error'],
  ])('a popup closed without a message counts as success only when %s', async (_name, status, want) => {
    const f = fakeDeps({ '/api/orvik/status': { body: status } }, false)
    const o = options()
    await new CloudSignIn(() => o, f.deps).open()
    await vi.advanceTimersByTimeAsync(1_000)
    expect(f.requests).toEqual([])
    f.popup.closed = true
    await vi.advanceTimersByTimeAsync(500)
    expect(o.onComplete).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(300)
    expect(o.onComplete).toHaveBeenCalledTimes(want === 'complete' ? 1 : 0)
    expect(o.onError).toHaveBeenCalledTimes(want === 'error' ? 1 : 0)
  })
})
