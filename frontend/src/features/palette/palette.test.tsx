import { fireEvent, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { useLocation } from 'react-router'
import type { ConversationSummary } from '@/features/chat'
import { KnowledgeDialogsProvider, useContextsDialog, useSkillsDialog } from '@/features/knowledge'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { CommandPalette } from './CommandPalette'
import { paletteConversationLists, paletteKeyAction } from './paletteModel'

function setPlatform(platform: string) {
  Object.defineProperty(window.navigator, 'platform', { value: platform, configurable: true })
}

afterEach(() => setPlatform(''))

describe('paletteConversationLists', () => {
  const list = Array.from({ length: 20 }, (_, i) => ({ id: `c${i}`, settledAt: null as Date | null }))
  list.push({ id: 'arc', settledAt: new Date() })

  it('lists the first 12 active ones without a search, all of them with one, the archive only with one', () => {
    const idle = paletteConversationLists(list, '')
    expect(idle.listed.map((c) => c.id)).toEqual(list.slice(0, 12).map((c) => c.id))
    expect(idle.archived).toEqual([])
    const searching = paletteConversationLists(list, 'x')
    expect(searching.listed).toHaveLength(20)
    expect(searching.archived.map((c) => c.id)).toEqual(['arc'])
  })
})

describe('paletteKeyAction', () => {
  const order = ['a', 'b', 'c']
  const key = (code: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {}) => ({
    code,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...mods,
  })
  it.each([
    ['Linux', key('KeyK', { ctrlKey: true }), { kind: 'toggle' }],
    ['Linux', key('KeyK', { metaKey: true }), null],
    ['Linux', key('KeyK', { ctrlKey: true, metaKey: true }), null],
    ['MacIntel', key('KeyK', { metaKey: true }), { kind: 'toggle' }],
    ['MacIntel', key('KeyK', { ctrlKey: true }), null],
    ['Linux', key('Digit2', { ctrlKey: true }), { kind: 'jump', id: 'b' }],
    ['Linux', key('Digit4', { ctrlKey: true }), null],
    ['Linux', key('Digit2', { ctrlKey: true, shiftKey: true }), null],
    ['Linux', key('Digit2', { ctrlKey: true, altKey: true }), null],
    ['Linux', key('Digit0', { ctrlKey: true }), null],
    ['Linux', key('Digit1'), null],
  ])('%s %o', (platform, e, want) => {
    setPlatform(platform)
    expect(paletteKeyAction(e, () => order)).toEqual(want)
  })
})

function Where() {
  const loc = useLocation()
  const skills = useSkillsDialog()
  const contexts = useContextsDialog()
  const open = [skills.open && 'skills', contexts.open && 'contexts'].filter(Boolean).join(' ')
  return (
    <>
      <div data-testid="where">{loc.pathname + loc.search}</div>
      <div data-testid="dialogs">{open}</div>
    </>
  )
}

function setup(conversations: ConversationSummary[], settings: Record<string, unknown> = {}) {
  const patches: unknown[] = []
  server.use(
    http.patch(`${BACKEND}/settings`, async ({ request }) => {
      patches.push(await request.json())
      return HttpResponse.json({})
    }),
    ...cloudHandlers({ conversations, settings }),
  )
  renderWithApp(
    <KnowledgeDialogsProvider>
      <CommandPalette />
      <Where />
    </KnowledgeDialogsProvider>,
    { route: '/chat/', locale: 'keys', frame: ShellFrame },
  )
  return patches
}

const conv = (i: number, title: string): ConversationSummary => ({
  id: `conv_${i}`,
  title,
  updated_at: new Date(Date.now() - i * 60_000).toISOString(),
})

beforeAll(() => {
  Element.prototype.scrollIntoView = () => {}
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver
})
beforeEach(() => resetBackendClientForTests())
// the dialog loads on first opening: compile it before the timed tests
beforeAll(() => import('./PaletteDialog'), 60_000)

describe('CommandPalette', () => {
  it('opens with Control+K, finds a conversation by its id and opens it', async () => {
    setup([conv(1, 'Roadmap'), conv(2, 'Budget')])
    await screen.findByTestId('where')
    fireEvent.keyDown(window, { code: 'KeyK', ctrlKey: true })
    const input = await screen.findByPlaceholderText('commandPalette.placeholder')
    await userEvent.type(input, 'conv_2')
    const options = screen.getAllByRole('option')
    expect(options.map((o) => o.textContent)).toEqual(['Budget'])
    await userEvent.keyboard('{Enter}')
    expect(screen.getByTestId('where')).toHaveTextContent('/chat/?c=conv_2')
    expect(screen.queryByPlaceholderText('commandPalette.placeholder')).toBeNull()
  })

  it('has no delete-all action without conversations, and toggle-theme turns "system" into dark', async () => {
    const patches = setup([], { theme: 'system' })
    window.dispatchEvent(new Event('wyk:open-command-palette'))
    await screen.findByPlaceholderText('commandPalette.placeholder')
    expect(screen.queryByTestId('palette-delete-all')).toBeNull()
    await waitFor(() => expect(within(screen.getByTestId('palette-toggle-theme')).getByText('commandPalette.toggleTheme')).toBeInTheDocument())
    await new Promise((r) => setTimeout(r, 50))
    await userEvent.click(screen.getByTestId('palette-toggle-theme'))
    await waitFor(() => expect(patches).toEqual([{ theme: 'dark' }]))
  })

  it.each([
    ['settings-keys', '/settings/keys/'],
    ['nav-routines', '/tasks'],
    ['nav-explore', '/explore'],
  ])('the %s entry goes to %s', async (id, path) => {
    setup([])
    window.dispatchEvent(new Event('wyk:open-command-palette'))
    await userEvent.click(await screen.findByTestId(`palette-${id}`))
    expect(screen.getByTestId('where')).toHaveTextContent(path)
  })

  it('a dialog it opens replaces the one open, and a page change closes it', async () => {
    setup([conv(1, 'One')])
    const choose = async (id: string) => {
      window.dispatchEvent(new Event('wyk:open-command-palette'))
      await userEvent.click(await screen.findByTestId(`palette-${id}`))
    }
    await choose('nav-skills')
    expect(screen.getByTestId('dialogs')).toHaveTextContent(/^skills$/)
    await choose('nav-contexts')
    expect(screen.getByTestId('dialogs')).toHaveTextContent(/^contexts$/)
    await choose('nav-recap')
    expect(screen.getByTestId('where')).toHaveTextContent('/recap')
    await waitFor(() => expect(screen.getByTestId('dialogs')).toHaveTextContent(/^$/))
    // The jump keys change the page too.
    await choose('nav-skills')
    fireEvent.keyDown(window, { code: 'Digit1', ctrlKey: true })
    await waitFor(() => expect(screen.getByTestId('dialogs')).toHaveTextContent(/^$/))
  })

  it('Control+digit opens that conversation of the jump order, also while closed', async () => {
    setup([conv(1, 'One'), conv(2, 'Two')])
    await waitFor(() => {
      fireEvent.keyDown(window, { code: 'Digit2', ctrlKey: true })
      expect(screen.getByTestId('where')).toHaveTextContent('/chat/?c=conv_2')
    })
    const unhandled = fireEvent.keyDown(window, { code: 'Digit3', ctrlKey: true })
    expect(unhandled).toBe(true) // default not prevented
  })
})
