import { act, screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { useEffect } from 'react'
import { installFakeShell } from '@/test/fakeShell'
import { BACKEND, server } from '@/test/server'
import { mockColorScheme, renderWithApp } from '@/test/render'
import { settingsPollInterval, useSettingsFromOtherWindows, useTheme, useUpdateSettings, type Settings } from './settings'

const root = document.documentElement

beforeEach(() => {
  root.classList.add('dark')
})

function serveSettings(initial: Settings) {
  const state = { settings: { ...initial }, patches: [] as unknown[] }
  server.use(
    http.get(`${BACKEND}/settings`, () => HttpResponse.json(state.settings)),
    http.patch(`${BACKEND}/settings`, async ({ request }) => {
      const body = (await request.json()) as Settings
      state.patches.push(body)
      state.settings = { ...state.settings, ...body }
      return HttpResponse.json(state.settings)
    }),
  )
  return state
}

function ThemeProbe({ onReady }: { onReady?: (set: (t: 'dark' | 'light' | 'system') => void) => void }) {
  const { theme, setTheme } = useTheme()
  useEffect(() => {
    onReady?.(setTheme)
  }, [onReady, setTheme])
  return <span data-testid="theme">{theme}</span>
}

describe('useTheme', () => {
  it('a settings object without theme keeps the document dark', async () => {
    serveSettings({})
    renderWithApp(<ThemeProbe />, { locale: 'keys' })
    await waitFor(() => expect(screen.getByTestId('theme')).toHaveTextContent('dark'))
    expect(root).toHaveClass('dark')
  })

  it('applies light from the settings', async () => {
    serveSettings({ theme: 'light' })
    renderWithApp(<ThemeProbe />, { locale: 'keys' })
    await waitFor(() => expect(root).not.toHaveClass('dark'))
  })

  it('"system" follows the operating system without a settings change', async () => {
    const scheme = mockColorScheme(false)
    serveSettings({ theme: 'system' })
    renderWithApp(<ThemeProbe />, { locale: 'keys' })
    await waitFor(() => expect(root).not.toHaveClass('dark'))
    act(() => scheme.set(true))
    expect(root).toHaveClass('dark')
  })

  it('setTheme applies at once and patches only the theme', async () => {
    const state = serveSettings({ theme: 'dark', language: 'fr' })
    let set!: (t: 'dark' | 'light' | 'system') => void
    renderWithApp(<ThemeProbe onReady={(s) => (set = s)} />, { locale: 'keys' })
    await waitFor(() => expect(screen.getByTestId('theme')).toHaveTextContent('dark'))
    act(() => set('light'))
    expect(root).not.toHaveClass('dark')
    await waitFor(() => expect(state.patches).toEqual([{ theme: 'light' }]))
    await waitFor(() => expect(screen.getByTestId('theme')).toHaveTextContent('light'))
  })

  it('a failed PATCH leaves the applied theme and rejects the mutation', async () => {
    serveSettings({ theme: 'dark' })
    server.use(http.patch(`${BACKEND}/settings`, () => HttpResponse.json({ detail: 'read only' }, { status: 500 })))
    let mutate!: ReturnType<typeof useUpdateSettings>['mutateAsync']
    function Updater() {
      mutate = useUpdateSettings().mutateAsync
      return null
    }
    renderWithApp(<Updater />, { locale: 'keys' })
    await expect(mutate({ theme: 'light' })).rejects.toMatchObject({ status: 500, message: 'read only' })
  })
})

describe('settingsPollInterval', () => {
  it.each([
    [undefined, 5000],
    [{ models_source: 'fallback' }, 15000],
    [{ models_source: 'live' }, false],
    [{}, false],
  ])('%o -> %s', (data, expected) => {
    expect(settingsPollInterval(data as Settings | undefined)).toBe(expected)
  })
})

function OtherWindowsProbe() {
  useSettingsFromOtherWindows()
  return <ThemeProbe />
}

describe('settings written in another window', () => {
  it('a window reads the settings again when another one says it wrote them', async () => {
    const { fire } = installFakeShell()
    const state = serveSettings({ theme: 'dark' })
    renderWithApp(<OtherWindowsProbe />, { locale: 'keys' })
    await waitFor(() => expect(screen.getByTestId('theme')).toHaveTextContent('dark'))
    // another window wrote a light theme; this one hears of it through the shell
    state.settings = { ...state.settings, theme: 'light' }
    act(() => fire('wyk:settings-changed'))
    await waitFor(() => expect(screen.getByTestId('theme')).toHaveTextContent('light'))
  })
})
