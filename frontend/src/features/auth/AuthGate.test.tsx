import { useQuery } from '@tanstack/react-query'
import { act, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { apiJson, resetBackendClientForTests } from '@/lib/api'
import { renderHookWithApp, renderWithApp, testQueryClient } from '@/test/render'
import { installFakeShell } from '@/test/fakeShell'
import { BACKEND, server } from '@/test/server'
import { useAuthStatus } from './authQueries'
import { AuthGate } from './AuthGate'
import { cleanCode } from './MfaDialog'
import { ADDRESS_AFTER_MS } from './SignInFeedback'
import { POLL_LIMIT_MS, STATUS_POLL_MS } from './signIn'
import { useDisconnect } from './useDisconnect'

interface Backend {
  status: Record<string, unknown>
  mfa?: Record<string, unknown>
  refresh?: () => Response
}

function serve(b: Backend) {
  const counts = { status: 0, refresh: 0, verify: [] as unknown[] }
  server.use(
    http.get(`${BACKEND}/api/orvik/status`, () => {
      counts.status++
      return HttpResponse.json(b.status)
    }),
    http.get(`${BACKEND}/api/orvik/mfa-status`, () => HttpResponse.json(b.mfa ?? { needs_mfa: false, factors: [] })),
    http.post(`${BACKEND}/api/orvik/force-refresh`, () => {
      counts.refresh++
      return b.refresh ? b.refresh() : HttpResponse.json({ oauth: false, supabase: false })
    }),
    http.post(`${BACKEND}/api/orvik/mfa-verify`, async ({ request }) => {
      const body = (await request.json()) as { code: string }
      counts.verify.push(body)
      return HttpResponse.json({ success: body.code === '123456' })
    }),
  )
  return counts
}

function renderGate() {
  return renderWithApp(
    <AuthGate>
      <p>inside</p>
    </AuthGate>,
  ).client
}

beforeEach(() => resetBackendClientForTests())

describe('AuthGate', () => {
  it('lets a session through when the status has no data-token field', async () => {
    const counts = serve({ status: { authenticated: true } })
    renderGate()
    expect(await screen.findByText('inside')).toBeInTheDocument()
    expect(counts.refresh).toBe(0)
  })

  it('shows the sign-in screen when signed out or when the status cannot be read', async () => {
    serve({ status: { authenticated: false } })
    renderGate()
    expect(await screen.findByRole('button', { name: 'Sign in with Orvik' })).toBeInTheDocument()
  })

  it('refreshes a session without its data token once, and opens once the refreshed status has it', async () => {
    const b: Backend = { status: { authenticated: true, has_supabase_token: false } }
    b.refresh = () => {
      b.status = { authenticated: true, has_supabase_token: true }
      return HttpResponse.json({ oauth: true, supabase: true })
    }
    const counts = serve(b)
    renderGate()
    expect(await screen.findByText('inside')).toBeInTheDocument()
    expect(counts.refresh).toBe(1)
  })

  it('reports the expired session when the refresh fails, and tries only once', async () => {
    const counts = serve({ status: { authenticated: true, has_supabase_token: false } })
    const client = renderGate()
    expect(await screen.findByText('Your session has expired. Please reconnect to continue.')).toBeInTheDocument()
    await act(() => client.invalidateQueries())
    await screen.findByText('Your session has expired. Please reconnect to continue.')
    expect(counts.refresh).toBe(1)
  })

  it('asks for the second factor and opens after a verified code', async () => {
    const b: Backend = { status: { authenticated: true }, mfa: { needs_mfa: true, factors: [{ id: 'f1' }, { id: 'f2' }] } }
    const counts = serve(b)
    renderGate()
    const input = await screen.findByLabelText('Authentication code')
    const verify = screen.getByRole('button', { name: 'Verify' })

    await userEvent.type(input, '12 3a45')
    expect(input).toHaveValue('12345')
    expect(verify).toBeDisabled()
    await userEvent.keyboard('{Enter}')
    expect(counts.verify).toEqual([])

    await userEvent.type(input, '9')
    await userEvent.click(verify)
    expect(await screen.findByText('Invalid code. Please try again.')).toBeInTheDocument()
    expect(input).toHaveValue('')
    expect(input).toHaveFocus()
    expect(counts.verify).toEqual([{ factor_id: 'f1', code: '123459' }])

    b.mfa = { needs_mfa: false, factors: [] }
    await userEvent.type(input, '1234567')
    expect(input).toHaveValue('123456')
    await userEvent.click(verify)
    expect(await screen.findByText('inside')).toBeInTheDocument()
  })

  it('reads everything again when another window announces a sign-in change', async () => {
    const shell = installFakeShell({ get_backend_url: () => BACKEND, get_backend_token: () => 't' })
    const counts = serve({ status: { authenticated: true } })
    renderGate()
    await screen.findByText('inside')
    const before = counts.status
    await act(async () => shell.fire('wyk:auth-status-changed'))
    await waitFor(() => expect(counts.status).toBe(before + 1))
  })
})

/** A desktop shell whose browser opens while `browser.opens`, and an authorize answer. */
function serveSignIn(authorize: () => Response) {
  const browser = { opens: true, opened: [] as unknown[] }
  installFakeShell({
    get_backend_url: () => BACKEND,
    get_backend_token: () => 't',
    'plugin:shell|open': (args) => {
      if (!browser.opens) throw new Error('no browser')
      browser.opened.push(args?.path)
    },
  })
  server.use(http.get(`${BACKEND}/api/orvik/authorize`, authorize))
  return browser
}

const CONSENT = `${BACKEND}/api/orvik/consent?state=s1`

describe('sign-in feedback', () => {
  afterEach(() => vi.useRealTimers())

  it.each([
    ['sign-in screen', { authenticated: false }, 'Sign in with Orvik'],
    ['expired session', { authenticated: true, has_supabase_token: false }, 'Reconnect'],
  ])('%s: says the browser is opening, or offers the address to copy', async (_, status, button) => {
    serve({ status })
    const browser = serveSignIn(() => HttpResponse.json({ url: CONSENT }))
    renderGate()
    await userEvent.click(await screen.findByRole('button', { name: button }))
    expect(await screen.findByText(/Your browser is opening the Orvik sign-in page/)).toBeInTheDocument()
    browser.opens = false
    await userEvent.click(screen.getByRole('button', { name: button }))
    expect(await screen.findByTestId('sign-in-address')).toHaveTextContent(CONSENT)
    expect(screen.queryByTestId('sign-in-opening')).not.toBeInTheDocument()
    // Trying again with a browser that opens.
    browser.opens = true
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }))
    expect(await screen.findByTestId('sign-in-opening')).toBeInTheDocument()
    expect(screen.queryByTestId('sign-in-address')).not.toBeInTheDocument()
    expect(browser.opened).toEqual([CONSENT, CONSENT])
  })

  it('offers the address and another try when the browser has not come up after a few seconds', async () => {
    serve({ status: { authenticated: false } })
    const browser = serveSignIn(() => HttpResponse.json({ url: CONSENT }))
    renderGate()
    const button = await screen.findByRole('button', { name: 'Sign in with Orvik' })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true })
    await userEvent.click(button)
    await screen.findByTestId('sign-in-opening')
    await act(() => vi.advanceTimersByTimeAsync(ADDRESS_AFTER_MS / 2))
    expect(screen.queryByTestId('sign-in-address')).not.toBeInTheDocument()
    await act(() => vi.advanceTimersByTimeAsync(ADDRESS_AFTER_MS / 2))
    expect(screen.getByTestId('sign-in-opening')).toBeInTheDocument()
    expect(screen.getByTestId('sign-in-address')).toHaveTextContent(CONSENT)
    expect(screen.getByRole('button', { name: 'Copy address' })).toBeInTheDocument()
    vi.useRealTimers()
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }))
    await waitFor(() => expect(browser.opened).toEqual([CONSENT, CONSENT]))
    expect(screen.queryByTestId('sign-in-address')).not.toBeInTheDocument()
  })

  it('a refused start shows its reason and opens nothing', async () => {
    serve({ status: { authenticated: false } })
    const browser = serveSignIn(() => HttpResponse.json({ detail: 'Too many sign-in attempts; try again in a minute' }, { status: 429 }))
    renderGate()
    await userEvent.click(await screen.findByRole('button', { name: 'Sign in with Orvik' }))
    expect(await screen.findByRole('alert')).toHaveTextContent('Too many sign-in attempts; try again in a minute')
    expect(browser.opened).toEqual([])
  })

  it('an attempt that times out no longer says the browser is opening', async () => {
    serve({ status: { authenticated: false } })
    serveSignIn(() => HttpResponse.json({ url: CONSENT }))
    renderGate()
    const button = await screen.findByRole('button', { name: 'Sign in with Orvik' })
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] })
    await userEvent.click(button)
    await screen.findByTestId('sign-in-opening')
    await act(() => vi.advanceTimersByTimeAsync(POLL_LIMIT_MS + 2 * STATUS_POLL_MS))
    expect(screen.queryByTestId('sign-in-opening')).not.toBeInTheDocument()
    expect(screen.getByRole('alert')).toHaveTextContent('The sign-in did not go through. Try again.')
  })
})

describe('MfaDialog code field', () => {
  it.each([
    ['12a3 4', '1234'],
    ['1234567', '123456'],
    ['abc', ''],
    ['০১২', ''],
  ])('%s → %s', (typed, kept) => expect(cleanCode(typed)).toBe(kept))
})

describe('useAuthStatus', () => {
  it('reads the status again after the page was hidden for more than 60 s', async () => {
    const counts = serve({ status: { authenticated: true } })
    renderHookWithApp(() => useAuthStatus())
    await waitFor(() => expect(counts.status).toBe(1))
    let now = 1_000_000
    vi.spyOn(Date, 'now').mockImplementation(() => now)
    const visibility = (state: DocumentVisibilityState) => {
      Object.defineProperty(document, 'visibilityState', { value: state, configurable: true })
      document.dispatchEvent(new Event('visibilitychange'))
    }
    visibility('hidden')
    now += 59_000
    visibility('visible')
    await new Promise((r) => setTimeout(r, 50))
    expect(counts.status).toBe(1)
    visibility('hidden')
    now += 61_000
    visibility('visible')
    await waitFor(() => expect(counts.status).toBe(2))
    vi.restoreAllMocks()
  })
})

describe('useDisconnect', () => {
  it('changes nothing when the backend refuses the sign-out, and says so', async () => {
    const shell = installFakeShell({ get_backend_url: () => BACKEND, get_backend_token: () => 't', clear_webview_storage: () => null })
    server.use(http.post(`${BACKEND}/api/orvik/disconnect`, () => HttpResponse.json({ detail: 'cloud unreachable' }, { status: 502 })))
    const client = testQueryClient()
    client.setQueryData(['orvik-profile'], { email: 'ada@example.com' })
    client.setQueryData(['auth', 'status'], { authenticated: true })
    const { result } = renderHookWithApp(() => useDisconnect(), { client })
    await act(async () => {
      await result.current.mutateAsync().catch(() => {})
    })
    expect(shell.shell.invoke).not.toHaveBeenCalledWith('clear_webview_storage', undefined)
    expect(shell.shell.emit).not.toHaveBeenCalledWith('wyk:auth-status-changed', undefined)
    expect(client.getQueryData(['orvik-profile'])).toEqual({ email: 'ada@example.com' })
    expect(client.getQueryData(['auth', 'status'])).toEqual({ authenticated: true })
    expect(await screen.findByText(/Sign-out did not go through, nothing changed: cloud unreachable/)).toBeInTheDocument()
  })
})

describe('signing out', () => {
  const CHATS = ['workspace', 'personal', 'conversations']

  function Account() {
    const chats = useQuery({ queryKey: CHATS, queryFn: () => apiJson<{ title: string }[]>('/conversations') })
    const disconnect = useDisconnect()
    return (
      <>
        {chats.data?.map((c) => <p key={c.title}>{c.title}</p>)}
        <button type="button" onClick={() => disconnect.mutate()}>
          Sign out
        </button>
      </>
    )
  }

  it('leaves none of the account’s data in the page’s cache', async () => {
    installFakeShell({ get_backend_url: () => BACKEND, get_backend_token: () => 't', clear_webview_storage: () => null })
    resetBackendClientForTests()
    const b: Backend = { status: { authenticated: true } }
    serve(b)
    server.use(
      http.get(`${BACKEND}/conversations`, () => HttpResponse.json([{ title: 'Ada’s salary review' }])),
      http.post(`${BACKEND}/api/orvik/disconnect`, () => {
        b.status = { authenticated: false }
        return HttpResponse.json({ success: true })
      }),
    )
    const { client } = renderWithApp(
      <AuthGate>
        <Account />
      </AuthGate>,
    )
    await userEvent.click(await screen.findByRole('button', { name: 'Sign out' }))
    expect(await screen.findByRole('button', { name: 'Sign in with Orvik' })).toBeInTheDocument()
    await waitFor(() => expect(client.getQueryData(CHATS)).toBeUndefined())
  })
})
