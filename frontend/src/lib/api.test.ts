import { http, HttpResponse, delay } from 'msw'
import { BACKEND, server } from '@/test/server'
import { installFakeShell } from '@/test/fakeShell'
import {
  ApiError,
  apiForm,
  apiJson,
  apiVoid,
  backendBaseUrl,
  backendTokenError,
  backendWsUrl,
  hasDotSegment,
  initBackendConnection,
  installTokenFetch,
  onAuthExpired,
  onAuthRefreshed,
  pathSegment,
  resetBackendClientForTests,
  setBackendConnectionForTests,
  withTokenParam,
} from './api'

const TOKEN = 'a'.repeat(64)

beforeEach(() => {
  resetBackendClientForTests()
})
afterEach(() => {
  vi.useRealTimers()
  resetBackendClientForTests()
})

function captureHeaders(url: string) {
  const seen: Array<string | null> = []
  server.use(
    http.all(url, ({ request }) => {
      seen.push(request.headers.get('x-wyk-token'))
      return HttpResponse.json({ ok: true })
    }),
  )
  return seen
}

describe('token header', () => {
  beforeEach(() => {
    setBackendConnectionForTests({ backendUrl: BACKEND, token: TOKEN })
    installTokenFetch()
  })

  it.each([
    ['the shell address', `${BACKEND}/settings`, TOKEN],
    ['localhost on the backend port', 'http://localhost:18741/settings', TOKEN],
    ['another origin', 'http://example.test/settings', null],
    ['another port', 'http://127.0.0.1:18742/x', null],
  ])('%s', async (_name, url, expected) => {
    const seen = captureHeaders(url)
    await fetch(url)
    expect(seen).toEqual([expected])
  })

  it('keeps a token header the request already carries, whatever its case', async () => {
    const seen = captureHeaders(`${BACKEND}/x`)
    await fetch(`${BACKEND}/x`, { headers: { 'x-wyk-token': 'own' } })
    await fetch(new Request(`${BACKEND}/x`, { headers: { 'X-WYK-TOKEN': 'req' } }))
    expect(seen).toEqual(['own', 'req'])
  })

  it('adds the token to request objects and keeps their other headers', async () => {
    const got: Array<[string | null, string | null]> = []
    server.use(
      http.post(`${BACKEND}/y`, ({ request }) => {
        got.push([request.headers.get('x-wyk-token'), request.headers.get('x-other')])
        return HttpResponse.json({})
      }),
    )
    await fetch(new Request(`${BACKEND}/y`, { method: 'POST', headers: { 'X-Other': '1' }, body: 'b' }))
    expect(got).toEqual([[TOKEN, '1']])
  })
})

describe('addresses', () => {
  it('derives the plain-browser address from the page host', () => {
    // jsdom runs at http://localhost:3000/
    expect(backendBaseUrl()).toBe('http://127.0.0.1:18741')
  })

  it('uses the shell address and ws/wss sockets with the token parameter', () => {
    setBackendConnectionForTests({ backendUrl: 'https://127.0.0.1:18741', token: 'a b&c' })
    expect(backendWsUrl()).toBe('wss://127.0.0.1:18741/ws?token=a%20b%26c')
    expect(backendWsUrl('/ws/audio')).toBe('wss://127.0.0.1:18741/ws/audio?token=a%20b%26c')
  })

  it('sockets carry no token parameter without a token', () => {
    expect(backendWsUrl()).toBe('ws://127.0.0.1:18741/ws')
  })

  it.each([
    [`${BACKEND}/media/1`, `${BACKEND}/media/1?token=t%2F1`],
    [`${BACKEND}/media/1?x=2`, `${BACKEND}/media/1?x=2&token=t%2F1`],
    ['https://cdn.example.test/a.png', 'https://cdn.example.test/a.png'],
    ['http://127.0.0.1:18741@example.test/a.png', 'http://127.0.0.1:18741@example.test/a.png'],
  ])('withTokenParam(%s)', (url, expected) => {
    setBackendConnectionForTests({ backendUrl: BACKEND, token: 't/1' })
    expect(withTokenParam(url)).toBe(expected)
  })
})

describe('initBackendConnection', () => {
  it('outside the shell leaves fetch unwrapped', async () => {
    const before = window.fetch
    await initBackendConnection()
    expect(window.fetch).toBe(before)
  })

  it('in the shell reads address and token and wraps fetch once', async () => {
    installFakeShell({ get_backend_url: () => 'http://127.0.0.1:18741/', get_backend_token: () => TOKEN })
    await initBackendConnection()
    const wrapped = window.fetch
    await initBackendConnection()
    expect(window.fetch).toBe(wrapped)
    const seen = captureHeaders(`${BACKEND}/z`)
    await fetch(`${BACKEND}/z`)
    expect(seen).toEqual([TOKEN])
    expect(backendTokenError()).toBeUndefined()
  })

  it('records a failed token read instead of going on silently', async () => {
    installFakeShell({ get_backend_url: () => BACKEND, get_backend_token: () => Promise.reject('no token') })
    await initBackendConnection()
    expect(backendTokenError()).toBe('no token')
    const seen = captureHeaders(`${BACKEND}/z`)
    await fetch(`${BACKEND}/z`)
    expect(seen).toEqual([null])
  })
})

describe('request functions', () => {
  it('apiJson sends JSON and parses the answer', async () => {
    server.use(
      http.patch(`${BACKEND}/settings`, async ({ request }) =>
        HttpResponse.json({ type: request.headers.get('content-type'), body: await request.json() }),
      ),
    )
    await expect(apiJson('/settings', { method: 'PATCH', body: JSON.stringify({ theme: 'light' }) })).resolves.toEqual({
      type: 'application/json',
      body: { theme: 'light' },
    })
  })

  it('names the interface language, so the backend words its refusals in it', async () => {
    const seen: (string | null)[] = []
    server.use(
      http.post(`${BACKEND}/l`, ({ request }) => {
        seen.push(request.headers.get('accept-language'))
        return HttpResponse.json({})
      }),
    )
    document.documentElement.lang = 'fr'
    await apiJson('/l', { method: 'POST' })
    await apiForm('/l', new FormData())
    document.documentElement.lang = ''
    expect(seen).toEqual(['fr', 'fr'])
  })

  it.each([
    ['a string detail', { detail: 'Not allowed' }, 'Not allowed'],
    ['an empty detail', { detail: '' }, 'API 400: Bad Request'],
    ['a detail list', { detail: [{ msg: 'field required' }, { msg: 'bad value' }] }, 'field required; bad value'],
    ['an object detail', { detail: { code: 3 } }, 'API 400: Bad Request'],
    ['a body that is not JSON', 'oops', 'API 400: Bad Request'],
  ])('error text from %s', async (_name, body, text) => {
    server.use(
      http.get(`${BACKEND}/e`, () =>
        typeof body === 'string'
          ? new HttpResponse(body, { status: 400, statusText: 'Bad Request' })
          : HttpResponse.json(body, { status: 400, statusText: 'Bad Request' }),
      ),
    )
    const err = (await apiJson('/e').catch((e: unknown) => e)) as ApiError
    expect(err).toBeInstanceOf(ApiError)
    expect(err).toMatchObject({ name: 'ApiError', status: 400, message: text })
    expect(err.message).not.toContain('[object Object]')
  })

  it('times out after 30 s, or 60 s for forms, with the fetch time-out error', async () => {
    vi.useFakeTimers()
    server.use(http.all(`${BACKEND}/slow`, async () => { await delay('infinite'); return HttpResponse.json({}) }))
    const json = apiJson('/slow').catch((e) => e)
    const form = apiForm('/slow', new FormData()).catch((e) => e)
    await vi.advanceTimersByTimeAsync(30_000)
    const jsonErr = await json
    expect(jsonErr).toMatchObject({ name: 'TimeoutError' })
    expect(jsonErr).not.toBeInstanceOf(ApiError)
    let formDone = false
    void form.then(() => (formDone = true))
    await vi.advanceTimersByTimeAsync(1)
    expect(formDone).toBe(false)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(await form).toMatchObject({ name: 'TimeoutError' })
  })

  it("a caller's own signal means no time-out", async () => {
    vi.useFakeTimers()
    server.use(http.get(`${BACKEND}/slow`, async () => { await delay(40_000); return HttpResponse.json({ late: true }) }))
    const res = apiJson('/slow', { signal: new AbortController().signal })
    await vi.advanceTimersByTimeAsync(40_000)
    await expect(res).resolves.toEqual({ late: true })
  })

  it('apiVoid does not read the answer', async () => {
    server.use(http.delete(`${BACKEND}/conversations`, () => new HttpResponse('not json', { status: 200 })))
    await expect(apiVoid('/conversations', { method: 'DELETE' })).resolves.toBeUndefined()
  })
})

describe('request paths', () => {
  it.each([
    ['/conversations/../discover-user', true],
    ['/conversations/%2e%2E/discover-user', true],
    ['/a/.%2e', true],
    ['/a/./b', true],
    ['/a/.well-known', false],
    ['/a/..b/c', false],
    ['/explore/browse-fs?path=../etc', false],
    [`/conversations/${pathSegment('../discover-user?consent=yes&x=')}/contexts`, false],
  ])('%s holds a dot segment: %s', (path, dot) => expect(hasDotSegment(path)).toBe(dot))

  it('a request whose path holds a dot segment is refused before anything is sent', async () => {
    let sent = 0
    server.use(http.all(`${BACKEND}/*`, () => {
      sent++
      return HttpResponse.json({})
    }))
    await expect(apiJson(`/conversations/${pathSegment('..')}/contexts`)).rejects.toMatchObject({ status: 400 })
    expect(sent).toBe(0)
  })
})

describe('refresh and retry on 401/403', () => {
  function backend(status: number, repeat: number, refresh: Record<string, unknown> | number) {
    const calls = { refresh: 0, data: 0 }
    server.use(
      http.post(`${BACKEND}/api/orvik/force-refresh`, () => {
        calls.refresh++
        return typeof refresh === 'number' ? new HttpResponse(null, { status: refresh }) : HttpResponse.json(refresh)
      }),
      http.get(`${BACKEND}/data`, () => {
        calls.data++
        const s = calls.data === 1 ? status : repeat
        return s === 200 ? HttpResponse.json({ ok: 1 }) : HttpResponse.json({ detail: `no ${calls.data}` }, { status: s })
      }),
    )
    return calls
  }

  it('retries once after a successful refresh', async () => {
    const calls = backend(401, 200, { oauth: true })
    await expect(apiJson('/data')).resolves.toEqual({ ok: 1 })
    expect(calls).toEqual({ refresh: 1, data: 2 })
  })

  // The data-service client holds the token a refresh replaces: it must hear of every renewal, and only of those.
  it.each([
    ['renewed', { supabase: true }, 1],
    ['nothing renewed', { oauth: false, supabase: false }, 0],
    ['a failed refresh', 500, 0],
  ])('a refresh that ends %s tells the listeners %i time(s)', async (_n, refresh, times) => {
    backend(401, 200, refresh)
    const refreshed = vi.fn()
    onAuthRefreshed(refreshed)
    await apiJson('/data').catch(() => undefined)
    expect(refreshed).toHaveBeenCalledTimes(times)
  })

  it('a 403 whose repeat fails throws the first answer and notifies auth-expired', async () => {
    const calls = backend(403, 500, { supabase: true })
    const expired = vi.fn()
    onAuthExpired(expired)
    await expect(apiJson('/data')).rejects.toMatchObject({ status: 403, message: 'no 1' })
    expect(calls).toEqual({ refresh: 1, data: 2 })
    expect(expired).toHaveBeenCalledTimes(1)
  })

  it('a 403 refusing the role throws its message at once: no refresh, no repeat, no auth-expired', async () => {
    let refreshes = 0
    let posts = 0
    server.use(
      http.post(`${BACKEND}/api/orvik/force-refresh`, () => {
        refreshes++
        return HttpResponse.json({ oauth: true })
      }),
      http.delete(`${BACKEND}/api/orvik/organisation`, () => {
        posts++
        return HttpResponse.json(
          { detail: 'Only an owner or admin can delete the organisation', code: 'forbidden_role' },
          { status: 403 },
        )
      }),
    )
    const expired = vi.fn()
    onAuthExpired(expired)
    await expect(apiVoid('/api/orvik/organisation', { method: 'DELETE' })).rejects.toMatchObject({
      name: 'ApiError',
      status: 403,
      code: 'forbidden_role',
      message: 'Only an owner or admin can delete the organisation',
    })
    expect({ refreshes, posts }).toEqual({ refreshes: 0, posts: 1 })
    expect(expired).not.toHaveBeenCalled()
  })

  it.each([
    ['an expired session (401)', 401, 'session_expired'],
    ['a second factor (403)', 403, 'mfa_required'],
  ])('%s still refreshes and repeats, and keeps the code', async (_n, status, code) => {
    let data = 0
    server.use(
      http.post(`${BACKEND}/api/orvik/force-refresh`, () => HttpResponse.json({ oauth: true })),
      http.get(`${BACKEND}/data`, () => {
        data++
        return HttpResponse.json({ detail: 'again', code }, { status })
      }),
    )
    await expect(apiJson('/data')).rejects.toMatchObject({ status, code })
    expect(data).toBe(2)
  })

  it.each([
    ['neither credential refreshed', { oauth: false, supabase: false }],
    ['a failed refresh', 500],
  ])('no repeat when %s', async (_n, refresh) => {
    const calls = backend(401, 200, refresh)
    await expect(apiJson('/data')).rejects.toMatchObject({ status: 401 })
    expect(calls).toEqual({ refresh: 1, data: 1 })
  })

  it('concurrent 401s share one refresh; a later one within 3 s gets no new attempt', async () => {
    let refreshes = 0
    let n = 0
    server.use(
      http.post(`${BACKEND}/api/orvik/force-refresh`, async () => {
        refreshes++
        await delay(20)
        return HttpResponse.json({ oauth: false })
      }),
      http.get(`${BACKEND}/data`, () => {
        n++
        return HttpResponse.json({ detail: 'nope' }, { status: 401 })
      }),
    )
    const expired = vi.fn()
    onAuthExpired(expired)
    await Promise.all([apiJson('/data').catch(() => {}), apiJson('/data').catch(() => {})])
    expect(refreshes).toBe(1)
    await expect(apiJson('/data')).rejects.toMatchObject({ status: 401 })
    expect(refreshes).toBe(1)
    expect(n).toBe(3)
    // auth-expired listeners hear of it at most every 2 s
    expect(expired).toHaveBeenCalledTimes(1)
  })
})
