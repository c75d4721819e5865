import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { resetBackendClientForTests } from '@/lib/api'
import { WorkspaceScope } from '@/features/organisations'
import { cloudHandlers } from '@/test/cloud'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { HEIGHT_COLLAPSED, HEIGHT_EXPANDED, HEIGHT_NOTE, HEIGHT_REPLY } from './bar'
import { QuickChatWindow } from './QuickChatWindow'

const sse = (chunks: object[]) => chunks.map((c) => `data: ${JSON.stringify(c)}\n\n`).join('') + 'data: [DONE]\n\n'

/** The bar in its window with the shell's commands recorded and the backend's answers. */
function renderBar(answer = 'Three meetings today.') {
  const calls: { cmd: string; args?: Record<string, unknown> }[] = []
  const record = (cmd: string) => (args?: Record<string, unknown>) => {
    calls.push({ cmd, args })
    return null
  }
  const { shell } = installFakeShell(
    Object.fromEntries(
      ['plugin:window|set_size', 'hide_quick_chat', 'show_chat_cards', 'show_main_window', 'open_path', 'set_suppress_blur_hide'].map((c) => [
        c,
        record(c),
      ]),
    ),
    'quick-chat',
  )
  const created: unknown[] = []
  server.use(
    ...cloudHandlers(),
    http.get(`${BACKEND}/api/orvik/docs/`, ({ request }) =>
      HttpResponse.json({
        files: new URL(request.url).searchParams.get('search') === 'budget' ? [{ id: 'd1', title: 'Budget 2026', filename: 'budget.pdf' }] : [],
      }),
    ),
    http.get(`${BACKEND}/api/documents/search`, () =>
      HttpResponse.json({ hits: [{ path: '/home/ada/budget.xlsx', name: 'budget.xlsx', size: 2048 }] }),
    ),
    http.post(`${BACKEND}/api/notes/create`, () => {
      created.push('note')
      return HttpResponse.json({ id: 'note_1' })
    }),
    http.get(`${BACKEND}/api/notes/:id`, () => HttpResponse.json({ id: 'note_1', title: '', body: '' })),
    http.patch(`${BACKEND}/api/notes/:id`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/conversations`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/api/status/:name`, () => HttpResponse.json({})),
    http.patch(`${BACKEND}/conversations/:id/flags`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/api/client-error`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/chat/agent/completions/*`, () =>
      new HttpResponse(
        sse([
          { type: 'start' },
          { type: 'text-start', id: 't' },
          { type: 'text-delta', id: 't', delta: answer },
          { type: 'text-end', id: 't' },
          { type: 'finish' },
        ]),
        { headers: { 'Content-Type': 'text/event-stream' } },
      ),
    ),
  )
  // as in its window: the bar brings its own chat runtime
  renderWithApp(<QuickChatWindow />, { frame: WorkspaceScope })
  const heights = () => calls.filter((c) => c.cmd === 'plugin:window|set_size').map((c) => (c.args?.value as { Logical: { height: number } }).Logical.height)
  const called = (cmd: string) => calls.some((c) => c.cmd === cmd)
  const blurHide = () => calls.filter((c) => c.cmd === 'set_suppress_blur_hide').map((c) => c.args?.value)
  return { heights, called, blurHide, created, shell }
}

const field = () => screen.getByTestId('quick-chat-input') as HTMLTextAreaElement
const key = (k: string, mods: Partial<{ ctrlKey: boolean; shiftKey: boolean }> = {}) => fireEvent.keyDown(field(), { key: k, ...mods })
const windowKey = (k: string, mods: Partial<{ ctrlKey: boolean }> = {}) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: k, ...mods })))

beforeEach(() => resetBackendClientForTests())
afterEach(() => {
  delete (window as { __WYK__?: unknown }).__WYK__
})

describe('the quick-chat bar as a user meets it', () => {
  it('opens the suggestions with the arrows, takes a starter with Enter, and searches documents and files as one types', async () => {
    const bar = renderBar()
    await waitFor(() => expect(bar.heights().at(-1)).toBe(HEIGHT_COLLAPSED))
    expect(screen.queryByText('Draft a standup update')).toBeNull()

    key('ArrowDown')
    expect(await screen.findByText('Draft a standup update')).toBeTruthy()
    await waitFor(() => expect(bar.heights().at(-1)).toBe(HEIGHT_EXPANDED))
    key('ArrowUp') // at the first row the list closes again
    await waitFor(() => expect(screen.queryByText('Draft a standup update')).toBeNull())
    await waitFor(() => expect(bar.heights().at(-1)).toBe(HEIGHT_COLLAPSED))

    key('ArrowDown')
    key('ArrowDown')
    key('Enter')
    await waitFor(() => expect(field().value).toBe('Draft a short standup update based on my recent activity.'))

    fireEvent.change(field(), { target: { value: 'budget' } })
    const results = await screen.findByTestId('quick-chat-results')
    expect(await within(results).findByText('Budget 2026')).toBeTruthy()
    expect(await within(results).findByText('budget.xlsx')).toBeTruthy()
    // each row's icon in the colour of its kind
    expect(within(results).getAllByTestId('quick-chat-result').map((row) => row.querySelector('svg')?.getAttribute('data-color'))).toEqual(['#e40F02', '#217346'])
    expect(screen.getByText('↵ to chat · ↑↓ to navigate')).toBeTruthy()
    await waitFor(() => expect(bar.heights().at(-1)).toBe(HEIGHT_EXPANDED))
  })

  it('sends with Enter into the reply pane, starts over with Ctrl+N, writes a note on ">note" and hides on Escape', async () => {
    const bar = renderBar()
    await waitFor(() => expect(bar.heights().at(-1)).toBe(HEIGHT_COLLAPSED))

    fireEvent.change(field(), { target: { value: 'What is on today?' } })
    key('Enter')
    const reply = await screen.findByTestId('quick-chat-reply')
    expect(await within(reply).findByText('Three meetings today.')).toBeTruthy()
    expect(field().value).toBe('')
    await waitFor(() => expect(bar.heights().at(-1)).toBe(HEIGHT_REPLY))
    expect(bar.called('show_chat_cards')).toBe(true)
    // The bar asks not to be hidden on losing the focus while the reply runs, and lets go once it has ended.
    expect(bar.blurHide()[0]).toBe(true)
    await waitFor(() => expect(bar.blurHide().at(-1)).toBe(false))

    windowKey('n', { ctrlKey: true })
    await waitFor(() => expect(screen.queryByTestId('quick-chat-reply')).toBeNull())
    await waitFor(() => expect(bar.heights().at(-1)).toBe(HEIGHT_COLLAPSED))

    fireEvent.change(field(), { target: { value: '>note' } })
    key('Enter')
    expect(await screen.findByTestId('quick-note')).toBeTruthy()
    expect(bar.created).toEqual(['note'])
    expect(screen.queryByTestId('quick-chat-input')).toBeNull()
    await waitFor(() => expect(bar.heights().at(-1)).toBe(HEIGHT_NOTE))

    windowKey('Escape')
    await waitFor(() => expect(bar.called('hide_quick_chat')).toBe(true))
    await waitFor(() => expect(screen.queryByTestId('quick-note')).toBeNull())
    expect(field()).toBeTruthy()
  })

  it('opens a link to a page of the interface in the main window (whose showing hides the bar)', async () => {
    const bar = renderBar('Add a key in [Settings → Keys](/settings/keys/), then send again.')
    fireEvent.change(field(), { target: { value: 'Hello' } })
    key('Enter')
    const link = await within(await screen.findByTestId('quick-chat-reply')).findByRole('link', { name: 'Settings → Keys' })
    fireEvent.click(link)
    await waitFor(() => expect(bar.called('show_main_window')).toBe(true))
    expect(bar.shell.emit).toHaveBeenCalledWith('wyk:open-page', '/settings/keys/')
  })
})
