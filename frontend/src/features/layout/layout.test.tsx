import { act, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { useLocation } from 'react-router'
import { flagsBody, useConversationContext } from '@/features/chat'
import { AppShell } from '@/features/shell'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { sectionOf } from '@/lib/routes'

// renders of the sidebar's search shortcut, which only a render of the whole sidebar repeats
const searchKeys = vi.hoisted(() => ({ count: 0 }))
vi.mock('@/components/ui/kbd', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/components/ui/kbd')>()
  const Kbd = (props: Parameters<typeof real.Kbd>[0]) => {
    searchKeys.count++
    return <real.Kbd {...props} />
  }
  return { ...real, Kbd }
})

describe('sectionOf', () => {
  it.each([
    ['/chat/', 'chat'],
    ['/settings/profile/', 'chat'],
    ['/explore', 'chat'],
    ['/docs/', 'docs'],
    ['/recap/12', 'recap'],
    ['/notes/3', 'notes'],
    ['/tasks', 'tasks'],
    ['/working', 'working'],
  ])('%s is %s', (path, section) => expect(sectionOf(path)).toBe(section))
})

describe('flagsBody', () => {
  it.each([
    [{ id: 'c', pinned: true }, { pinned: true, clear_chat_type: false }],
    [{ id: 'c', settled: false, folder: '' }, { settled: false, folder: '', clear_chat_type: false }],
    [{ id: 'c', clearChatType: true, chatType: 'code' }, { chat_type: 'code', clear_chat_type: true }],
    [{ id: 'c', projectId: '', repoPath: '/r', model: 'm' }, { project_id: '', repo_path: '/r', model: 'm', clear_chat_type: false }],
  ])('%o → %o', (flags, body) => expect(flagsBody(flags)).toEqual(body))
})

function Where() {
  const loc = useLocation()
  const { currentConversationId } = useConversationContext()
  return (
    <div data-testid="where" data-current={currentConversationId ?? ''}>
      {loc.pathname + loc.search}
    </div>
  )
}

function Select({ id }: { id: string }) {
  const { selectConversation } = useConversationContext()
  return (
    <button type="button" onClick={() => selectConversation(id)}>
      select {id}
    </button>
  )
}

function renderShell(path: string) {
  renderWithApp(
    <AppShell>
      <Where />
      <Select id="c1" />
    </AppShell>,
    { route: path, locale: 'keys', frame: ShellFrame },
  )
}

const conversations = [{ id: 'c1', title: 'One', updated_at: new Date().toISOString() }]

beforeEach(() => resetBackendClientForTests())

describe('AppShell and Sidebar', () => {
  it('holds the splash until the conversation list was read, also when it fails', async () => {
    server.use(http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ detail: 'no' }, { status: 500 })), ...cloudHandlers())
    renderShell('/chat/')
    expect(screen.getByTestId('splash')).toBeInTheDocument()
    expect(await screen.findByTestId('app-shell')).toBeInTheDocument()
  })

  it('the Assistant item starts a new chat only when the chat is already shown', async () => {
    server.use(...cloudHandlers({ conversations }))
    renderShell('/docs/')
    await userEvent.click(await screen.findByRole('button', { name: 'select c1' }))
    await userEvent.click(screen.getByRole('link', { name: 'sidebar.assistant' }))
    expect(screen.getByTestId('where')).toHaveTextContent('/chat/')
    expect(screen.getByTestId('where')).toHaveAttribute('data-current', 'c1')
    expect(screen.getByRole('link', { name: 'sidebar.assistant' })).toHaveAttribute('aria-current', 'page')
    await userEvent.click(screen.getByRole('link', { name: 'sidebar.assistant' }))
    expect(screen.getByTestId('where')).toHaveAttribute('data-current', '')
  })

  it('opening a conversation renders its row and the pieces that follow it, not the whole sidebar', async () => {
    server.use(...cloudHandlers({ conversations }))
    renderShell('/docs/')
    await screen.findByText('One')
    const before = searchKeys.count
    await userEvent.click(screen.getByRole('button', { name: 'select c1' }))
    expect(screen.getByTestId('where')).toHaveAttribute('data-current', 'c1')
    expect(searchKeys.count).toBe(before)
  })

  it('delete-all asks first, then empties the list and goes to the chat', async () => {
    const deleted: string[] = []
    server.use(
      http.delete(`${BACKEND}/conversations`, () => {
        deleted.push('all')
        return new HttpResponse(null, { status: 204 })
      }),
      http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: deleted.length ? [] : conversations })),
      ...cloudHandlers({ conversations }),
    )
    renderShell('/recap')
    await screen.findByText('One')
    act(() => window.dispatchEvent(new Event('wyk:delete-all-conversations')))
    await userEvent.click(await screen.findByRole('button', { name: 'sidebar.deleteAll' }))
    await waitFor(() => expect(deleted).toEqual(['all']))
    expect(screen.getByTestId('where')).toHaveTextContent('/chat/')
    await waitFor(() => expect(screen.queryByText('One')).toBeNull())
  })

  it('turns the shell events into navigation; an empty recap id changes nothing', async () => {
    const shell = installFakeShell({ get_backend_url: () => BACKEND, get_backend_token: () => 't', get_platform: () => 'linux' })
    server.use(...cloudHandlers({ conversations }))
    renderShell('/chat/')
    await screen.findByTestId('app-shell')
    await act(async () => shell.fire('wyk:focus-recap', ''))
    expect(screen.getByTestId('where')).toHaveTextContent('/chat/')
    await act(async () => shell.fire('wyk:focus-recap', 'r7'))
    expect(screen.getByTestId('where')).toHaveTextContent('/recap/r7')
    await act(async () => shell.fire('wyk:focus-note', 'n2'))
    expect(screen.getByTestId('where')).toHaveTextContent('/notes/n2')

    const focused = vi.fn()
    window.addEventListener('wyk:focus-docs-search', focused)
    await act(async () => shell.fire('wyk:open-docs-search'))
    expect(screen.getByTestId('where')).toHaveTextContent('/docs')
    await waitFor(() => expect(focused).toHaveBeenCalledTimes(1))
    window.removeEventListener('wyk:focus-docs-search', focused)
  })

  it('collapses to the narrow sidebar and back', async () => {
    server.use(...cloudHandlers({ conversations }))
    renderShell('/chat/')
    await userEvent.click(await screen.findByRole('button', { name: 'profile.collapseMenu' }))
    expect(screen.getByTestId('sidebar')).toHaveAttribute('data-collapsed', 'true')
    expect(screen.queryByTestId('history-list')).toBeNull()
    expect(screen.getByRole('button', { name: 'sidebar.search' })).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'profile.openMenu' }))
    expect(screen.getByTestId('history-list')).toBeInTheDocument()
  })
})
