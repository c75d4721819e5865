import { fireEvent, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import type { ConversationSummary } from '@/features/chat'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { ConversationHistory } from './ConversationHistory'

// the titles rows render, one per row render
const titleRenders = vi.hoisted(() => [] as string[])
vi.mock('@/features/chat', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/features/chat')>()
  return { ...real, shownConversationTitle: (...args: Parameters<typeof real.shownConversationTitle>) => (titleRenders.push(String(args[0])), real.shownConversationTitle(...args)) }
})

const NOW = Date.now()

function summary(i: number, extra: Partial<ConversationSummary> = {}): ConversationSummary {
  const at = new Date(NOW - i * 60_000).toISOString()
  return { id: `c${i}`, title: `Talk ${i}`, created_at: at, updated_at: at, ...extra }
}

interface Sent {
  method: string
  path: string
  body: unknown
}

function setup(conversations: ConversationSummary[], applications: { name: string; path: string }[] = []) {
  const sent: Sent[] = []
  const record = async ({ request }: { request: Request }) => {
    const text = await request.text()
    sent.push({ method: request.method, path: new URL(request.url).pathname, body: text ? JSON.parse(text) : null })
    return request.method === 'DELETE' ? new HttpResponse(null, { status: 204 }) : HttpResponse.json({})
  }
  // Earlier handlers win.
  server.use(
    http.get(`${BACKEND}/api/applications`, () => HttpResponse.json({ applications })),
    http.patch(`${BACKEND}/conversations/:id/:what`, record),
    http.delete(`${BACKEND}/conversations/:id`, record),
    ...cloudHandlers({ conversations }),
  )
  renderWithApp(<ConversationHistory />, { route: '/chat/', locale: 'keys', frame: ShellFrame })
  return sent
}

const row = (id: string) => document.querySelector(`[data-conversation-id="${id}"]`) as HTMLElement

beforeEach(() => resetBackendClientForTests())

describe('ConversationHistory', () => {
  it('labels the first nine jump targets while Control alone is held', async () => {
    const list = Array.from({ length: 12 }, (_, i) => summary(i))
    list.push(summary(20, { id: 'arc', settled_at: new Date(NOW).toISOString() }))
    setup(list)
    await screen.findByText('Talk 11')
    fireEvent.keyDown(window, { key: 'Control', ctrlKey: true, shiftKey: true })
    await new Promise((r) => setTimeout(r, 150))
    expect(screen.queryAllByTestId('jump-label')).toHaveLength(0)

    fireEvent.keyUp(window, { key: 'Shift', ctrlKey: true })
    await waitFor(() => expect(screen.getAllByTestId('jump-label')).toHaveLength(9))
    expect(within(row('c0')).getByTestId('jump-label')).toHaveTextContent('Ctrl 1')
    expect(within(row('c8')).getByTestId('jump-label')).toHaveTextContent('Ctrl 9')
    expect(within(row('c9')).queryByTestId('jump-label')).toBeNull()

    fireEvent.blur(window)
    await waitFor(() => expect(screen.queryAllByTestId('jump-label')).toHaveLength(0))
  })

  it('renames on double-click and sends nothing for the same title or blanks', async () => {
    const sent = setup([summary(1)])
    await screen.findByText('Talk 1')
    const rename = async (text: string) => {
      await userEvent.dblClick(screen.getByText(/Talk 1|Release/))
      const input = screen.getByRole('textbox', { name: 'sidebar.rename' })
      await userEvent.clear(input)
      if (text) await userEvent.type(input, text)
      await userEvent.keyboard('{Enter}')
    }
    await rename('Talk 1')
    await rename('   ')
    expect(sent).toEqual([])
    await rename('  Release  ')
    await waitFor(() => expect(sent).toEqual([{ method: 'PATCH', path: '/conversations/c1/title', body: { title: 'Release' } }]))
  })

  it('links an application even when a folder of that name exists, and removing a folder leaves the project alone', async () => {
    const sent = setup(
      [summary(1, { folder: 'site' }), summary(2, { folder: 'Notes' })],
      [{ name: 'site', path: '/w/site' }],
    )
    await screen.findByText('Talk 2')
    await userEvent.click(within(row('c2')).getByRole('button', { name: 'sidebar.moveToProject' }))
    await userEvent.click(await screen.findByRole('menuitem', { name: 'site' }))
    await waitFor(() => expect(sent.at(-1)).toMatchObject({ path: '/conversations/c2/flags', body: { project_id: 'site' } }))

    await userEvent.click(within(row('c1')).getByRole('button', { name: 'sidebar.moveToProject' }))
    await userEvent.click(await screen.findByRole('menuitem', { name: 'sidebar.removeFromProject' }))
    await waitFor(() => expect(sent.at(-1)).toEqual({
      method: 'PATCH',
      path: '/conversations/c1/flags',
      body: { folder: '', clear_chat_type: false },
    }))
    expect(sent.filter((s) => s.path === '/conversations/c1/flags')).toHaveLength(1)
  })

  it('a new folder name becomes a project folder in the projects root and the conversation is linked to it', async () => {
    const sent = setup([summary(1, { folder: 'Notes' }), summary(2)])
    const projects: { name: string; path: string }[] = []
    const made: unknown[] = []
    server.use(
      http.get(`${BACKEND}/api/applications`, () => HttpResponse.json({ applications: projects })),
      http.post(`${BACKEND}/explore/create-folder-in-root`, async ({ request }) => {
        const body = (await request.json()) as { name: string }
        made.push(body)
        if (body.name === 'taken') return HttpResponse.json({ detail: 'An entry with this name already exists' }, { status: 409 })
        projects.push({ name: body.name, path: `/w/projects/${body.name}` })
        return HttpResponse.json({ success: true })
      }),
    )
    await screen.findByText('Talk 2')
    const newProject = async (id: string, name: string) => {
      await userEvent.click(within(row(id)).getByRole('button', { name: 'sidebar.moveToProject' }))
      await userEvent.type(await screen.findByPlaceholderText('sidebar.newFolder'), `${name}{Enter}`)
    }

    await newProject('c2', 'taken')
    expect(await screen.findByRole('alert')).toHaveTextContent('An entry with this name already exists')
    expect(sent).toEqual([])
    await userEvent.keyboard('{Escape}')

    // closed before the folder is made: the conversation is linked all the same
    await newProject('c1', 'Launch')
    await userEvent.keyboard('{Escape}')
    await waitFor(() => expect(sent.at(-1)).toMatchObject({ path: '/conversations/c1/flags', body: { project_id: 'Launch' } }))
    expect(made.at(-1)).toEqual({ root: 'projects', parent_path: '', name: 'Launch' })
    expect(sent.filter((x) => x.path === '/conversations/c1/flags').map((x) => x.body)).toContainEqual(expect.objectContaining({ folder: '' }))
  })

  it('shows the branch line counts and commits of a code conversation without working changes', async () => {
    server.use(
      http.get(`${BACKEND}/api/git/status`, () =>
        HttpResponse.json({
          initialized: true,
          branch: 'feature',
          files: [],
          branch_commits: 3,
          branch_files: [
            { path: 'a', status: 'modified', added_lines: 5, removed_lines: 2 },
            { path: 'b', status: 'added', added_lines: 1, removed_lines: 0 },
          ],
        }),
      ),
    )
    setup([summary(1, { chat_type: 'code', repo_path: '/repo' })])
    const badge = await screen.findByTestId('git-summary')
    expect(badge).toHaveTextContent('feature')
    expect(badge).toHaveTextContent('+6 −2')
    expect(badge).toHaveTextContent('· 3c')
  })

  it('restores from the archive, and deletes only after the confirmation', async () => {
    const settled = new Date(NOW).toISOString()
    const sent = setup([summary(1, { settled_at: settled }), summary(2, { settled_at: settled })])
    await userEvent.click(await screen.findByRole('button', { name: /sidebar.archive/ }))
    await userEvent.click(within(row('c1')).getByRole('button', { name: 'sidebar.restore' }))
    await waitFor(() => expect(sent.at(-1)).toMatchObject({ path: '/conversations/c1/flags', body: { settled: false } }))

    await userEvent.click(within(row('c2')).getByRole('button', { name: 'common.delete' }))
    expect(screen.getByText('sidebar.deleteConversationTitle')).toBeInTheDocument()
    expect(sent.some((s) => s.method === 'DELETE')).toBe(false)
    await userEvent.click(screen.getByRole('button', { name: 'common.delete' }))
    await waitFor(() => expect(sent.at(-1)).toMatchObject({ method: 'DELETE', path: '/conversations/c2' }))
  })

  it('a change to one conversation renders its row alone, not the others', async () => {
    const sent = setup([summary(0), summary(1), summary(2), summary(3)])
    await screen.findByText('Talk 3')
    titleRenders.length = 0
    await userEvent.click(within(row('c2')).getByRole('button', { name: 'sidebar.pin' }))
    await waitFor(() => expect(sent.at(-1)).toMatchObject({ path: '/conversations/c2/flags', body: { pinned: true } }))
    await screen.findByText('sidebar.pinned')
    expect(new Set(titleRenders)).toEqual(new Set(['Talk 2']))
  })
})
