import { screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { resetBackendClientForTests } from '@/lib/api'
import { installFakeShell } from '@/test/fakeShell'
import { renderHookWithApp, renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { OnboardingFlow, useOnboarding } from './onboarding'
import { profileNames } from './DiscoveryStep'
import { securityBody, securityStart } from './steps'

beforeEach(() => resetBackendClientForTests())

/** Settings served from memory; PATCH bodies, discovery and memory writes are recorded. */
function backend(initial: Record<string, unknown> | 'fail', opts: { failPatch?: boolean; failProfile?: 'read' | 'write' } = {}) {
  let settings = initial === 'fail' ? {} : { ...initial }
  const log = { patches: [] as Record<string, unknown>[], discovered: 0, memory: [] as string[], profile: [] as unknown[], kept: [] as unknown[] }
  let profile: Record<string, unknown> = { first_name: null, last_name: null, email: 'ada@example.com' }
  server.use(
    http.get(`${BACKEND}/settings`, () => (initial === 'fail' ? HttpResponse.json({ detail: 'down' }, { status: 500 }) : HttpResponse.json(settings))),
    http.patch(`${BACKEND}/settings`, async ({ request }) => {
      const body = (await request.json()) as Record<string, unknown>
      log.patches.push(body)
      if (opts.failPatch) return HttpResponse.json({ detail: 'no' }, { status: 500 })
      settings = { ...settings, ...body }
      return HttpResponse.json(settings)
    }),
    http.post(`${BACKEND}/discover-user`, async ({ request }) => {
      expect(await request.json()).toEqual({ consent: true })
      log.discovered++
      return HttpResponse.json({ name: 'Ada', dev: { tools: ['node'] }, computer: { processor: 'EPYC, 8 threads', disk: '10.0 GB free' } })
    }),
    http.post(`${BACKEND}/api/orvik/worker-memory/computer/scan`, async ({ request }) => {
      log.kept.push(((await request.json()) as { keep: string[] }).keep)
      return HttpResponse.json({ scanned: true, entries: [] })
    }),
    http.get(`${BACKEND}/dependencies/node`, () => HttpResponse.json({ status: 'not_found', package: 'nodejs' })),
    http.post(`${BACKEND}/api/tts/speak`, () => HttpResponse.json({ success: false })),
    http.get(`${BACKEND}/api/orvik/profile`, () =>
      opts.failProfile === 'read' ? HttpResponse.json({ detail: 'down' }, { status: 502 }) : HttpResponse.json(profile),
    ),
    http.patch(`${BACKEND}/api/orvik/profile`, async ({ request }) => {
      const body = (await request.json()) as Record<string, unknown>
      log.profile.push(body)
      if (opts.failProfile === 'write') return HttpResponse.json({ detail: 'down' }, { status: 502 })
      profile = { ...profile, ...body }
      return HttpResponse.json(profile)
    }),
    http.put(`${BACKEND}/memory/my_human`, async ({ request }) => {
      log.memory.push(((await request.json()) as { content: string }).content)
      return HttpResponse.json({ success: true })
    }),
  )
  return log
}

describe('useOnboarding', () => {
  it.each([
    ['absent', {}, true],
    ['false', { onboarding_complete: false }, true],
    ['true', { onboarding_complete: true }, false],
  ])('onboarding_complete %s', async (_, settings, shown) => {
    backend(settings)
    const { result } = renderHookWithApp(() => useOnboarding())
    expect(result.current.needsOnboarding).toBe(false)
    await waitFor(() => expect(result.current.isLoading).toBe(false))
    expect(result.current.needsOnboarding).toBe(shown)
    expect(result.current.readFailed).toBe(false)
  })

  it('a failed settings read is an error to retry, never a fresh start', async () => {
    backend('fail')
    renderWithApp(<Flow />)
    expect(await screen.findByTestId('onboarding-read-failed')).toBeInTheDocument()
    expect(screen.queryByText('Welcome to WYK')).not.toBeInTheDocument()
    backend({ onboarding_complete: true })
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }))
    await waitFor(() => expect(screen.getByTestId('app')).toBeInTheDocument())
  })
})

function Flow() {
  const { needsOnboarding, completeOnboarding } = useOnboarding()
  return needsOnboarding ? <OnboardingFlow onComplete={completeOnboarding} /> : <div data-testid="app" />
}

describe('OnboardingFlow', () => {
  it('skipping every step writes only the completion fields, and discovery is never asked', async () => {
    const log = backend({ workspace_dir: '/home/ada/ws', filesystem_mode: 'full' })
    renderWithApp(<Flow />)
    await userEvent.click(await screen.findByRole('button', { name: 'Begin' }))
    // declining the look around leads to the review, whose Skip goes on
    for (const dots of [1, 1, 2, 3]) {
      await waitFor(() => expect(screen.getByTestId('step-indicator').querySelectorAll('[data-done="true"]')).toHaveLength(dots))
      expect(screen.getByTestId('step-indicator').children).toHaveLength(3)
      await userEvent.click(screen.getByRole('button', { name: 'Skip' }))
    }
    expect(await screen.findByText("I'm ready.")).toBeInTheDocument()
    await waitFor(() => expect(screen.getByTestId('app')).toBeInTheDocument())
    expect(log.patches).toEqual([{ onboarding_complete: true, camera_mode: 'on_demand', audio_mode: 'on_demand' }])
    expect(log.discovered).toBe(0)
    expect(log.memory).toEqual([])
  })

  it('offers the interface language from the first screen', async () => {
    const log = backend({ language: 'system' })
    renderWithApp(<Flow />)
    const french = await screen.findByRole('button', { name: 'French' })
    expect(screen.getByRole('button', { name: 'System (auto-detect)' })).toHaveAttribute('aria-pressed', 'true')
    await userEvent.click(french)
    await waitFor(() => expect(log.patches).toEqual([{ language: 'fr' }]))
    await waitFor(() => expect(screen.getByRole('button', { name: 'French' })).toHaveAttribute('aria-pressed', 'true'))
  })

  it.each([
    ['en', 'Begin', 'Look around', 'I see your name is Ada. I found 1 developer tools.'],
    ['fr', 'Commencer', 'Regarde', "Je vois que tu t'appelles Ada"],
  ] as const)('the narration is spoken in the interface language (%s)', async (locale, begin, agree, spokenStart) => {
    backend({})
    const spoken: { text: string; language?: string }[] = []
    server.use(
      http.post(`${BACKEND}/api/tts/speak`, async ({ request }) => {
        spoken.push((await request.json()) as { text: string; language?: string })
        return HttpResponse.json({ success: false })
      }),
    )
    renderWithApp(<Flow />, { locale })
    await userEvent.click(await screen.findByRole('button', { name: begin }))
    await userEvent.click(await screen.findByRole('button', { name: agree }))
    await waitFor(() => expect(spoken).toHaveLength(1))
    expect(spoken[0].language).toBe(locale)
    expect(spoken[0].text.startsWith(spokenStart)).toBe(true)
  })

  it('a failed completion write stays on screen with Retry', async () => {
    const log = backend({}, { failPatch: true })
    renderWithApp(<Flow />)
    await userEvent.click(await screen.findByRole('button', { name: 'Begin' }))
    for (let i = 0; i < 4; i++) await userEvent.click(await screen.findByRole('button', { name: 'Skip' }))
    const retry = await screen.findByRole('button', { name: 'Retry' })
    expect(screen.queryByTestId('app')).not.toBeInTheDocument()
    backend({})
    await userEvent.click(retry)
    await waitFor(() => expect(screen.getByTestId('app')).toBeInTheDocument())
    expect(log.patches).toHaveLength(1)
  })

  it('discovery after consent: review, a removed line, the profile saved', async () => {
    const log = backend({})
    renderWithApp(<Flow />)
    await userEvent.click(await screen.findByRole('button', { name: 'Begin' }))
    await userEvent.click(await screen.findByRole('button', { name: 'Look around' }))
    await waitFor(() => expect(log.discovered).toBe(1))
    const name = await screen.findByPlaceholderText('Your name')
    expect(name).toHaveValue('Ada')
    expect(screen.getByRole('button', { name: 'Coding' })).toHaveAttribute('aria-pressed', 'true')
    expect(screen.getByText(/install the Debian package "nodejs"/)).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'Remove Dev tools' }))
    await userEvent.click(screen.getByRole('button', { name: 'Remove Disk' }))
    await userEvent.click(screen.getByRole('button', { name: 'Looks good' }))
    await waitFor(() => expect(log.memory).toHaveLength(1))
    expect(log.memory[0]).toContain('- **First name** : Ada')
    expect(log.memory[0]).toContain('- **Dev tools** : (to discover)')
    // of the computer's facts, only those still in the review may be gathered
    await waitFor(() => expect(log.kept).toEqual([['processor']]))
    // the account had no name: the one typed here is the one the app greets with
    expect(log.profile).toEqual([{ first_name: 'Ada' }])
    expect(await screen.findByText('Choose your workspace')).toBeInTheDocument()
    expect(log.patches).toEqual([])
  })

  it('declining the look around still leads to the review, and what is typed there is saved', async () => {
    const log = backend({})
    renderWithApp(<Flow />)
    await userEvent.click(await screen.findByRole('button', { name: 'Begin' }))
    await userEvent.click(await screen.findByRole('button', { name: 'Skip' }))
    expect(await screen.findByText('Tell me about yourself')).toBeInTheDocument()
    await userEvent.type(screen.getByPlaceholderText('Your name'), 'Ada Lovelace')
    await userEvent.click(screen.getByRole('button', { name: 'Writing' }))
    await userEvent.type(screen.getByPlaceholderText('Preferences, workflows, fun facts...'), 'likes tea')
    await userEvent.click(screen.getByRole('button', { name: 'Looks good' }))
    expect(await screen.findByText('Choose your workspace')).toBeInTheDocument()
    expect(log.memory).toHaveLength(1)
    expect(log.memory[0]).toContain('- **First name** : Ada Lovelace')
    expect(log.memory[0]).toContain('- **Main uses** : Writing')
    expect(log.memory[0]).toContain('\n\nlikes tea\n')
    expect(log.profile).toEqual([{ first_name: 'Ada', last_name: 'Lovelace' }])
    expect(log.discovered).toBe(0)
    expect(log.kept).toEqual([])
  })

  it.each([
    ['cannot be read: nothing is sent to it', 'read', []],
    ['refuses the update', 'write', [{ first_name: 'Ada' }]],
  ] as const)('an account that %s: the text is saved, a warning, and the user goes on', async (_, failProfile, sent) => {
    const log = backend({}, { failProfile })
    renderWithApp(<Flow />)
    await userEvent.click(await screen.findByRole('button', { name: 'Begin' }))
    await userEvent.click(await screen.findByRole('button', { name: 'Look around' }))
    await userEvent.click(await screen.findByRole('button', { name: 'Looks good' }))
    expect(await screen.findByText('Choose your workspace')).toBeInTheDocument()
    expect(screen.getByText('Your profile is saved, but your name could not be set on your account.')).toBeInTheDocument()
    expect(log.memory).toHaveLength(1)
    expect(log.profile).toEqual(sent)
  })
})

describe('folder dialogs', () => {
  it('a dialog that cannot open says so on the workspace and security steps, and changes nothing', async () => {
    installFakeShell({
      get_backend_url: () => BACKEND,
      get_backend_token: () => 't',
      'plugin:dialog|open': () => {
        throw new Error('no portal')
      },
    })
    backend({ workspace_dir: '/home/ada/ws' })
    renderWithApp(<Flow />)
    await userEvent.click(await screen.findByRole('button', { name: 'Begin' }))
    await userEvent.click(await screen.findByRole('button', { name: 'Skip' }))
    await screen.findByText('Tell me about yourself')
    await userEvent.click(screen.getByRole('button', { name: 'Skip' }))
    await userEvent.click(await screen.findByRole('button', { name: 'Choose Folder' }))
    expect(await screen.findByText('The folder dialog could not be opened.')).toBeInTheDocument()
    expect(screen.getByTestId('workspace-path')).toHaveTextContent('/home/ada/ws')
    await userEvent.click(screen.getByRole('button', { name: 'Skip' }))
    await userEvent.click(await screen.findByRole('button', { name: 'Add a folder' }))
    await waitFor(() => expect(screen.getAllByText('The folder dialog could not be opened.')).toHaveLength(2))
  })
})

describe('account names from the typed name', () => {
  it.each([
    ['Ada Tester', { first_name: null, last_name: null }, { first_name: 'Ada', last_name: 'Tester' }],
    ['  Ada  ', { first_name: null, last_name: null }, { first_name: 'Ada' }],
    // an existing last name is never sent back or replaced
    ['Ada Byron King', { first_name: '', last_name: 'Lovelace' }, { first_name: 'Ada' }],
    ['Ada', { first_name: 'Augusta', last_name: null }, null],
    ['   ', { first_name: null, last_name: null }, null],
  ] as const)('%j with %j', (typed, profile, names) => expect(profileNames(typed, profile as never)).toEqual(names))
})

describe('security step', () => {
  it.each([
    ['fresh settings: commands ask', {}, { mode: 'restricted', folders: [], autoExecute: false }],
    ['current settings', { filesystem_mode: 'full', extra_allowed_directories: '/a,,/b', terminal_require_approval: true }, { mode: 'full', folders: ['/a', '/b'], autoExecute: false }],
    ['list of an older backend', { extra_allowed_directories: ['/a', '/b'], terminal_require_approval: false }, { mode: 'restricted', folders: ['/a', '/b'], autoExecute: true }],
  ])('starts from %s', (_, settings, start) => {
    expect(securityStart(settings)).toEqual(start)
  })

  it.each([
    ['untouched', 'restricted', [], true, { filesystem_mode: 'restricted', extra_allowed_directories: '', terminal_require_approval: false }],
    ['full keeps folders', 'full', ['/a', '/b'], true, { filesystem_mode: 'full', extra_allowed_directories: '/a,/b', terminal_require_approval: false }],
    ['auto-execute off', 'restricted', ['/a'], false, { filesystem_mode: 'restricted', extra_allowed_directories: '/a', terminal_require_approval: true }],
  ] as const)('body: %s', (_, mode, folders, auto, body) => {
    expect(securityBody(mode, [...folders], auto)).toEqual(body)
  })
})
