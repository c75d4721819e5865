import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { vi } from 'vitest'
import { resetBackendClientForTests } from '@/lib/api'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import type { ReactNode } from 'react'
import AboutSettings from './AboutSettings'
import AccountSettings from './AccountSettings'
import { MicrophoneSettings } from './MicrophoneSettings'
import OrganisationSettings from './OrganisationSettings'
import SecuritySettings from './SecuritySettings'
import { ShortcutRecorder } from './ShortcutRecorder'

beforeEach(() => resetBackendClientForTests())

const renderPage = (ui: ReactNode) => renderWithApp(ui, { route: '/' })

/** Settings served from memory; every PATCH is recorded and merged. */
function settingsServer(initial: Record<string, unknown>, failPatch = false) {
  let settings = { ...initial }
  const patches: Record<string, unknown>[] = []
  server.use(
    http.get(`${BACKEND}/settings`, () => HttpResponse.json(settings)),
    http.patch(`${BACKEND}/settings`, async ({ request }) => {
      const body = (await request.json()) as Record<string, unknown>
      patches.push(body)
      if (failPatch) return HttpResponse.json({ detail: 'no' }, { status: 500 })
      settings = { ...settings, ...body }
      return HttpResponse.json(settings)
    }),
  )
  return patches
}

const keydown = (init: KeyboardEventInit) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })))

describe('ShortcutRecorder', () => {
  it('moves idle → recording → saving → idle and records what was pressed', async () => {
    let release!: () => void
    const set = vi.fn(() => new Promise<void>((r) => (release = r)))
    renderPage(<ShortcutRecorder testId="rec" defaultShortcut="CommandOrControl+Shift+Space" get={async () => ''} set={set} />)
    const state = () => screen.getByTestId('rec').dataset.state
    await waitFor(() => expect(screen.getByTestId('rec-value')).toHaveTextContent('Ctrl+Shift+Space'))
    expect(screen.queryByLabelText(/Reset .* to default/)).toBeNull()

    await userEvent.click(screen.getByTestId('rec-record'))
    expect(state()).toBe('recording')
    keydown({ key: 'Shift', shiftKey: true })
    expect(state()).toBe('recording')
    keydown({ key: 'k', shiftKey: false })
    expect(await screen.findByText('Invalid shortcut — include at least one modifier')).toBeInTheDocument()
    expect(state()).toBe('recording')
    keydown({ key: 'k', metaKey: true, altKey: true })
    expect(state()).toBe('saving')
    expect(set).toHaveBeenCalledWith('Super+Alt+K')
    expect(screen.getByTestId('rec-value')).toBeDisabled()
    await act(async () => release())
    expect(state()).toBe('idle')
    expect(screen.getByTestId('rec-value')).toHaveTextContent('Super+Alt+K')
    expect(await screen.findByText('Shortcut updated')).toBeInTheDocument()
    expect(screen.getByLabelText(/Reset .* to default/)).toBeInTheDocument()
  })

  it('Escape ends recording without saving; a refused set keeps the shown shortcut', async () => {
    const set = vi.fn(async () => {
      throw new Error('taken')
    })
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    renderPage(<ShortcutRecorder testId="rec" defaultShortcut="CmdOrCtrl+Shift+KeyJ" get={async () => 'CmdOrCtrl+Shift+KeyJ'} set={set} />)
    await waitFor(() => expect(screen.getByTestId('rec-value')).toHaveTextContent('Ctrl+Shift+J'))
    await userEvent.click(screen.getByTestId('rec-value'))
    keydown({ key: 'Escape', ctrlKey: true })
    expect(screen.getByTestId('rec').dataset.state).toBe('idle')
    expect(set).not.toHaveBeenCalled()

    await userEvent.click(screen.getByTestId('rec-record'))
    keydown({ key: 'p', ctrlKey: true })
    expect(await screen.findByText('Failed to set shortcut')).toBeInTheDocument()
    expect(screen.getByTestId('rec-value')).toHaveTextContent('Ctrl+Shift+J')
    expect(log).toHaveBeenCalledWith('[ShortcutRecorder] set failed:', expect.any(Error))
    log.mockRestore()
  })
})

describe('ShortcutRecorder against the default', () => {
  it('recording exactly the default hides the reset button', async () => {
    const set = vi.fn(async () => {})
    renderPage(<ShortcutRecorder testId="rec" defaultShortcut="CmdOrCtrl+Shift+KeyJ" get={async () => 'CommandOrControl+Alt+K'} set={set} />)
    await waitFor(() => expect(screen.getByTestId('rec-value')).toHaveTextContent('Ctrl+Alt+K'))
    expect(screen.getByLabelText(/Reset .* to default/)).toBeInTheDocument()
    await userEvent.click(screen.getByTestId('rec-record'))
    keydown({ key: 'j', ctrlKey: true, shiftKey: true })
    await waitFor(() => expect(screen.getByTestId('rec').dataset.state).toBe('idle'))
    expect(set).toHaveBeenCalledWith('CommandOrControl+Shift+J')
    expect(screen.queryByLabelText(/Reset .* to default/)).toBeNull()
  })

  it('a failed first read says so and offers the reset', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    renderPage(<ShortcutRecorder testId="rec" get={() => Promise.reject(new Error('no shell'))} set={async () => {}} />)
    expect(await screen.findByText('The current shortcut could not be read')).toBeInTheDocument()
    expect(screen.getByTestId('rec-value')).toHaveTextContent('—')
    expect(screen.getByLabelText(/Reset .* to default/)).toBeInTheDocument()
    log.mockRestore()
  })
})

describe('SecuritySettings', () => {
  const shellWithFolder = (folder: string | null | (() => string | null)) =>
    installFakeShell({
      get_backend_url: () => BACKEND,
      get_backend_token: () => 'tok',
      get_platform: () => 'linux',
      'plugin:dialog|open': () => (typeof folder === 'function' ? folder() : folder),
      get_app_version: () => '1.0.0',
    })
  /** The dialog picks /home/ada/new over the workspace /home/ada/ws; the backend answers `info` and `moved`.
   * Returns the move requests. */
  const workspaceMoveServer = (info: () => Response, moved: Record<string, unknown>) => {
    shellWithFolder('/home/ada/new')
    settingsServer({ workspace_dir: '/home/ada/ws' })
    const moves: unknown[] = []
    server.use(
      http.get(`${BACKEND}/workspace/info`, info),
      http.post(`${BACKEND}/workspace/move`, async ({ request }) => {
        moves.push(await request.json())
        return HttpResponse.json(moved)
      }),
    )
    return moves
  }

  it('asks before full access, says command approval goes off, then sends both fields', async () => {
    const patches = settingsServer({ terminal_require_approval: true })
    renderPage(<SecuritySettings />)
    const full = await screen.findByTestId('toggle-full-access')
    // the user learns here that searching inside documents comes with full access
    expect(screen.getByTestId('full-access-search')).toHaveTextContent(/^Searching inside your documents .* comes with full access/)
    await userEvent.click(full)
    expect(screen.getByTestId('full-access-confirm')).toHaveTextContent('Terminal commands will also run without asking for your approval.')
    expect(patches).toEqual([])
    await userEvent.click(screen.getByText('Cancel'))
    expect(screen.queryByTestId('full-access-confirm')).toBeNull()
    expect(patches).toEqual([])

    await userEvent.click(full)
    await userEvent.click(screen.getByText('Enable full access'))
    await waitFor(() => expect(patches).toEqual([{ filesystem_mode: 'full', terminal_require_approval: false }]))
    expect(await screen.findByText('Filesystem set to full access')).toBeInTheDocument()
    await waitFor(() => expect(screen.queryByTestId('allowed-folders')).toBeNull())
  })

  it('sends allowed folders as comma-joined text and refuses a path holding a comma', async () => {
    let chosen = '/home/ada/a,b'
    shellWithFolder(() => chosen)
    const patches = settingsServer({ extra_allowed_directories: '/x,, ,/y' })
    renderPage(<SecuritySettings />)
    await waitFor(() => expect(screen.getAllByTestId('allowed-folder')).toHaveLength(2))
    await userEvent.click(screen.getByTestId('add-allowed-folder'))
    expect(await screen.findByText(/holds a comma, which the list of allowed folders cannot keep/)).toBeInTheDocument()
    expect(patches).toEqual([])

    chosen = '/home/ada/b c'
    await userEvent.click(screen.getByTestId('add-allowed-folder'))
    await waitFor(() => expect(patches).toEqual([{ extra_allowed_directories: '/x,/y,/home/ada/b c' }]))
    await waitFor(() => expect(screen.getAllByTestId('allowed-folder')).toHaveLength(3))
    await userEvent.click(screen.getByLabelText('Remove /x'))
    await waitFor(() => expect(patches[1]).toEqual({ extra_allowed_directories: '/y,/home/ada/b c' }))
  })

  it.each([
    ['add-allowed-folder', 'adding a folder'],
    ['workspace-change', 'moving the workspace'],
  ])('a folder dialog that fails while %s says so and sends nothing', async (button) => {
    installFakeShell({
      get_backend_url: () => BACKEND,
      get_backend_token: () => 'tok',
      get_platform: () => 'linux',
      'plugin:dialog|open': () => {
        throw new Error('no portal')
      },
      get_app_version: () => '1.0.0',
    })
    const patches = settingsServer({ workspace_dir: '/home/ada/ws' })
    renderPage(<SecuritySettings />)
    await userEvent.click(await screen.findByTestId(button))
    expect(await screen.findByText('The folder dialog could not be opened.')).toBeInTheDocument()
    expect(patches).toEqual([])
  })

  it.each([
    ['a failed information request asks first', () => HttpResponse.json({ detail: 'down' }, { status: 500 }), 'could not be checked', 12],
    ['a workspace with files asks first', () => HttpResponse.json({ exists: true, item_count: 3 }), 'Your current workspace has files', 3],
  ])('%s', async (_name, info, prompt, copied) => {
    const moves = workspaceMoveServer(info, { success: true, copied_items: copied })
    renderPage(<SecuritySettings />)
    await userEvent.click(await screen.findByTestId('workspace-change'))
    expect(await screen.findByTestId('workspace-copy-prompt')).toHaveTextContent(prompt)
    expect(moves).toEqual([])
    await userEvent.click(screen.getByText('Copy content'))
    await waitFor(() => expect(moves).toEqual([{ new_path: '/home/ada/new', copy_content: true }]))
    expect(await screen.findByText(`Workspace moved successfully (${copied} items copied)`)).toBeInTheDocument()
  })

  it('"Start fresh" moves without copying and says the workspace moved, with no count', async () => {
    const moves = workspaceMoveServer(() => HttpResponse.json({ exists: true, item_count: 3 }), { success: true, copied_items: 0 })
    renderPage(<SecuritySettings />)
    await userEvent.click(await screen.findByTestId('workspace-change'))
    await userEvent.click(await screen.findByText('Start fresh'))
    await waitFor(() => expect(moves).toEqual([{ new_path: '/home/ada/new', copy_content: false }]))
    expect(await screen.findByText('Workspace moved successfully')).toBeInTheDocument()
    expect(screen.queryByText(/items copied/)).toBeNull()
  })

  it('an empty workspace moves at once without copying; the backend error is shown', async () => {
    const moves = workspaceMoveServer(() => HttpResponse.json({ exists: true, item_count: 0 }), { success: false, error: '"/home/ada/new" is not a folder' })
    renderPage(<SecuritySettings />)
    await userEvent.click(await screen.findByTestId('workspace-change'))
    expect(await screen.findByText('"/home/ada/new" is not a folder')).toBeInTheDocument()
    expect(moves).toEqual([{ new_path: '/home/ada/new', copy_content: false }])
    expect(screen.queryByTestId('workspace-copy-prompt')).toBeNull()
  })
})

describe('MicrophoneSettings', () => {
  function fakeDevices(initial: { deviceId: string; label: string }[]) {
    let list = initial
    const target = new EventTarget()
    const md = {
      enumerateDevices: vi.fn(async () => list.map((d) => ({ ...d, kind: 'audioinput', groupId: '' }))),
      addEventListener: target.addEventListener.bind(target),
      removeEventListener: target.removeEventListener.bind(target),
    }
    Object.defineProperty(navigator, 'mediaDevices', { value: md, configurable: true })
    return {
      plug(d: { deviceId: string; label: string }) {
        list = [...list, d]
        target.dispatchEvent(new Event('devicechange'))
      },
    }
  }

  it('an unknown permission reads "Not asked" and keeps the request button', async () => {
    fakeDevices([])
    Object.defineProperty(navigator, 'permissions', { value: undefined, configurable: true })
    settingsServer({})
    renderPage(<MicrophoneSettings />)
    expect(await screen.findByTestId('mic-permission')).toHaveTextContent('Not asked')
    expect(screen.getByText('Request microphone access')).toBeInTheDocument()
    expect(screen.queryByText('Granted')).toBeNull()
  })

  it('lists devices by label, adds a plugged-in one, stores the choice and the echo switch', async () => {
    const devices = fakeDevices([{ deviceId: 'd1', label: '' }])
    const patches = settingsServer({ mic_device_id: 'gone' })
    renderPage(<MicrophoneSettings />)
    expect(await screen.findByText('Microphone 1')).toBeInTheDocument()
    expect(screen.getByText('Device names are hidden until microphone access is granted.')).toBeInTheDocument()
    // A stored device that is not listed lights up nothing.
    expect(screen.getByText('System default')).toHaveAttribute('aria-pressed', 'false')
    act(() => devices.plug({ deviceId: 'd2', label: 'Test Mic' }))
    await userEvent.click(await screen.findByText('Test Mic'))
    await waitFor(() => expect(patches).toEqual([{ mic_device_id: 'd2', mic_device_label: 'Test Mic' }]))
    await waitFor(() => expect(screen.getByText('Test Mic')).toHaveAttribute('aria-pressed', 'true'))
    await userEvent.click(screen.getByText('Microphone 1'))
    await waitFor(() => expect(patches[1]).toEqual({ mic_device_id: 'd1', mic_device_label: '' }))
    const echo = screen.getByTestId('mic-echo')
    expect(echo).toHaveAttribute('data-state', 'checked')
    fireEvent.click(echo)
    await waitFor(() => expect(patches[2]).toEqual({ recap_aec_enabled: false }))
    await waitFor(() => expect(echo).toHaveAttribute('data-state', 'unchecked'))
  })

  it('speaks French in the French interface', async () => {
    fakeDevices([{ deviceId: 'd1', label: '' }])
    Object.defineProperty(navigator, 'permissions', { value: undefined, configurable: true })
    settingsServer({})
    renderWithApp(<MicrophoneSettings />, { route: '/', locale: 'fr' })
    expect(await screen.findByText('Micro 1')).toBeInTheDocument()
    expect(screen.getByTestId('mic-permission')).toHaveTextContent('Pas demandé')
    for (const text of ["Demander l'accès au micro", 'Par défaut du système', "Annulation d'écho"]) expect(screen.getByText(text)).toBeInTheDocument()
    expect(screen.getByRole('switch', { name: "Annulation d'écho" })).toBeInTheDocument()
    expect(screen.queryByText('System default')).toBeNull()
  })
})

describe('AboutSettings', () => {
  it('says updates are not configured for a build without the updater', async () => {
    installFakeShell({ get_app_version: () => '2.3.4' })
    renderPage(<AboutSettings />)
    expect(await screen.findByText('v2.3.4')).toBeInTheDocument()
    expect(screen.getByTestId('updates-not-configured')).toBeInTheDocument()
    expect(screen.getByTestId('check-updates')).toBeDisabled()
  })

  it('a user check that finds nothing says so once', async () => {
    installFakeShell({ get_app_version: () => '2.3.4', 'plugin:updater|check': () => null }, 'main', ['updater'])
    renderPage(<AboutSettings />)
    await screen.findByText('v2.3.4')
    await userEvent.click(screen.getByTestId('check-updates'))
    expect(await screen.findAllByText("You're up to date (v2.3.4)")).toHaveLength(1)
    expect(screen.getByTestId('check-updates')).toHaveTextContent('Check')
  })

  it('speaks French in the French interface', async () => {
    installFakeShell({ get_app_version: () => '2.3.4' })
    renderWithApp(<AboutSettings />, { route: '/', locale: 'fr' })
    expect(await screen.findByText('À propos')).toBeInTheDocument()
    expect(screen.getByTestId('updates-not-configured')).toHaveTextContent('Les mises à jour ne sont pas configurées pour cette version.')
    expect(screen.queryByText('Check for updates')).toBeNull()
  })
})

describe('AccountSettings', () => {
  it('signing in says the browser is opening, or offers the address when it could not open', async () => {
    let browserOpens = true
    const consent = `${BACKEND}/api/orvik/consent?state=s1`
    installFakeShell({
      get_backend_url: () => BACKEND,
      get_backend_token: () => 't',
      'plugin:shell|open': () => {
        if (!browserOpens) throw new Error('no browser')
      },
    })
    server.use(
      http.get(`${BACKEND}/api/orvik/status`, () => HttpResponse.json({ authenticated: false, configured: true })),
      http.get(`${BACKEND}/api/orvik/authorize`, () => HttpResponse.json({ url: consent })),
    )
    renderPage(<AccountSettings />)
    await userEvent.click(await screen.findByRole('button', { name: 'Sign in with Orvik' }))
    expect(await screen.findByTestId('sign-in-opening')).toBeInTheDocument()
    browserOpens = false
    await userEvent.click(screen.getByRole('button', { name: 'Sign in with Orvik' }))
    expect(await screen.findByTestId('sign-in-address')).toHaveTextContent(consent)
  })
})

describe('OrganisationSettings', () => {
  const org = (role: string, owner = 'usr_9') => ({
    id: 'org_1',
    name: 'Acme Team',
    picture_url: null,
    primary_owner_user_id: owner,
    role,
    theme: { primary: '#009996' },
  })
  function orgServer(organisation: ReturnType<typeof org>) {
    const colours: unknown[] = []
    server.use(
      http.get(`${BACKEND}/api/orvik/status`, () => HttpResponse.json({ authenticated: true, user_id: 'usr_1' })),
      http.get(`${BACKEND}/api/orvik/organisation`, () => HttpResponse.json({ organisation })),
      http.patch(`${BACKEND}/api/orvik/organisation/color`, async ({ request }) => {
        colours.push(await request.json())
        return HttpResponse.json({ organisation })
      }),
    )
    return colours
  }

  it('speaks French in the French interface', async () => {
    orgServer(org('owner', 'usr_1'))
    renderWithApp(<OrganisationSettings />, { route: '/', locale: 'fr' })
    expect(await screen.findByText('Zone de danger')).toBeInTheDocument()
    for (const text of ["Logo de l'équipe", "Couleur de l'équipe", "Supprimer l'équipe"]) expect(screen.getAllByText(text).length).toBeGreaterThan(0)
    expect(screen.queryByText('Danger Zone')).toBeNull()
  })

  it('a member sees the rows dimmed and may only leave, with "LEAVE" typed exactly', async () => {
    orgServer(org('member'))
    renderPage(<OrganisationSettings />)
    expect(await screen.findByTestId('leave-team')).toBeInTheDocument()
    expect(screen.queryByTestId('delete-team')).toBeNull()
    expect(screen.getByTestId('team-name-input')).toBeDisabled()
    await userEvent.click(screen.getByTestId('leave-team'))
    const submit = screen.getByTestId('leave-team-submit')
    await userEvent.type(screen.getByTestId('leave-team-confirm'), 'leave')
    expect(submit).toBeDisabled()
    await userEvent.clear(screen.getByTestId('leave-team-confirm'))
    await userEvent.type(screen.getByTestId('leave-team-confirm'), 'LEAVE')
    expect(submit).toBeEnabled()
  })

  it('a colour that is not "#" and six hexadecimal digits is not sent', async () => {
    const colours = orgServer(org('owner', 'usr_1'))
    renderPage(<OrganisationSettings />)
    expect(await screen.findByTestId('delete-team')).toBeInTheDocument()
    await userEvent.click(screen.getByLabelText('Custom colour'))
    const input = await screen.findByTestId('team-color-input')
    await userEvent.clear(input)
    await userEvent.type(input, '#12345g')
    fireEvent.submit(screen.getByTestId('team-color'))
    expect(await screen.findByText('Enter a colour as # followed by six hexadecimal digits')).toBeInTheDocument()
    expect(colours).toEqual([])
    await userEvent.clear(input)
    await userEvent.type(input, '#BF616A')
    fireEvent.submit(screen.getByTestId('team-color'))
    await waitFor(() => expect(colours).toEqual([{ primary: '#bf616a', primaryForeground: '#000000' }]))
  })
})
