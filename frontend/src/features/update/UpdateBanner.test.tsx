import { act, render, screen } from '@testing-library/react'
import { I18nProvider, type Locale } from '@/i18n/i18n'
import { resetDesktopBridgeForTests } from '@/lib/desktop'
import { installFakeShell } from '@/test/fakeShell'
import { UpdateBanner } from './UpdateBanner'
import { bannerReducer, type BannerEvent, type BannerState } from './updateState'

describe('bannerReducer', () => {
  const idle: BannerState = { status: 'idle' }
  const restarting: BannerState = { status: 'restarting' }
  const failed: BannerState = { status: 'error', message: 'x' }
  const ready: BannerState = { status: 'ready', version: '1.0.0' }
  it.each<[BannerState, BannerEvent, BannerState]>([
    [idle, { type: 'available', version: '1.0.0' }, { status: 'available', version: '1.0.0' }],
    [{ status: 'available', version: '1.0.0' }, { type: 'download' }, { status: 'downloading', percent: 0 }],
    [{ status: 'downloading', percent: 10 }, { type: 'progress', percent: 55 }, { status: 'downloading', percent: 55 }],
    [{ status: 'downloading', percent: 100 }, { type: 'downloaded', version: '1.0.0' }, ready],
    [failed, { type: 'not-available' }, idle],
    [ready, { type: 'not-available' }, ready],
    [restarting, { type: 'error', message: 'late' }, restarting],
    [restarting, { type: 'restart-failed', message: 'timed out' }, { status: 'error', message: 'timed out' }],
  ])('%o + %o', (state, event, want) => expect(bannerReducer(state, event)).toEqual(want))
})

/** A shell whose updater answers are set by the test; only `plugins` naming "updater" offers them. */
function shellWith(
  check: () => unknown,
  install: () => unknown = () => new Promise(() => {}),
  plugins: readonly string[] = ['updater'],
) {
  return installFakeShell(
    {
      'plugin:updater|check': check,
      'plugin:updater|download_and_install': async () => null,
      get_app_version: () => '0.6.34',
      restart_app: install,
    },
    'main',
    plugins,
  )
}

/** The banner in the interface language (English unless asked). */
const show = (locale: Locale = 'en') =>
  render(
    <I18nProvider locale={locale}>
      <UpdateBanner />
    </I18nProvider>,
  )

const available = () => ({ version: '0.6.35', body: null })
const failing = () => {
  throw 'manifest unreachable'
}

let now = 0
beforeEach(() => {
  resetDesktopBridgeForTests()
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval'] })
  now = 1_000_000
  vi.spyOn(Date, 'now').mockImplementation(() => now)
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms))
const focus = async (afterMs: number) => {
  now += afterMs
  await act(async () => window.dispatchEvent(new Event('focus')))
  await tick()
}
const checks = (shell: ReturnType<typeof installFakeShell>) =>
  vi.mocked(shell.shell.invoke).mock.calls.filter((c) => c[0] === 'plugin:updater|check').length

describe('UpdateBanner', () => {
  it('renders nothing outside the shell', () => {
    const { container } = show()
    expect(container).toBeEmptyDOMElement()
  })

  it('in a shell without the updater renders nothing and never checks', async () => {
    const shell = shellWith(failing, undefined, ['deep-link', 'shell'])
    const { container } = show()
    await tick()
    await focus(6 * 60_000)
    await tick(60 * 60_000)
    expect(container).toBeEmptyDOMElement()
    expect(shell.shell.invoke).not.toHaveBeenCalled()
  })

  it('checks on focus only when the last check is over 5 minutes old', async () => {
    const shell = shellWith(() => null)
    show()
    await tick()
    expect(checks(shell)).toBe(1)
    await focus(4 * 60_000)
    expect(checks(shell)).toBe(1)
    await focus(2 * 60_000)
    expect(checks(shell)).toBe(2)
  })

  it('after two failures only the 30-minute check runs; a quiet check then clears the error', async () => {
    let answer: () => unknown = failing
    const shell = shellWith(() => answer())
    show()
    await tick()
    expect(screen.getByText('Update failed: manifest unreachable')).toBeInTheDocument()
    await focus(6 * 60_000)
    expect(checks(shell)).toBe(2)
    await focus(6 * 60_000)
    expect(checks(shell)).toBe(2)
    answer = () => null
    now += 18 * 60_000
    await tick(30 * 60_000)
    expect(checks(shell)).toBe(3)
    expect(screen.queryByRole('status', { name: 'Application update' })).toBeNull()
  })

  it('"Later" hides the strip, errors included, until the next offer', async () => {
    let answer: () => unknown = available
    shellWith(() => answer())
    show()
    await tick()
    await act(async () => screen.getByRole('button', { name: 'Later' }).click())
    expect(screen.queryByRole('status', { name: 'Application update' })).toBeNull()
    answer = failing
    await act(async () => screen.queryByRole('button', { name: 'Retry' })?.click())
    await focus(6 * 60_000)
    expect(screen.queryByRole('status', { name: 'Application update' })).toBeNull()
    answer = available
    await tick(30 * 60_000)
    expect(screen.getByText('Orvik 0.6.35 is available.')).toBeInTheDocument()
  })

  it('keeps the overlay through an error notice, then reports the 15 s time-out', async () => {
    let answer: () => unknown = available
    shellWith(() => answer())
    show()
    await tick()
    await act(async () => screen.getByRole('button', { name: 'Download' }).click())
    await tick()
    await act(async () => screen.getByRole('button', { name: 'Restart & Update' }).click())
    expect(screen.getByText('Restarting...')).toBeInTheDocument()
    await tick(600)
    answer = failing
    await focus(6 * 60_000)
    await tick(14_000)
    expect(screen.getByText('Restarting...')).toBeInTheDocument()
    await tick(1_000)
    expect(screen.getByText('Update failed: Restart timed out — please quit and reopen the app')).toBeInTheDocument()
  })

  it('speaks French', async () => {
    shellWith(available)
    show('fr')
    await tick()
    expect(screen.getByRole('status', { name: "Mise à jour de l'application" })).toHaveTextContent('Orvik 0.6.35 est disponible.')
    await act(async () => screen.getByRole('button', { name: 'Télécharger' }).click())
    await tick()
    expect(screen.getByText('Orvik 0.6.35 est prêt à être installé.')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Redémarrer et mettre à jour' })).toBeInTheDocument()
  })

  it.each([
    ['with a message', () => Promise.reject('no permission'), 'Update failed: no permission'],
    ['without a message', () => Promise.reject(''), 'Update failed: Relaunch failed'],
  ])('a failing installation %s', async (_name, install, text) => {
    shellWith(available, install)
    show()
    await tick()
    await act(async () => screen.getByRole('button', { name: 'Download' }).click())
    await tick()
    await act(async () => screen.getByRole('button', { name: 'Restart & Update' }).click())
    await tick(600)
    expect(screen.getByText(text)).toBeInTheDocument()
    await tick(20_000)
    expect(screen.getByText(text)).toBeInTheDocument()
  })
})
