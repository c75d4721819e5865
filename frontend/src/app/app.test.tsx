import { render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { Link, useLocation } from 'react-router'
import { BACKEND, server } from '@/test/server'
import { resetBackendClientForTests } from '@/lib/api'
import { AppShell } from '@/features/shell'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { renderWithApp } from '@/test/render'
import { AppRoutes } from './AppRoutes'
import { windowTree } from './bootstrap'
import { ErrorBoundary } from './ErrorBoundary'

function Where() {
  const loc = useLocation()
  return <div data-testid="where" data-key={loc.key}>{loc.pathname}</div>
}

function renderRoutes(path: string) {
  return renderWithApp(
    <>
      <AppShell>
        <AppRoutes />
      </AppShell>
      <Where />
      <Link to="/recap/7">to-detail</Link>
      <Link to="/notes">to-notes</Link>
    </>,
    { route: path, locale: 'keys', frame: ShellFrame },
  )
}

describe('AppRoutes', () => {
  beforeEach(() => server.use(...cloudHandlers()))

  // A page is found by a text (no language provider here: keys show) or by its test id.
  it.each([
    ['/', '/chat/', { testId: 'chat-page' }],
    ['/autopilot', '/chat/', { testId: 'chat-page' }],
    ['/settings', '/settings/profile', { text: 'settings.profilePageDescription' }],
    ['/recap/42', '/recap/42', { text: 'recap.back' }],
  ])('%s ends at %s', async (from, to, page) => {
    renderRoutes(from)
    expect(await ('testId' in page ? screen.findByTestId(page.testId) : screen.findByText(page.text))).toBeInTheDocument()
    expect(screen.getByTestId('where')).toHaveTextContent(to)
  })

  it('a path without a route shows the frame with an empty page area', async () => {
    renderRoutes('/nowhere')
    expect(await screen.findByTestId('app-shell')).toBeInTheDocument()
    expect(screen.getByTestId('page-area')).toBeEmptyDOMElement()
  })

  it('keeps the page area within one segment and re-creates it across segments', async () => {
    renderRoutes('/recap')
    await screen.findByTestId('date-chip')
    const area = screen.getByTestId('page-area')
    await userEvent.click(screen.getByText('to-detail'))
    await screen.findByText('recap.back')
    expect(screen.getByTestId('page-area')).toBe(area)
    await userEvent.click(screen.getByText('to-notes'))
    await screen.findByText('notes.description')
    expect(screen.getByTestId('page-area')).not.toBe(area)
  })
})

describe('ErrorBoundary', () => {
  function Boom(): never {
    throw new Error('kaput')
  }

  it('shows the panel with the message and logs with its prefix', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    render(
      <ErrorBoundary>
        <Boom />
      </ErrorBoundary>,
    )
    expect(screen.getByText('Something went wrong')).toBeInTheDocument()
    expect(screen.getByText('kaput')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Reload Application' })).toBeInTheDocument()
    expect(log.mock.calls.some((c) => c[0] === '[ErrorBoundary] Uncaught error:')).toBe(true)
    log.mockRestore()
  })

  it('speaks French in a French document', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    document.documentElement.lang = 'fr'
    try {
      render(
        <ErrorBoundary>
          <Boom />
        </ErrorBoundary>,
      )
      expect(screen.getByText('Un problème est survenu')).toBeInTheDocument()
      expect(screen.getByRole('button', { name: "Recharger l'application" })).toBeInTheDocument()
    } finally {
      document.documentElement.lang = 'en'
      vi.mocked(console.error).mockRestore()
    }
  })

  it('uses a given fallback', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    render(
      <ErrorBoundary fallback={<p>fallback</p>}>
        <Boom />
      </ErrorBoundary>,
    )
    expect(screen.getByText('fallback')).toBeInTheDocument()
    vi.mocked(console.error).mockRestore()
  })
})

describe('window modes', () => {
  beforeEach(() => {
    resetBackendClientForTests()
    document.documentElement.classList.add('dark')
    server.use(...cloudHandlers({ settings: { theme: 'light', language: 'fr' } }))
  })

  it('the main window routes by path and follows the settings', async () => {
    window.history.replaceState(null, '', '/')
    render(<>{windowTree('main')}</>)
    expect(await screen.findByTestId('chat-page')).toBeInTheDocument()
    expect(window.location.pathname).toBe('/chat/')
    await waitFor(() => expect(document.documentElement).not.toHaveClass('dark'))
    await waitFor(() => expect(screen.getByTestId('sidebar-search')).toHaveTextContent('Rechercher'))
    expect(document.documentElement.lang).toBe('fr')
  })

  it('the chat-cards window stays dark when the settings say light', async () => {
    render(<>{windowTree('chat-cards')}</>)
    expect(await screen.findByText('Aucune discussion en cours')).toBeInTheDocument()
    await waitFor(() => expect(document.documentElement.lang).toBe('fr'))
    expect(document.documentElement).toHaveClass('dark')
  })

  it('the meeting card has no health guard and follows the theme', async () => {
    server.use(http.get(`${BACKEND}/health`, () => HttpResponse.error()))
    render(<>{windowTree('meeting-card')}</>)
    // the settings say French, and the card shows its texts in the settings' language
    expect(await screen.findByTestId('meeting-card')).toHaveTextContent('Une réunion commence')
    await waitFor(() => expect(document.documentElement).not.toHaveClass('dark'))
  })

  it('the quick-chat window renders its content behind the guard', async () => {
    render(<>{windowTree('quick-chat')}</>)
    expect(await screen.findByTestId('quick-chat-input')).toBeInTheDocument()
  })
})

