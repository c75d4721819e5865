import { screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { toast } from 'sonner'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { filterActions } from './ActionPickerDialog'
import { ContextDetail } from './ContextDetail'
import { fileNameOf } from './ContextDetailParts'
import { ContextsManager } from './ContextsManager'

const ctx = (over: Record<string, unknown> = {}) => ({
  id: 'c1',
  name: 'Q4',
  description: '',
  status: 'ready',
  source_count: 0,
  chunk_count: 0,
  sources: [],
  ...over,
})

afterEach(() => {
  vi.restoreAllMocks()
  delete window.__WYK__
})

describe('contexts manager', () => {
  it('keeps the typed fields on cancel, creates with the trimmed name only, and opens the new context', async () => {
    const bodies: unknown[] = []
    const loading = vi.spyOn(toast, 'loading')
    server.use(
      ...cloudHandlers(),
      http.get(`${BACKEND}/api/contexts`, () => HttpResponse.json([ctx({ id: 'c0', name: 'Old', source_count: 1, chunk_count: 1 })])),
      http.post(`${BACKEND}/api/contexts`, async ({ request }) => {
        bodies.push(await request.json())
        return HttpResponse.json(ctx())
      }),
      http.get(`${BACKEND}/api/contexts/c1`, () => HttpResponse.json(ctx())),
      http.get(`${BACKEND}/api/actions`, () => HttpResponse.json([])),
    )
    const user = userEvent.setup()
    renderWithApp(<ContextsManager />, { route: '/', frame: ShellFrame })
    const card = await screen.findByTestId('context-card')
    expect(within(card).getByTestId('context-counts').textContent).toBe('1 source · 1 chunk')
    // No conversation is open: no card offers attaching.
    expect(screen.queryByTestId('context-attach')).toBeNull()

    await user.click(screen.getByRole('button', { name: 'New context' }))
    await user.type(screen.getByLabelText('Name'), '  Q4  ')
    await user.click(screen.getByRole('button', { name: 'Cancel' }))
    await user.click(screen.getByRole('button', { name: 'New context' }))
    expect(screen.getByLabelText('Name')).toHaveProperty('value', '  Q4  ')
    await user.keyboard('{Enter}')

    expect(await screen.findByTestId('context-title')).toHaveTextContent('Q4')
    expect(bodies).toEqual([{ name: 'Q4' }])
    expect(loading).toHaveBeenCalledWith('Q4')
  })

  it('adds chosen documents one after the other and goes on past a refused one', async () => {
    installFakeShell({ 'plugin:dialog|open': () => ['/docs/a.md', 'C:\\Docs\\plan.pdf', '/docs/c.txt'] })
    const added: unknown[] = []
    const failed = vi.spyOn(toast, 'error')
    server.use(
      http.get(`${BACKEND}/api/contexts/c1`, () => HttpResponse.json(ctx())),
      http.get(`${BACKEND}/api/actions`, () => HttpResponse.json([])),
      http.post(`${BACKEND}/api/contexts/c1/sources`, async ({ request }) => {
        const body = (await request.json()) as { display_name: string }
        added.push(body)
        if (body.display_name === 'plan.pdf') return HttpResponse.json({ detail: 'refused' }, { status: 422 })
        if (body.display_name === 'c.txt') return HttpResponse.json({ detail: 'File outside the allowed folders: c.txt' }, { status: 403 })
        return HttpResponse.json({ id: 's' })
      }),
    )
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const user = userEvent.setup()
    renderWithApp(<ContextDetail contextId="c1" onBack={() => {}} />)
    await user.click(await screen.findByRole('button', { name: 'Add document' }))
    await waitFor(() => expect(added).toHaveLength(3))
    expect(added).toEqual([
      { source_type: 'document', source_ref: '/docs/a.md', display_name: 'a.md' },
      { source_type: 'document', source_ref: 'C:\\Docs\\plan.pdf', display_name: 'plan.pdf' },
      { source_type: 'document', source_ref: '/docs/c.txt', display_name: 'c.txt' },
    ])
    await waitFor(() => expect(failed).toHaveBeenCalledTimes(2))
    expect(failed.mock.calls.map((c) => c[0])).toEqual([
      'Failed to add plan.pdf',
      'Failed to add c.txt: it is outside the allowed folders. Add its folder in Settings → Access, or allow full file-system access.',
    ])
  })

  it('shows a context and its sources in French', async () => {
    const source = { id: 's1', source_type: 'document', source_ref: '/d/a.md', display_name: 'a.md', status: 'ready', chunk_count: 3, char_count: 12345 }
    server.use(
      http.get(`${BACKEND}/api/contexts/c1`, () => HttpResponse.json(ctx({ name: '', source_count: 1, chunk_count: 3, sources: [source] }))),
      http.get(`${BACKEND}/api/actions`, () => HttpResponse.json([])),
    )
    renderWithApp(<ContextDetail contextId="c1" onBack={() => {}} />, { locale: 'fr' })
    expect(await screen.findByTestId('context-title')).toHaveTextContent('Sans titre')
    expect(screen.getByText('Sources (1)')).toBeInTheDocument()
    const row = screen.getByTestId('context-source')
    expect(row).toHaveTextContent('Prêt')
    expect(row.textContent?.replace(/\s/g, ' ')).toContain('3 fragments · 12 345 caractères')
    expect(within(row).getByRole('button', { name: 'Retraiter' })).toBeInTheDocument()
  })

  it('filters actions by title or prompt and names files by their last segment', () => {
    const actions = [
      { id: 'a', title: 'Weekly report', prompt: 'Summarise the week' },
      { id: 'b', title: 'Translate', prompt: 'Into FRENCH please' },
    ]
    const cases: [string, string[]][] = [
      ['', ['a', 'b']],
      ['   ', ['a', 'b']],
      ['  french ', ['b']],
      ['REPORT', ['a']],
      ['nothing', []],
    ]
    for (const [search, ids] of cases) expect(filterActions(actions, search).map((a) => a.id), search).toEqual(ids)
    expect(['C:\\Docs\\plan.pdf', '/home/u/a b.md', 'plain.txt'].map(fileNameOf)).toEqual(['plan.pdf', 'a b.md', 'plain.txt'])
  })
})
