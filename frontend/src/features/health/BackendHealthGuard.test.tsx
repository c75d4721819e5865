import { act, fireEvent, screen } from '@testing-library/react'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { resetBackendClientForTests, initBackendConnection } from '@/lib/api'
import type { ProbeResult } from './probe'
import { BackendHealthGuard } from './BackendHealthGuard'

vi.mock('./probe', async (importOriginal) => {
  const original = await importOriginal<typeof import('./probe')>()
  return { ...original, probeHealth: vi.fn() }
})
const { probeHealth } = await import('./probe')
const probe = vi.mocked(probeHealth)

const OK: ProbeResult = { ok: true, ms: 1, at: 1 }
const REFUSED: ProbeResult = { ok: false, kind: 'network', detail: 'Failed to fetch', ms: 1, at: 1 }

/** Probes answer from a queue; when it is empty, `fallback` answers. */
function script(queue: ProbeResult[], fallback: () => ProbeResult) {
  probe.mockImplementation(async () => queue.shift() ?? fallback())
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms)
  })
}

const cycle = () => advance(15_000 + 1_500)

function renderGuard() {
  return renderWithApp(
    <BackendHealthGuard>
      <div>content</div>
    </BackendHealthGuard>,
    { locale: 'keys' },
  )
}

beforeEach(() => {
  vi.useFakeTimers()
  resetBackendClientForTests()
  probe.mockReset()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('start wait', () => {
  it('shows the splash until the backend answers', async () => {
    script([REFUSED, REFUSED], () => OK)
    renderGuard()
    await advance(0)
    expect(screen.getByTestId('splash')).toBeInTheDocument()
    await advance(1000)
    expect(screen.getByText('content')).toBeInTheDocument()
    expect(probe).toHaveBeenCalledTimes(3)
    expect(probe.mock.calls[0]).toEqual(['http://127.0.0.1:18741/health', 2000])
  })

  it('after 120 failed attempts shows the failure screen with the start-up error; Retry waits again', async () => {
    const { shell } = installFakeShell({
      get_backend_url: () => 'http://127.0.0.1:18741',
      get_backend_token: () => 'f'.repeat(64),
      read_backend_startup_error: () => 'port 18741 busy',
    })
    await initBackendConnection()
    let healthy = false
    script([], () => (healthy ? OK : { ok: false, kind: 'http', detail: 'HTTP 503', status: 503, ms: 1, at: 1 }))
    renderGuard()
    await advance(119 * 500)
    expect(screen.getByTestId('splash')).toBeInTheDocument()
    await advance(500)
    expect(screen.getByTestId('start-failure')).toHaveTextContent('The service failed to start. Please restart the application.')
    expect(screen.getByText('port 18741 busy')).toBeInTheDocument()
    expect(probe).toHaveBeenCalledTimes(120)
    expect(shell.invoke).toHaveBeenCalledWith('read_backend_startup_error', undefined)
    healthy = true
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }))
    await advance(0)
    expect(screen.getByText('content')).toBeInTheDocument()
  })

  it('"backend-spawn-failed" shows the failure screen at once; a later answer still opens the window', async () => {
    const { fire } = installFakeShell({ get_backend_url: () => 'http://127.0.0.1:18741', get_backend_token: () => 'a'.repeat(64) })
    await initBackendConnection()
    let healthy = false
    script([], () => (healthy ? OK : REFUSED))
    renderGuard()
    await advance(600)
    act(() => fire('backend-spawn-failed'))
    expect(screen.getByTestId('start-failure')).toBeInTheDocument()
    healthy = true
    await advance(600)
    expect(screen.getByText('content')).toBeInTheDocument()
  })

  it('a failed token read in the shell is a start failure, not a tokenless session', async () => {
    installFakeShell({ get_backend_url: () => 'http://127.0.0.1:18741', get_backend_token: () => Promise.reject('keyring locked') })
    await initBackendConnection()
    script([], () => OK)
    renderGuard()
    await advance(0)
    expect(screen.getByTestId('start-failure')).toHaveTextContent('Could not read the backend token: keyring locked')
    expect(probe).not.toHaveBeenCalled()
  })

  it('speaks the language the window showed last', async () => {
    localStorage.setItem('wyk.locale', 'fr')
    try {
      installFakeShell({ get_backend_url: () => 'http://127.0.0.1:18741', get_backend_token: () => Promise.reject('keyring locked') })
      await initBackendConnection()
      script([], () => OK)
      renderGuard()
      await advance(0)
      expect(screen.getByTestId('start-failure')).toHaveTextContent("Le service n'a pas pu démarrer.")
      expect(screen.getByTestId('start-failure')).toHaveTextContent('Impossible de lire le jeton du backend : keyring locked')
    } finally {
      localStorage.removeItem('wyk.locale')
    }
  })
})

describe('watch cycles', () => {
  it('badge after 2 failed cycles, overlay after 4, quiet after a good one; history in the shell', async () => {
    const { shell } = installFakeShell({
      get_backend_url: () => 'http://127.0.0.1:18741',
      get_backend_token: () => 'a'.repeat(64),
      append_probe_history: () => null,
    })
    await initBackendConnection()
    let up = true
    script([], () => (up ? OK : REFUSED))
    renderGuard()
    await advance(0)
    up = false
    await cycle()
    expect(screen.queryByTestId('reconnecting-badge')).toBeNull()
    await cycle()
    expect(screen.getByTestId('reconnecting-badge')).toHaveTextContent('Reconnecting — cannot reach 127.0.0.1 (2×)')
    await cycle()
    await cycle()
    expect(screen.getByTestId('outage-overlay')).toHaveTextContent('cannot reach 127.0.0.1 (4×)')
    expect(screen.getByRole('button', { name: 'Export diagnostics' })).toBeInTheDocument()
    expect(screen.queryByTestId('reconnecting-badge')).toBeNull()
    expect(screen.getByText('content')).toBeInTheDocument()
    const lines = vi.mocked(shell.invoke).mock.calls.filter((c) => c[0] === 'append_probe_history')
    expect(lines).toHaveLength(4)
    expect(JSON.parse((lines[0][1] as { line: string }).line)).toMatchObject({ ok: false, kind: 'network' })
    up = true
    await advance(15_000)
    expect(screen.queryByTestId('outage-overlay')).toBeNull()
    expect(screen.queryByTestId('reconnecting-badge')).toBeNull()
  })

  it('a cycle whose second probe succeeds is good and writes no history', async () => {
    const { shell } = installFakeShell({
      get_backend_url: () => 'http://127.0.0.1:18741',
      get_backend_token: () => 'a'.repeat(64),
      append_probe_history: () => null,
    })
    await initBackendConnection()
    script([OK, REFUSED, OK, REFUSED, OK], () => OK)
    renderGuard()
    await advance(0)
    await cycle()
    await cycle()
    expect(screen.queryByTestId('reconnecting-badge')).toBeNull()
    expect(vi.mocked(shell.invoke).mock.calls.some((c) => c[0] === 'append_probe_history')).toBe(false)
  })

  it('a hidden window probes nothing; shown again, it probes at once and every cycle', async () => {
    let shown: DocumentVisibilityState = 'visible'
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => shown)
    const setShown = (v: DocumentVisibilityState) =>
      act(() => {
        shown = v
        document.dispatchEvent(new Event('visibilitychange'))
      })
    try {
      script([], () => OK)
      renderGuard()
      await advance(0)
      expect(probe).toHaveBeenCalledTimes(1)
      setShown('hidden')
      await advance(60_000)
      expect(probe).toHaveBeenCalledTimes(1)
      setShown('visible')
      await advance(0)
      expect(probe).toHaveBeenCalledTimes(2)
      await advance(15_000)
      expect(probe).toHaveBeenCalledTimes(3)
    } finally {
      visibility.mockRestore()
    }
  })

  it('after "backend-restarted" with 2 the text names the restarts; cycles never overlap', async () => {
    const { fire } = installFakeShell({
      get_backend_url: () => 'http://127.0.0.1:18741',
      get_backend_token: () => 'a'.repeat(64),
      append_probe_history: () => null,
    })
    await initBackendConnection()
    let up = true
    let running = 0
    let maxRunning = 0
    probe.mockImplementation(async () => {
      running++
      maxRunning = Math.max(maxRunning, running)
      await new Promise((r) => setTimeout(r, 100))
      running--
      return up ? OK : REFUSED
    })
    renderGuard()
    await advance(100)
    up = false
    act(() => fire('backend-restarted', 2))
    act(() => fire('backend-restarted', 2))
    await advance(1_800)
    // both events asked for a cycle at once: they share one
    expect(probe).toHaveBeenCalledTimes(3)
    await cycle()
    await advance(500)
    expect(screen.getByTestId('reconnecting-badge')).toHaveTextContent('backend restarted 2×')
    expect(maxRunning).toBe(1)
  })

  it('while a chat reply streams the overlay is held back and the badge shows', async () => {
    let up = true
    script([], () => (up ? OK : REFUSED))
    renderGuard()
    await advance(0)
    up = false
    for (let i = 0; i < 5; i++) {
      act(() => {
        window.dispatchEvent(new Event('wyk:chat-stream-beat'))
      })
      await cycle()
    }
    expect(screen.queryByTestId('outage-overlay')).toBeNull()
    expect(screen.getByTestId('reconnecting-badge')).toBeInTheDocument()
    await advance(30_000)
    expect(screen.getByTestId('outage-overlay')).toBeInTheDocument()
    // a plain browser: no export button
    expect(screen.queryByRole('button', { name: 'Export diagnostics' })).toBeNull()
  })
})

describe('diagnostics export', () => {
  it('walks through its labels and reveals the file', async () => {
    let fail = true
    const { shell } = installFakeShell({
      get_backend_url: () => 'http://127.0.0.1:18741',
      get_backend_token: () => 'a'.repeat(64),
      append_probe_history: () => null,
      export_diagnostics: () => (fail ? Promise.reject('disk full') : '/home/u/Desktop/wyk-diagnostics.zip'),
      reveal_path_in_finder: () => Promise.reject('no file manager'),
    })
    await initBackendConnection()
    let up = true
    script([], () => (up ? OK : REFUSED))
    renderGuard()
    await advance(0)
    up = false
    for (let i = 0; i < 4; i++) await cycle()
    fireEvent.click(screen.getByRole('button', { name: 'Export diagnostics' }))
    await advance(0)
    expect(screen.getByRole('button', { name: 'Export failed — retry' })).toBeEnabled()
    fail = false
    fireEvent.click(screen.getByRole('button', { name: 'Export failed — retry' }))
    await advance(0)
    expect(screen.getByRole('button', { name: 'Exported ✓' })).toBeInTheDocument()
    expect(screen.getByText('Saved to /home/u/Desktop/wyk-diagnostics.zip')).toBeInTheDocument()
    expect(shell.invoke).toHaveBeenCalledWith('reveal_path_in_finder', { path: '/home/u/Desktop/wyk-diagnostics.zip' })
  })
})
