import { act, renderHook, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { BACKEND, server } from '@/test/server'
import { englishShown } from '@/test/english'
import { renderWithApp } from '@/test/render'
import type { LearnedSkill } from './api'
import { useDebouncedValue } from './hooks'
import { SkillEditor, SkillMarkdown } from './SkillEditor'
import { SkillsPage } from './SkillsPage'

const skill = (id: string, over: Partial<LearnedSkill> = {}): LearnedSkill => ({
  skill_id: id,
  title: id,
  problem: '',
  solution: '',
  tags: [],
  category: 'other',
  icon: null,
  favicon_url: null,
  times_used: 0,
  created_at: new Date().toISOString(),
  ...over,
})

describe('skill markdown', () => {
  it('loads no picture, and a hostile text is shown as written', () => {
    const hostile = '>'.repeat(20_000)
    const { container } = renderWithApp(<SkillMarkdown text={`| a |\n| - |\n| ![chart](https://host.example/c.png) |\n\n${hostile}`} />)
    expect(container.querySelector('img')).toBeNull()
    expect(screen.getByRole('link', { name: 'chart' })).toHaveAttribute('href', 'https://host.example/c.png')
    expect(container.querySelector('table')).not.toBeNull()
    expect(container.querySelector('[data-slot="plain-block"]')?.textContent).toBe(hostile)
    expect(container.querySelector('blockquote')).toBeNull()
  })
})

describe('debounced value', () => {
  afterEach(() => vi.useRealTimers())
  it('takes a value once it stayed unchanged for the whole delay', () => {
    vi.useFakeTimers()
    const { result, rerender } = renderHook(({ v }) => useDebouncedValue(v, 250), { initialProps: { v: 'a' } })
    rerender({ v: 'ab' })
    act(() => vi.advanceTimersByTime(200))
    rerender({ v: 'abc' }) // restarts the wait
    act(() => vi.advanceTimersByTime(249))
    expect(result.current).toBe('a')
    act(() => vi.advanceTimersByTime(1))
    expect(result.current).toBe('abc')
  })
})

describe('skills page', () => {
  it('searches titles, texts and tags in any case and shows cards as the list gives them', async () => {
    const list = [
      skill('hydration', { title: 'Fix hydration', tags: ['react', 'ssr', 'next', 'vercel', 'x', 'y'], icon: '🔧', favicon_url: 'https://e.example/f.ico' }),
      skill('docker', { title: 'Docker cache', solution: 'Use BuildKit', favicon_url: 'https://e.example/f.ico' }),
      skill('plain', { title: 'Plain', favicon_url: 'http://e.example/f.ico' }),
    ]
    server.use(http.get(`${BACKEND}/api/skills/learned`, () => HttpResponse.json(list)))
    const user = userEvent.setup()
    renderWithApp(<SkillsPage />)
    expect(await screen.findAllByTestId('skill-card')).toHaveLength(3)
    // only the first three tags; emoji beats the site icon; an image elsewhere than the backend is never
    // loaded, its placeholder names it
    expect(screen.getAllByTestId('skill-card-tag')).toHaveLength(3)
    expect(screen.getAllByTestId('skill-icon-emoji')).toHaveLength(1)
    expect(document.querySelector('img')).toBeNull()
    expect(screen.getAllByTestId('skill-icon-remote').map((e) => e.getAttribute('title'))).toEqual(['https://e.example/f.ico', 'http://e.example/f.ico'])
    expect(screen.getAllByText(/0× used/)).toHaveLength(3)

    await user.type(screen.getByPlaceholderText('Search skills…'), 'BUILDKIT')
    await waitFor(() => expect(screen.getAllByTestId('skill-card')).toHaveLength(1))

    await user.clear(screen.getByPlaceholderText('Search skills…'))
    await user.type(screen.getByPlaceholderText('Search skills…'), 'nothing')
    await user.click(await screen.findByRole('button', { name: 'Clear search' }))
    await waitFor(() => expect(screen.getAllByTestId('skill-card')).toHaveLength(3))
  })

  it('deleting the skill in the editor closes it; a failed deletion keeps it open', async () => {
    let fail = true
    server.use(
      http.get(`${BACKEND}/api/skills/learned`, () => HttpResponse.json([skill('one', { title: 'One' })])),
      http.delete(`${BACKEND}/api/skills/learned/one`, () =>
        fail ? HttpResponse.json({ detail: 'no' }, { status: 500 }) : HttpResponse.json({ deleted: 'one' }),
      ),
    )
    const user = userEvent.setup()
    renderWithApp(<SkillsPage />)
    await user.click(await screen.findByRole('button', { name: 'One' }))
    await user.click(screen.getByRole('button', { name: 'Delete' }))
    await user.click(screen.getByRole('button', { name: 'Confirm' }))
    expect(await screen.findByText('Failed to delete skill')).toBeInTheDocument()
    expect(screen.getByTestId('skill-editor')).toBeInTheDocument()
    fail = false
    await user.click(screen.getByRole('button', { name: 'Confirm' }))
    expect(await screen.findByText('Skill deleted')).toBeInTheDocument()
    await waitFor(() => expect(screen.queryByTestId('skill-editor')).toBeNull())
  })
})

describe('skill editor', () => {
  it('creates with the filtered id, the pending tag committed once, and an empty icon as null', async () => {
    const sent: unknown[] = []
    server.use(
      http.post(`${BACKEND}/api/skills/learned`, async ({ request }) => {
        sent.push(await request.json())
        return HttpResponse.json({}, { status: 201 })
      }),
    )
    const onClose = vi.fn()
    const user = userEvent.setup()
    renderWithApp(<SkillEditor onClose={onClose} />)
    await user.click(screen.getByPlaceholderText('fix-nextjs-hydration'))
    await user.paste('Fix It, Now!')
    expect(screen.getByPlaceholderText('fix-nextjs-hydration')).toHaveValue('fixitnow')
    await user.click(screen.getByPlaceholderText('Fix Next.js Hydration Mismatch'))
    await user.paste('Fix it')
    const tags = screen.getByRole('textbox', { name: 'Tags' })
    await user.type(tags, 'react,')
    await user.type(tags, 'react{Enter}')
    expect(screen.getAllByTestId('skill-tag')).toHaveLength(1)
    await user.type(tags, 'ssr')
    // problem in preview mode lets an empty text through; solution is written
    await user.click(screen.getAllByRole('button', { name: 'Preview' })[0])
    expect(screen.getByText('Nothing to preview yet.')).toBeInTheDocument()
    await user.click(screen.getByRole('textbox', { name: 'Solution' }))
    await user.paste('Do it')
    await user.click(screen.getByRole('button', { name: 'Create Skill' }))
    expect(await screen.findByText('Skill created')).toBeInTheDocument()
    expect(sent).toEqual([
      { skill_id: 'fixitnow', title: 'Fix it', problem: '', solution: 'Do it', tags: ['react', 'ssr'], category: 'other', icon: null },
    ])
    expect(onClose).toHaveBeenCalled()
  })

  it('toolbar and shortcuts work on the selection and keep it selected', async () => {
    const user = userEvent.setup()
    renderWithApp(<SkillEditor onClose={() => {}} skill={skill('s', { problem: 'make this loud' })} />)
    const problem = screen.getByRole('textbox', { name: 'Problem' }) as HTMLTextAreaElement
    problem.setSelectionRange(10, 14)
    await user.click(screen.getAllByRole('button', { name: 'Bold (Ctrl+B)' })[0])
    await waitFor(() => expect(problem).toHaveValue('make this **loud**'))
    await waitFor(() => expect([problem.selectionStart, problem.selectionEnd]).toEqual([12, 16]))
    await user.keyboard('{Control>}k{/Control}')
    await waitFor(() => expect(problem).toHaveValue('make this **[loud](url)**'))
  })

  it('speaks French: the toolbar, the words it inserts and the category names', async () => {
    const user = userEvent.setup()
    renderWithApp(<SkillEditor onClose={() => {}} skill={skill('s', { category: 'debugging' })} />, { locale: 'fr' })
    const problem = screen.getByRole('textbox', { name: 'Problème' }) as HTMLTextAreaElement
    problem.setSelectionRange(0, 0)
    await user.click(screen.getAllByRole('button', { name: 'Gras (Ctrl+B)' })[0])
    await waitFor(() => expect(problem).toHaveValue('**gras**'))
    expect(screen.getByRole('combobox', { name: 'Catégorie' })).toHaveTextContent('Débogage')
  })

  it('a new skill in French: its placeholders and the shortcut hint, with this platform\'s keys', () => {
    renderWithApp(<SkillEditor onClose={() => {}} />, { locale: 'fr' })
    expect(screen.getByPlaceholderText('corriger-hydratation-nextjs')).toBeInTheDocument()
    expect(screen.getByText('Markdown · Ctrl+B · Ctrl+I · Ctrl+E · Ctrl+K')).toBeInTheDocument()
    expect(englishShown(['fix-nextjs-hydration', 'hydration', '⌘B', '⌘I'])).toEqual([])
  })

  it('Escape anywhere closes it without saving', async () => {
    const onClose = vi.fn()
    renderWithApp(<SkillEditor onClose={onClose} />)
    screen.getByPlaceholderText('Fix Next.js Hydration Mismatch').focus()
    await act(async () => {
      await userEvent.keyboard('{Escape}')
    })
    expect(onClose).toHaveBeenCalledTimes(1)
  })
})
